#pragma once
// The sysop's terminal: the 80 x 25 screen drawn in CP437 glyphs and colours with only the
// changed rows redrawn (all of it again when the terminal's size changes; a smaller terminal
// shows what fits, as LayoutFor says), the keys read from it, short notices for the sysop on
// its bottom row, and the last screen printed above the shell's prompt when the door ends.

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/bios/key_queue.h"
#include "platform/host/settings.h"
#include "platform/host/terminal_render.h"

struct screen;  // the terminal library's SCREEN

namespace pc {

class SysopTerminal {
 public:
  // Opens the terminal the settings name and checks its type, writing nothing to it yet; a
  // refused setting stops the program with its line. False, said once on standard error, for
  // a terminal that cannot place the cursor: the door then runs headless.
  bool Prepare(const MachineSettings& settings);
  // Takes the terminal over and draws the screen. Deferred until the door first looks for a
  // key, so that a door whose caller turns out to be on this very terminal never writes the
  // sysop's screen to it.
  void Start();
  // The caller's line took this terminal before the screen started: it stays untouched.
  void GiveUp();
  // Prepared or started: the sysop has a screen.
  bool IsOpen() const { return prepared_ && !givenUp_; }
  bool Started() const { return screen_ != nullptr; }
  int TerminalFd() const { return fd_; }
  bool ColourDisplay() const { return IsOpen() && colours_ != TerminalColours::kNone; }

  // Takes what the door wrote and draws it, at most 100 times a second. True when the
  // screen changed since the last call.
  bool Service();
  // Draws what is still pending, before the machine blocks.
  void Flush();
  void HandleResize();

  // The descriptor to wait on for keys, -1 when there is none to wait on.
  int WaitDescriptor(const KeyQueue& keys) const;
  // The descriptor became ready in a wait: its keys go to the queue, or it is lost.
  void OnReady(short events, KeyQueue& keys);
  // Keys waiting on the terminal (or held by the terminal library) go to the queue.
  void ReadIfWaiting(KeyQueue& keys);
  // Keys the terminal library holds beyond what the descriptor shows.
  bool HoldsKeys() const { return libraryHoldsKeys_; }
  void ReadKeys(KeyQueue& keys);

  void ShowSysopLine(std::string_view line);
  // Gives the terminal back and prints the last screen and the sysop's lines.
  void Close();

 private:
  bool Readable();
  void Lose();
  void AfterResize();
  bool RenderPending() const;
  void Render();
  void DrawRow(int row, int terminalRow, int columns);
  void UncoverNoticeRow();
  void DrawNotice();
  void ShowNotice(const char* text);
  void CheckSize();
  void PrintLastScreen();

  static constexpr int kLinesKept = 8;
  static constexpr int kLineMax = 256;

  ::screen* screen_ = nullptr;
  FILE* stream_ = nullptr;
  bool prepared_ = false;
  bool givenUp_ = false;
  int fd_ = -1;
  bool lost_ = false;
  TerminalColours colours_ = TerminalColours::kNone;
  bool libraryHoldsKeys_ = false;

  uint32_t pendingRows_ = 0;
  int shownCursorRow_ = 0;
  int shownCursorColumn_ = 0;
  bool cursorHidden_ = false;
  long lastRenderMicros_ = 0;

  char notice_[kLineMax] = {};
  int noticeRow_ = -1;    // the terminal row it covers; -1 when none is shown
  long noticeUntil_ = 0;  // 0: it stays, on a row below the PC screen
  bool noticeDirty_ = false;
  bool sizeFellShort_ = false;
  int shortRows_ = 0;
  int shortColumns_ = 0;

  char lines_[kLinesKept][kLineMax] = {};
  int lineCount_ = 0;
  int lineFirst_ = 0;
};

}  // namespace pc
