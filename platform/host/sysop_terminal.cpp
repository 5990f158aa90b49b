#include "platform/host/sysop_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bios/console.h"
#include "platform/bios/cp437.h"
#include "platform/host/host_io.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_input.h"

namespace pc {

namespace {

constexpr long kMicrosPerSecond = 1000000;
constexpr long kRenderIntervalMicros = 10000;  // output bursts are drawn at most 100 times a second
constexpr long kNoticeMicros = 5 * kMicrosPerSecond;
constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;
constexpr int kRestoreMax = 256;
constexpr int kCursorInvisible = 0;  // the terminal library's cursor visibilities
constexpr int kCursorNormal = 1;

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// The sequences that give the terminal back: appended one capability after another.
struct RestoreSequence {
  char text[kRestoreMax] = {};
  int length = 0;
  void Append(const char* capability) {
    const char* value = tigetstr(capability);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
    size_t size = std::strlen(value);
    if (length + static_cast<int>(size) >= kRestoreMax) return;
    std::memcpy(text + length, value, size);
    length += static_cast<int>(size);
  }
};

}  // namespace

bool SysopTerminal::Prepare(const MachineSettings& settings) {
  const char* variableValue = settings.screen == ScreenKind::kTty ? "tty" : settings.screenPath;
  if (settings.screen == ScreenKind::kTty) {
    // A descriptor of our own, open for reading too, on the terminal standard output shows.
    const char* name = ttyname(STDOUT_FILENO);
    fd_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd_ < 0) fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    fd_ = open(settings.screenPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  if (fd_ < 0) RefuseSetting("VORLEX_SCREEN", variableValue, std::strerror(errno));
  if (!isatty(fd_)) RefuseSetting("VORLEX_SCREEN", variableValue, "not a terminal");

  std::setlocale(LC_ALL, "");
  // The glyphs go out as UTF-8 whatever the environment's locale says.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // Numbers the door formats keep their plain form.
  std::setlocale(LC_NUMERIC, "C");

  // The terminal's description is read now, without a byte written to it.
  const char* type = std::getenv("TERM");
  TerminalTraits traits;
  if (!DescribeTerminal(fd_, traits)) {
    RefuseSetting("TERM", type != nullptr ? type : "", "the terminal type is unknown (or set VORLEX_SCREEN=none)");
  }
  // A terminal that cannot place the cursor would show the status line alone, row after
  // row: the door runs headless instead, and says so once.
  if (!traits.placesCursor) {
    close(fd_);
    fd_ = -1;
    char line[kLineMax];
    std::snprintf(line, sizeof line, "Vorlex: terminal type \"%s\" cannot place the cursor; no sysop's screen",
                  type != nullptr ? type : "");
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return false;
  }
  colours_ = ColoursFor(traits.colours, traits.pairs);
  prepared_ = true;
  return true;
}

void SysopTerminal::Start() {
  if (!IsOpen() || screen_ != nullptr) return;
  struct termios modes;
  const bool modesSaved = tcgetattr(fd_, &modes) == 0;
  stream_ = fdopen(fd_, "r+");
  if (stream_ != nullptr) screen_ = StartTerminal(stream_, nullptr);
  if (screen_ == nullptr) {
    givenUp_ = true;
    return;
  }

  colours_ = TerminalColours::kNone;
  if (has_colors() && start_color() == OK) {
    colours_ = ColoursFor(COLORS, COLOR_PAIRS);
    if (colours_ != TerminalColours::kNone) {
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int pair = 1; pair < PairsNeeded(colours_); ++pair) {
        int foreground = 0;
        int background = 0;
        PairColours(pair, colours_, foreground, background);
        init_pair(static_cast<short>(pair), static_cast<short>(foreground), static_cast<short>(background));
      }
    }
  }

  RestoreSequence restore;
  for (const char* capability : {"sgr0", "cnorm", "rmkx", "rmcup"}) restore.Append(capability);
  if (restore.length + 2 < kRestoreMax) {
    restore.text[restore.length++] = '\r';
    restore.text[restore.length++] = '\n';
  }
  ArmCrashRestore(fd_, restore.text, restore.length, modesSaved ? &modes : nullptr);

  pendingRows_ = kAllRows;
  TakeDirtyRows();
  CheckSize();
  Render();
}

void SysopTerminal::GiveUp() {
  if (screen_ != nullptr) {
    endwin();
    DisarmCrashRestore();
  }
  givenUp_ = true;
}

void SysopTerminal::HandleResize() {
  if (screen_ == nullptr || lost_) return;
  struct winsize size;
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) resize_term(size.ws_row, size.ws_col);
  AfterResize();
}

