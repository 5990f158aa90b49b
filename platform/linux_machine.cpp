#include "platform/linux_machine.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/halt.h"
#include "platform/host_machine.h"
#include "platform/idle_release.h"
#include "platform/key_decode.h"
#include "platform/settings.h"
#include "platform/terminal_input.h"
#include "platform/terminal_render.h"

namespace pc {

namespace {

constexpr int kExitLostCarrier = 0;  // SIGHUP
constexpr int kExitStopped = 1;      // SIGTERM, SIGINT, SIGQUIT
constexpr int kExitBadSetting = 1;
constexpr long kMicrosPerSecond = 1000000;
constexpr long kMicrosPerMilli = 1000;
constexpr long kRenderIntervalMicros = 10000;  // output bursts are drawn at most 100 times a second
constexpr long kNoticeMicros = 5 * kMicrosPerSecond;
constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;
constexpr int kSysopLinesKept = 8;
constexpr int kSysopLineMax = 256;
constexpr int kRestoreMax = 256;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kWakeSourcesMax = 2 + kComPorts;  // signal pipe, sysop's terminal, the lines
constexpr mode_t kDumpFileMode = 0644;

const int kStopSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
const int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// Shared with the signal handlers.
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t resizePending = 0;
int signalPipe[2] = {-1, -1};
int crashTerminalFd = -1;
char restoreSequence[kRestoreMax];
int restoreLength = 0;
struct termios savedTermios;
bool termiosSaved = false;
alignas(16) char alternateStack[kAltStackSize];

void WakeMachine() {
  if (signalPipe[1] < 0) return;
  char byte = 0;
  ssize_t written = write(signalPipe[1], &byte, 1);
  (void)written;  // a full pipe already holds a wake-up
}

void OnStopSignal(int signal) {
  int savedErrno = errno;
  if (pendingSignal == 0) pendingSignal = signal;
  WakeMachine();
  errno = savedErrno;
}

void OnResizeSignal(int) {
  int savedErrno = errno;
  resizePending = 1;
  WakeMachine();
  errno = savedErrno;
}

// Only async-signal-safe calls: the terminal gets a fixed sequence and its saved modes.
void OnCrashSignal(int signal) {
  if (crashTerminalFd >= 0) {
    ssize_t written = write(crashTerminalFd, restoreSequence, static_cast<size_t>(restoreLength));
    (void)written;
    if (termiosSaved) tcsetattr(crashTerminalFd, TCSANOW, &savedTermios);
  }
  // SA_RESETHAND put the default action back; the raised signal takes effect on return.
  raise(signal);
}

void InstallHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

void AppendRestore(const char* capability) {
  const char* text = tigetstr(capability);
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
  size_t length = std::strlen(text);
  if (restoreLength + static_cast<int>(length) >= kRestoreMax) return;
  std::memcpy(restoreSequence + restoreLength, text, length);
  restoreLength += static_cast<int>(length);
}

long MonotonicMicros() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * kMicrosPerSecond + now.tv_nsec / 1000;
}

long MicrosIntoSecond() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_usec;
}

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

[[noreturn]] void StopBeforeVisit(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kExitBadSetting);
}

[[noreturn]] void RefuseSetting(const char* variable, const char* value, const char* why) {
  SettingError error;
  DescribeSettingError(variable, value, why, error);
  StopBeforeVisit(error.text);
}

class LinuxMachine : public HostMachine {
 public:
  void Start(const MachineSettings& settings);

  void Serve() override;
  void Idle() override;
  void Activity() override { idle_.Activity(); }
  void Delay(uint32_t milliseconds) override;
  bool KeyWaiting() override;
  uint16_t TakeKey() override;
  bool ColourDisplay() override { return screen_ != nullptr && colours_ != TerminalColours::kNone; }
  bool Headless() override { return screen_ == nullptr; }
  void SysopMessage(std::string_view line) override;
  [[noreturn]] void Exit(int code) override;

 private:
  void OpenDump(const char* path);
  void OpenScreen(const MachineSettings& settings);
  void HandleSignal();
  void HandleResize();
  void AfterResize();
  bool TerminalReadable();
  void ReadTerminal();
  void LoseTerminal();
  int CollectWakeSources(struct pollfd* sources);
  void Block(int milliseconds);
  bool RenderPending() const;
  void Render();
  void DrawRow(int row, int columns);
  void DrawNotice();
  void ShowNotice(const char* text);
  void CheckSize();
  void WriteDump();
  void PrintLastScreen();