// The terminal keeps what it showed in its own way when its size changes (tmux drops the top
// rows when it loses some and brings back old ones when it grows), while the terminal
// library believes the rows it still has kept their place: only a clear and the whole screen
// drawn again make the two agree.
void SysopTerminal::AfterResize() {
  werase(stdscr);
  clearok(curscr, TRUE);
  pendingRows_ = kAllRows;
  noticeRow_ = -1;
  noticeUntil_ = 0;
  CheckSize();
}

void SysopTerminal::CheckSize() {
  if (LayoutFor(COLS, LINES).Whole()) return;
  sizeFellShort_ = true;
  shortRows_ = LINES;
  shortColumns_ = COLS;
  char text[kLineMax];
  DescribeShortfall(text, sizeof text, COLS, LINES);
  ShowNotice(text);
}

bool SysopTerminal::Service() {
  const uint32_t rows = TakeDirtyRows();
  if (screen_ == nullptr || givenUp_) return rows != 0;
  pendingRows_ |= rows;
  if (noticeUntil_ != 0 && MonotonicMicros() >= noticeUntil_) {
    UncoverNoticeRow();
    noticeRow_ = -1;
    noticeUntil_ = 0;
  }
  if (RenderPending() && MonotonicMicros() - lastRenderMicros_ >= kRenderIntervalMicros) Render();
  return rows != 0;
}

void SysopTerminal::Flush() {
  if (screen_ != nullptr && RenderPending()) Render();
}

int SysopTerminal::WaitDescriptor(const KeyQueue& keys) const {
  return screen_ != nullptr && !lost_ && !keys.Full() ? fd_ : -1;
}

void SysopTerminal::OnReady(short events, KeyQueue& keys) {
  if (events & (POLLHUP | POLLERR | POLLNVAL))
    Lose();
  else
    ReadKeys(keys);
}

void SysopTerminal::ReadIfWaiting(KeyQueue& keys) {
  if (keys.Empty() && screen_ != nullptr && (libraryHoldsKeys_ || Readable())) ReadKeys(keys);
}

bool SysopTerminal::Readable() {
  if (lost_) return false;
  struct pollfd source = {fd_, POLLIN, 0};
  if (poll(&source, 1, 0) <= 0) return false;
  if (source.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    Lose();
    return false;
  }
  return (source.revents & POLLIN) != 0;
}

void SysopTerminal::ReadKeys(KeyQueue& keys) {
  libraryHoldsKeys_ = false;
  if (lost_ || screen_ == nullptr) return;
  while (!keys.Full()) {
    uint16_t key = 0;
    switch (NextTerminalKey(key)) {
      case TerminalRead::kNothing:
        return;
      case TerminalRead::kKey:
        keys.Push(key);
        break;
      case TerminalRead::kResized:
        AfterResize();
        break;
      case TerminalRead::kDropped:
        break;
    }
  }
  // The terminal library may keep keys of its own beyond what the descriptor shows.
  libraryHoldsKeys_ = true;
}

// The sysop's terminal went away (its window closed, its line hung up): the door goes on
// without a screen rather than spin on a descriptor that is always ready.
void SysopTerminal::Lose() {
  lost_ = true;
  libraryHoldsKeys_ = false;
  DisarmCrashRestore();
}

bool SysopTerminal::RenderPending() const {
  return pendingRows_ != 0 || noticeDirty_ || CursorScreenRow() != shownCursorRow_ ||
         CursorScreenColumn() != shownCursorColumn_;
}

void SysopTerminal::Render() {
  lastRenderMicros_ = MonotonicMicros();
  shownCursorRow_ = CursorScreenRow();
  shownCursorColumn_ = CursorScreenColumn();
  if (lost_) {
    pendingRows_ = 0;
    return;
  }
  uint32_t rows = pendingRows_ | TakeDirtyRows();
  pendingRows_ = 0;
  const ScreenLayout layout = LayoutFor(COLS, LINES);
  for (int row = 1; row <= kScreenRows; ++row) {
    const int at = layout.TerminalRowOf(row);
    if (at != 0 && (rows & (1u << (row - 1)))) DrawRow(row, at, layout.columns);
  }
  if (noticeRow_ >= 0) DrawNotice();
  noticeDirty_ = false;
  // A cursor on a row or column the terminal does not show is hidden, not put on another cell.
  const int cursorAt = layout.TerminalRowOf(shownCursorRow_);
  const bool cursorShown = cursorAt != 0 && shownCursorColumn_ <= layout.columns;
  if (cursorShown == cursorHidden_) {
    cursorHidden_ = !cursorShown;
    curs_set(cursorShown ? kCursorNormal : kCursorInvisible);
  }
  if (cursorShown) wmove(stdscr, cursorAt - 1, shownCursorColumn_ - 1);
  wnoutrefresh(stdscr);
  doupdate();
}