  SCREEN* screen_ = nullptr;
  int terminalFd_ = -1;
  bool terminalLost_ = false;
  TerminalColours colours_ = TerminalColours::kNone;
  int dumpFd_ = -1;
  bool exiting_ = false;
  bool signalsDone_ = false;

  KeyQueue keys_;
  IdleRun idle_;
  bool cursesHoldsInput_ = false;

  uint32_t pendingRows_ = kAllRows;
  int shownCursorRow_ = 0;
  int shownCursorColumn_ = 0;
  long lastRenderMicros_ = 0;

  char notice_[kSysopLineMax] = {};
  int noticeRow_ = -1;    // the terminal row it covers; -1 when none is shown
  long noticeUntil_ = 0;  // 0: it stays, on a row below the PC screen
  bool noticeDirty_ = false;
  bool sizeFellShort_ = false;
  int shortRows_ = 0;
  int shortColumns_ = 0;

  char sysopLines_[kSysopLinesKept][kSysopLineMax] = {};
  int sysopLineCount_ = 0;
  int sysopLineFirst_ = 0;
};

void LinuxMachine::Start(const MachineSettings& settings) {
  if (settings.dumpPath[0] != '\0') OpenDump(settings.dumpPath);
  if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) StopBeforeVisit("Vorlex: no pipe for signals");
  // Installed before the terminal library starts, so that it leaves them to us.
  for (int signal : kStopSignals) InstallHandler(signal, OnStopSignal, SA_RESTART);
  if (settings.screen != ScreenKind::kNone) {
    InstallHandler(SIGWINCH, OnResizeSignal, SA_RESTART);
    OpenScreen(settings);
  }
  PrepareGlyphText();
}

void LinuxMachine::OpenDump(const char* path) {
  dumpFd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDumpFileMode);
  if (dumpFd_ < 0) RefuseSetting("VORLEX_SCREEN_DUMP", path, std::strerror(errno));
}

void LinuxMachine::OpenScreen(const MachineSettings& settings) {
  const char* variableValue = settings.screen == ScreenKind::kTty ? "tty" : settings.screenPath;
  if (settings.screen == ScreenKind::kTty) {
    // A descriptor of our own, open for reading too, on the terminal standard output shows.
    const char* name = ttyname(STDOUT_FILENO);
    terminalFd_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminalFd_ < 0) terminalFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    terminalFd_ = open(settings.screenPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  if (terminalFd_ < 0) RefuseSetting("VORLEX_SCREEN", variableValue, std::strerror(errno));
  if (!isatty(terminalFd_)) RefuseSetting("VORLEX_SCREEN", variableValue, "not a terminal");
  termiosSaved = tcgetattr(terminalFd_, &savedTermios) == 0;

  std::setlocale(LC_ALL, "");
  // The glyphs go out as UTF-8 whatever the environment's locale says.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // Numbers the door formats keep their plain form.
  std::setlocale(LC_NUMERIC, "C");

  FILE* terminal = fdopen(terminalFd_, "r+");
  if (terminal != nullptr) screen_ = StartTerminal(terminal, nullptr);
  const char* type = std::getenv("TERM");
  if (screen_ == nullptr) {
    RefuseSetting("TERM", type != nullptr ? type : "",
                  "the terminal type is unknown (or set VORLEX_SCREEN=none)");
  }
  // A terminal that cannot place the cursor would show the status line alone, row after
  // row: the door runs headless instead, and says so once.
  const char* cursorAddress = tigetstr("cup");
  if (cursorAddress == nullptr || cursorAddress == reinterpret_cast<const char*>(-1)) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(terminal);
    terminalFd_ = -1;
    termiosSaved = false;
    char line[kSysopLineMax];
    std::snprintf(line, sizeof line,
                  "Vorlex: terminal type \"%s\" cannot place the cursor; no sysop's screen",
                  type != nullptr ? type : "");
    HostMachine::SysopMessage(line);
    return;
  }

  if (has_colors() && start_color() == OK) {
    colours_ = ColoursFor(COLORS, COLOR_PAIRS);
    if (colours_ != TerminalColours::kNone) {
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int pair = 1; pair < PairsNeeded(colours_); ++pair) {
        int foreground = 0;
        int background = 0;
        PairColours(pair, colours_, foreground, background);
        init_pair(static_cast<short>(pair), static_cast<short>(foreground),
                  static_cast<short>(background));
      }
    }
  }

  AppendRestore("sgr0");
  AppendRestore("cnorm");
  AppendRestore("rmkx");
  AppendRestore("rmcup");
  if (restoreLength + 2 < kRestoreMax) {
    restoreSequence[restoreLength++] = '\r';
    restoreSequence[restoreLength++] = '\n';
  }
  crashTerminalFd = terminalFd_;
  stack_t stack;
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
  for (int signal : kCrashSignals) InstallHandler(signal, OnCrashSignal, SA_RESETHAND | SA_ONSTACK);

  CheckSize();
  Render();
}