// The screen row under the notice is drawn again when the notice goes.
void SysopTerminal::UncoverNoticeRow() {
  const int row = LayoutFor(COLS, LINES).ScreenRowAt(noticeRow_ + 1);
  if (row != 0) pendingRows_ |= 1u << (row - 1);
}

void SysopTerminal::DrawRow(int row, int terminalRow, int columns) {
  for (int column = 1; column <= columns; ++column) {
    Cell cell = ScreenCell(row, column);
    CellLook look = LookFor(cell.attribute, colours_);
    attr_t attributes = A_NORMAL;
    if (look.bold) attributes |= A_BOLD;
    if (look.blink) attributes |= A_BLINK;
    if (look.reverse) attributes |= A_REVERSE;
    wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.character)), L'\0'};
    cchar_t shown;
    setcchar(&shown, glyph, attributes, static_cast<short>(look.pair), nullptr);
    // The terminal's bottom-right cell cannot take the cursor past it; the glyph still shows.
    mvwadd_wch(stdscr, terminalRow - 1, column - 1, &shown);
  }
}

void SysopTerminal::DrawNotice() {
  if (noticeRow_ >= LINES) return;
  wattron(stdscr, A_REVERSE);
  mvwaddnstr(stdscr, noticeRow_, 0, notice_, COLS);
  wattroff(stdscr, A_REVERSE);
  wclrtoeol(stdscr);
}

void SysopTerminal::ShowNotice(const char* text) {
  std::snprintf(notice_, sizeof notice_, "%s", text);
  if (noticeRow_ >= 0) UncoverNoticeRow();
  if (LINES > kScreenRows) {
    noticeRow_ = kScreenRows;  // the first row below the PC screen
    noticeUntil_ = 0;
  } else {
    noticeRow_ = LINES - 1;
    noticeUntil_ = MonotonicMicros() + kNoticeMicros;
  }
  noticeDirty_ = true;
}

// Before the screen stands a line goes to standard error alone, where the sysop sees it at
// once and finds it again above the shell's prompt after the exit. It is not shown on the
// screen once that starts, nor told again after the exit: the one line a door lives past
// at that point is "COM1: waiting for a caller", and the caller is there when the screen
// starts, where a notice on the bottom row would hide the status line.
void SysopTerminal::ShowSysopLine(std::string_view line) {
  if (screen_ == nullptr) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  int slot = (lineFirst_ + lineCount_) % kLinesKept;
  if (lineCount_ == kLinesKept)
    lineFirst_ = (lineFirst_ + 1) % kLinesKept;
  else
    ++lineCount_;
  size_t length = line.size() < kLineMax - 1 ? line.size() : kLineMax - 1;
  std::memcpy(lines_[slot], line.data(), length);
  lines_[slot][length] = '\0';
  ShowNotice(lines_[slot]);
}

// A screen that never started (the door ended before it first looked for a key) still
// leaves its last words in the terminal.
void SysopTerminal::Close() {
  if (!IsOpen() || lost_) return;
  if (screen_ != nullptr) endwin();
  PrintLastScreen();
}

// Down to the last row written: the blank rows below would scroll a short last message off
// a terminal of 25 rows. The cursor's row does not count, since the exit hook always leaves
// the cursor on row 24.
void SysopTerminal::PrintLastScreen() {
  bool colour = colours_ != TerminalColours::kNone;
  char text[kRowTextMax + 1];
  int lastRow = 0;
  for (int row = kScreenRows; row > 0 && lastRow == 0; --row)
    if (RowText(row, false, text) > 0) lastRow = row;
  for (int row = 1; row <= lastRow; ++row) {
    int length = RowText(row, colour, text);
    text[length++] = '\n';
    WriteAll(fd_, text, static_cast<size_t>(length));
  }
  for (int i = 0; i < lineCount_; ++i) {
    WriteText(fd_, lines_[(lineFirst_ + i) % kLinesKept]);
    WriteText(fd_, "\n");
  }
  if (sizeFellShort_) {
    char note[kLineMax];
    DescribeShortfall(note, sizeof note, shortColumns_, shortRows_);
    WriteText(fd_, note);
    WriteText(fd_, "\n");
  }
}

}  // namespace pc