void LinuxMachine::HandleSignal() {
  int signal = pendingSignal;
  pendingSignal = 0;
  if (signalsDone_) return;
  signalsDone_ = true;  // the first signal decides the exit code
  Halt(signal == SIGHUP ? kExitLostCarrier : kExitStopped);
}

void LinuxMachine::HandleResize() {
  resizePending = 0;
  if (screen_ == nullptr || terminalLost_) return;
  struct winsize size;
  if (ioctl(terminalFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resize_term(size.ws_row, size.ws_col);
  AfterResize();
}

void LinuxMachine::AfterResize() {
  werase(stdscr);
  pendingRows_ = kAllRows;
  noticeRow_ = -1;
  noticeUntil_ = 0;
  CheckSize();
}

// What of the 80 x 25 screen a smaller terminal leaves out, short enough for its bottom row.
static void DescribeShortfall(char* out, size_t size, int columns, int rows) {
  char missingColumns[24] = "";
  char missingRows[24] = "";
  if (columns < kScreenColumns) std::snprintf(missingColumns, sizeof missingColumns, "cols %d-%d", columns + 1, kScreenColumns);
  if (rows < kScreenRows) std::snprintf(missingRows, sizeof missingRows, "rows %d-%d", rows + 1, kScreenRows);
  std::snprintf(out, size, "Vorlex: %dx%d terminal: %s%s%s not shown", columns, rows, missingColumns,
                (missingColumns[0] != '\0' && missingRows[0] != '\0') ? ", " : "", missingRows);
}

void LinuxMachine::CheckSize() {
  if (LINES >= kScreenRows && COLS >= kScreenColumns) return;
  sizeFellShort_ = true;
  shortRows_ = LINES;
  shortColumns_ = COLS;
  char text[kSysopLineMax];
  DescribeShortfall(text, sizeof text, COLS, LINES);
  ShowNotice(text);
}

// A signal is acted on only where the door looks for input (Idle, TakeKey, a blocking wait),
// never in the middle of other work: a halt between a bulletin's create and its close would
// leave the bulletin half written.
void LinuxMachine::Serve() {
  if (resizePending != 0) HandleResize();
  if (screen_ == nullptr) {
    if (TakeDirtyRows() != 0) idle_.Activity();
    return;
  }
  uint32_t rows = TakeDirtyRows();
  if (rows != 0) {
    pendingRows_ |= rows;
    idle_.Activity();
  }
  if (noticeUntil_ != 0 && MonotonicMicros() >= noticeUntil_) {
    if (noticeRow_ >= 0 && noticeRow_ < kScreenRows) pendingRows_ |= 1u << noticeRow_;
    noticeRow_ = -1;
    noticeUntil_ = 0;
  }
  if (RenderPending() && MonotonicMicros() - lastRenderMicros_ >= kRenderIntervalMicros) Render();
}

void LinuxMachine::Idle() {
  if (pendingSignal != 0) HandleSignal();
  if (!idle_.EmptyPoll()) return;
  if (cursesHoldsInput_) ReadTerminal();
  if (!keys_.Empty()) return;
  Block(IdleWaitMilliseconds(MicrosIntoSecond()));
}

void LinuxMachine::Delay(uint32_t milliseconds) {
  long deadline = MonotonicMicros() + static_cast<long>(milliseconds) * kMicrosPerMilli;
  for (;;) {
    Serve();
    long left = deadline - MonotonicMicros();
    if (left <= 0) return;
    Block(static_cast<int>((left + kMicrosPerMilli - 1) / kMicrosPerMilli));
  }
}

// The terminal is read where the door asks for a key, not at every call: writing a screen
// full of text would otherwise cost a system call per character.
bool LinuxMachine::KeyWaiting() {
  if (keys_.Empty() && screen_ != nullptr && (cursesHoldsInput_ || TerminalReadable())) ReadTerminal();
  return !keys_.Empty();
}

uint16_t LinuxMachine::TakeKey() {
  if (pendingSignal != 0) HandleSignal();
  idle_.Activity();
  return keys_.Pop();
}

bool LinuxMachine::TerminalReadable() {
  if (terminalLost_) return false;
  struct pollfd source = {terminalFd_, POLLIN, 0};
  if (poll(&source, 1, 0) <= 0) return false;
  if (source.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    LoseTerminal();
    return false;
  }
  return (source.revents & POLLIN) != 0;
}

void LinuxMachine::ReadTerminal() {
  cursesHoldsInput_ = false;
  if (terminalLost_) return;
  while (!keys_.Full()) {
    uint16_t key = 0;
    switch (NextTerminalKey(key)) {
      case TerminalRead::kNothing:
        return;
      case TerminalRead::kKey:
        keys_.Push(key);
        break;
      case TerminalRead::kResized:
        AfterResize();
        break;
      case TerminalRead::kDropped:
        break;
    }
  }
  // The terminal library may keep keys of its own beyond what the descriptor shows.
  cursesHoldsInput_ = true;
}

// The sysop's terminal went away (its window closed, its line hung up): the door goes on
// without a screen rather than spin on a descriptor that is always ready.
void LinuxMachine::LoseTerminal() {
  terminalLost_ = true;
  cursesHoldsInput_ = false;
  crashTerminalFd = -1;
}

// Every input that can wake the machine: the signal pipe, the sysop's terminal while the
// keyboard queue has room, and each serial line's descriptor once lines exist.
int LinuxMachine::CollectWakeSources(struct pollfd* sources) {
  int count = 0;
  sources[count++] = {signalPipe[0], POLLIN, 0};
  if (screen_ != nullptr && !terminalLost_ && !keys_.Full())
    sources[count++] = {terminalFd_, POLLIN, 0};
  return count;
}

void LinuxMachine::Block(int milliseconds) {
  if (screen_ != nullptr && RenderPending()) Render();
  struct pollfd sources[kWakeSourcesMax];
  int count = CollectWakeSources(sources);
  if (poll(sources, static_cast<nfds_t>(count), milliseconds) > 0) {
    idle_.Activity();
    for (int i = 0; i < count; ++i) {
      if (sources[i].revents == 0) continue;
      if (sources[i].fd == signalPipe[0]) {
        char drained[64];
        while (read(signalPipe[0], drained, sizeof drained) > 0) {
        }
      } else if (sources[i].fd == terminalFd_) {
        if (sources[i].revents & (POLLHUP | POLLERR | POLLNVAL))
          LoseTerminal();
        else
          ReadTerminal();
      }
    }
  }
  if (pendingSignal != 0) HandleSignal();
  if (resizePending != 0) HandleResize();
}

bool LinuxMachine::RenderPending() const {
  return pendingRows_ != 0 || noticeDirty_ || CursorScreenRow() != shownCursorRow_ ||
         CursorScreenColumn() != shownCursorColumn_;
}

void LinuxMachine::Render() {
  lastRenderMicros_ = MonotonicMicros();
  shownCursorRow_ = CursorScreenRow();
  shownCursorColumn_ = CursorScreenColumn();
  if (terminalLost_) {
    pendingRows_ = 0;
    return;
  }
  uint32_t rows = pendingRows_ | TakeDirtyRows();
  pendingRows_ = 0;
  int visibleRows = LINES < kScreenRows ? LINES : kScreenRows;
  int visibleColumns = COLS < kScreenColumns ? COLS : kScreenColumns;
  for (int row = 1; row <= visibleRows; ++row)
    if (rows & (1u << (row - 1))) DrawRow(row, visibleColumns);
  if (noticeRow_ >= 0) DrawNotice();
  noticeDirty_ = false;
  int cursorRow = shownCursorRow_ <= visibleRows ? shownCursorRow_ : visibleRows;
  int cursorColumn = shownCursorColumn_ <= visibleColumns ? shownCursorColumn_ : visibleColumns;
  wmove(stdscr, cursorRow - 1, cursorColumn - 1);
  wnoutrefresh(stdscr);
  doupdate();
}

void LinuxMachine::DrawRow(int row, int columns) {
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
    mvwadd_wch(stdscr, row - 1, column - 1, &shown);
  }
}

void LinuxMachine::DrawNotice() {
  if (noticeRow_ >= LINES) return;
  wattron(stdscr, A_REVERSE);
  mvwaddnstr(stdscr, noticeRow_, 0, notice_, COLS);
  wattroff(stdscr, A_REVERSE);
  wclrtoeol(stdscr);
}

void LinuxMachine::ShowNotice(const char* text) {
  std::snprintf(notice_, sizeof notice_, "%s", text);
  if (noticeRow_ >= 0 && noticeRow_ < kScreenRows) pendingRows_ |= 1u << noticeRow_;
  if (LINES > kScreenRows) {
    noticeRow_ = kScreenRows;  // the first row below the PC screen
    noticeUntil_ = 0;
  } else {
    noticeRow_ = LINES - 1;
    noticeUntil_ = MonotonicMicros() + kNoticeMicros;
  }
  noticeDirty_ = true;
}

void LinuxMachine::SysopMessage(std::string_view line) {
  if (screen_ == nullptr) {
    HostMachine::SysopMessage(line);
    return;
  }
  int slot = (sysopLineFirst_ + sysopLineCount_) % kSysopLinesKept;
  if (sysopLineCount_ == kSysopLinesKept)
    sysopLineFirst_ = (sysopLineFirst_ + 1) % kSysopLinesKept;
  else
    ++sysopLineCount_;
  size_t length = line.size() < kSysopLineMax - 1 ? line.size() : kSysopLineMax - 1;
  std::memcpy(sysopLines_[slot], line.data(), length);
  sysopLines_[slot][length] = '\0';
  ShowNotice(sysopLines_[slot]);
}

void LinuxMachine::WriteDump() {
  if (dumpFd_ < 0) return;
  char text[kRowTextMax + 1];
  for (int row = 1; row <= kScreenRows; ++row) {
    int length = RowText(row, false, text);
    text[length++] = '\n';
    WriteAll(dumpFd_, text, static_cast<size_t>(length));
  }
  close(dumpFd_);
  dumpFd_ = -1;
}

// Down to the last row written: the blank rows below would scroll a short last message off
// a terminal of 25 rows. The cursor's row does not count, since the exit hook always leaves
// the cursor on row 24.
void LinuxMachine::PrintLastScreen() {
  bool colour = colours_ != TerminalColours::kNone;
  char text[kRowTextMax + 1];
  int lastRow = 0;
  for (int row = kScreenRows; row > 0 && lastRow == 0; --row)
    if (RowText(row, false, text) > 0) lastRow = row;
  for (int row = 1; row <= lastRow; ++row) {
    int length = RowText(row, colour, text);
    text[length++] = '\n';
    WriteAll(terminalFd_, text, static_cast<size_t>(length));
  }
  for (int i = 0; i < sysopLineCount_; ++i) {
    WriteText(terminalFd_, sysopLines_[(sysopLineFirst_ + i) % kSysopLinesKept]);
    WriteText(terminalFd_, "\n");
  }
  if (sizeFellShort_) {
    char note[kSysopLineMax];
    DescribeShortfall(note, sizeof note, shortColumns_, shortRows_);
    WriteText(terminalFd_, note);
    WriteText(terminalFd_, "\n");
  }
}

void LinuxMachine::Exit(int code) {
  if (exiting_) std::_Exit(code);
  exiting_ = true;
  WriteDump();
  if (screen_ != nullptr && !terminalLost_) {
    endwin();
    PrintLastScreen();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

void StartLinuxMachine() {
  MachineSettings& settings = MutableSettings();
  SettingError error;
  auto lookup = [](const char* name) -> const char* { return std::getenv(name); };
  if (!ReadSettings(lookup, isatty(STDOUT_FILENO) != 0, settings, error))
    StopBeforeVisit(error.text);
  static LinuxMachine machine;
  machine.Start(settings);
  InstallMachine(&machine);
}

}  // namespace pc
