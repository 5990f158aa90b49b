#include "platform/host/linux_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/bios/console.h"
#include "platform/bios/key_queue.h"
#include "platform/dos/halt.h"
#include "platform/dos/names.h"
#include "platform/host/event_log.h"
#include "platform/host/host_io.h"
#include "platform/host/host_machine.h"
#include "platform/host/idle_release.h"
#include "platform/host/line.h"
#include "platform/host/line_peer.h"
#include "platform/host/node_state.h"
#include "platform/host/settings.h"
#include "platform/host/signals.h"
#include "platform/host/sysop_terminal.h"
#include "platform/host/terminal_render.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

constexpr int kExitLostCarrier = 0;  // SIGHUP
constexpr int kExitStopped = 1;      // SIGTERM, SIGINT, SIGQUIT
constexpr long kMicrosPerMilli = 1000;
constexpr int kWakeSourcesMax = 2 + kComPorts * Line::kWaitDescriptorsMax;  // signal pipe, terminal, lines
constexpr int kWhyMax = 512;
constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kStepIntervalNanos = 1000;
// How often a waiting door reads its lines while it polls (Idle). A door built without the
// release, a benchmark's yardstick, reads at every poll, as it would on DOS.
constexpr int64_t kWaitingReadNanos = kReleaseIdleCpu ? 50000 : 0;
constexpr mode_t kDumpFileMode = 0644;

void SilenceStandardError() {
  std::fflush(stderr);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDERR_FILENO);
  close(null);
}

hw::UartKind ModelFor(UartKind kind) {
  switch (kind) {
    case UartKind::k8250:
      return hw::UartKind::k8250;
    case UartKind::k16450:
      return hw::UartKind::k16450;
    case UartKind::k16550:
      return hw::UartKind::k16550;
    case UartKind::k16550A:
      break;
  }
  return hw::UartKind::k16550A;
}

long MicrosIntoSecond() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_usec;
}

// The machine's serial lines, made when their ports are bound: their fields side by side, and
// the buffers of them all after them. A line's buffers between its fields and the next line's
// would give each line a page or two of fields to itself, resident in every node even where the
// door never uses that port.
class LineSlots {
 public:
  LineSlots() = default;
  LineSlots(const LineSlots&) = delete;
  LineSlots& operator=(const LineSlots&) = delete;
  ~LineSlots() {
    for (int i = 0; i < kComPorts; ++i)
      if (made_[i]) (*this)[i].~Line();
  }

  Line& Make(int index) {
    made_[index] = true;
    return *new (lines_[index]) Line(SystemModemControl(), &buffers_[index]);
  }
  bool Made(int index) const { return made_[index]; }
  Line& operator[](int index) { return *std::launder(reinterpret_cast<Line*>(lines_[index])); }

  // Every line made, in port order.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (int i = 0; i < kComPorts; ++i)
      if (made_[i]) visit((*this)[i]);
  }

 private:
  bool made_[kComPorts] = {};
  alignas(Line) unsigned char lines_[kComPorts][sizeof(Line)];
  Line::Buffers buffers_[kComPorts];
};

class LinuxMachine : public HostMachine {
 public:
  void Start(const MachineSettings& settings);

  void Service() override;
  void Idle() override;
  void Activity() override { idle_.Activity(); }
  void Delay(uint32_t milliseconds) override;
  TimeOfDay Time() override;
  bool KeyWaiting() override;
  uint16_t TakeKey() override;
  bool ColourDisplay() override { return terminal_.ColourDisplay(); }
  bool Headless() override { return !terminal_.IsOpen(); }
  void SysopMessage(std::string_view line) override;
  void LogSysopMessage(std::string_view line) override { LogSysopLine(line); }
  void LogVisitLine(std::string_view line) override;
  bool DescribeCaller(int comPort, CallerLine& out) override;
  void PublishNode(const NodeReport& report) override;
  int EndingSignal() override { return endingSignal_; }
  [[noreturn]] void Exit(int code) override;
  void HoldHangUp(bool hold) override;
  bool HungUp() override { return hungUp_; }

 private:
  static void OnRaise(int index, void* machine);
  void OpenDump(const char* path);
  void BindLines(const MachineSettings& settings);
  void OpenLine(int index);
  bool PumpLines();
  bool FlushLines();
  int WaitMilliseconds(int longest);
  void HandleSignal();
  bool Block(int milliseconds);
  void WriteDump();

  SysopTerminal terminal_;
  bool anyLineOpen_ = false;
  int openOrder_[kComPorts] = {};
  bool openFailed_[kComPorts] = {};
  int openedCount_ = 0;
  KeyQueue keys_;
  IdleRun idle_;
  int64_t linesWrittenAt_ = 0;
  int64_t linesReadAt_ = 0;
  int dumpFd_ = -1;
  bool exiting_ = false;
  bool signalsDone_ = false;
  bool hangUpHeld_ = false;
  bool hungUp_ = false;  // a SIGHUP came while hang-ups were held off
  int endingSignal_ = 0;
  bool published_ = false;      // the node's state file was written once
  bool publishFailed_ = false;  // and a failure to write it was logged
  int64_t visitSince_ = 0;
  LineSlots lines_;  // last: the pages of the lines' buffers come after every other field
};

void LinuxMachine::Start(const MachineSettings& settings) {
  if (settings.dumpPath[0] != '\0') OpenDump(settings.dumpPath);
  // Installed before the terminal library starts, so that it leaves them to us.
  if (!InstallStopSignals()) StopBeforeVisit("Vorlex: no pipe for signals");
  if (settings.screen != ScreenKind::kNone) {
    InstallResizeSignal();
    terminal_.Prepare(settings);
  }
  PrepareGlyphText();
  BindLines(settings);
  // The lines change only in this machine's host work, which tells the board: a serve a
  // moment after the last step, with nothing done since, has nothing to step (the screen's
  // calls between two characters sent, for one).
  GetBoard().SetStepInterval(kStepIntervalNanos);
}

// A UART stands at each COM port whose line is not none. A listening or calling line
// connects before the visit; the others are opened when the door first raises DTR on their
// port, so that a local visit never touches standard input and output.
void LinuxMachine::BindLines(const MachineSettings& settings) {
  Board& board = GetBoard();
  for (int i = 0; i < kComPorts; ++i) {
    const LineSetting& setting = settings.com[i];
    if (setting.kind == LineKind::kNone) continue;
    Line& line = lines_.Make(i);
    line.Configure(i, setting, MonotonicNanos);
    line.SetRaiseHook(OnRaise, this);
    board.InstallUart(i, ModelFor(settings.uart), &line);
  }
  for (int i = 0; i < kComPorts; ++i) {
    const LineKind kind = settings.com[i].kind;
    if (lines_.Made(i) && (kind == LineKind::kListen || kind == LineKind::kConnect)) OpenLine(i);
  }
}

// A line that would not open is tried once: the exit hooks that run after its failure write
// the port's modem control again, which must not open it a second time and report the
// failure twice.
void LinuxMachine::OnRaise(int index, void* machine) {
  auto* self = static_cast<LinuxMachine*>(machine);
  if (self->lines_.Made(index) && !self->lines_[index].IsOpen() && !self->openFailed_[index]) {
    self->OpenLine(index);
  }
}

void LinuxMachine::OpenLine(int index) {
  Line& line = lines_[index];
  char why[kWhyMax];
  if (CurrentSettings().com[index].kind == LineKind::kListen) {
    if (!line.Listen(why, sizeof why)) StopBeforeVisit(why);
    char where[kWhyMax];
    line.Describe(where, sizeof where);
    SysopMessage(where);
  }
  if (!line.Open(why, sizeof why)) {
    openFailed_[index] = true;
    if (StopSignalPending()) HandleSignal();
    SysopMessage(why);
    Halt(kExitStopped);
  }
  anyLineOpen_ = true;
  openOrder_[openedCount_++] = index;
  // The caller's line is this very terminal (a BBS hands a native door its pty): the sysop's
  // screen stays off it, before and after.
  if (terminal_.IsOpen() && line.UsesTerminalOf(terminal_.TerminalFd())) terminal_.GiveUp();
  // A BBS may hand the door one pty as its standard input, output and error: what the door
  // tells the sysop on standard error would reach the caller. It goes nowhere instead.
  if (line.Reaches(STDERR_FILENO)) SilenceStandardError();
}

bool LinuxMachine::PumpLines() {
  if (!anyLineOpen_) return false;
  GetBoard().NoteHostWork();
  bool moved = false;
  lines_.ForEach([&moved](Line& line) {
    if (line.IsOpen() && line.Pump()) moved = true;
  });
  return moved;
}

bool LinuxMachine::FlushLines() {
  if (!anyLineOpen_) return false;
  GetBoard().NoteHostWork();
  bool wrote = false;
  lines_.ForEach([&wrote](Line& line) {
    if (line.IsOpen() && line.Flush()) wrote = true;
  });
  return wrote;
}

// The longest wait that misses nothing: no later than a device's or a line's deadline.
int LinuxMachine::WaitMilliseconds(int longest) {
  if (!anyLineOpen_) return longest;
  const int64_t now = MonotonicNanos();
  int64_t next = GetBoard().NextDeadline(now);
  lines_.ForEach([&next](const Line& line) {
    if (line.IsOpen() && line.NextDeadline() < next) next = line.NextDeadline();
  });
  if (next == hw::Uart::kNoDeadline) return longest;
  const int64_t left = (next - now + kNanosPerMilli - 1) / kNanosPerMilli;
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

void LinuxMachine::OpenDump(const char* path) {
  dumpFd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDumpFileMode);
  if (dumpFd_ < 0) RefuseSetting("VORLEX_SCREEN_DUMP", path, std::strerror(errno));
}

void LinuxMachine::HandleSignal() {
  const int signal = TakeStopSignal();
  if (signal == SIGHUP && hangUpHeld_) {
    hungUp_ = true;
    return;
  }
  if (signalsDone_) return;
  signalsDone_ = true;  // the first signal decides the exit code
  endingSignal_ = signal;
  Halt(signal == SIGHUP ? kExitLostCarrier : kExitStopped);
}

void LinuxMachine::HoldHangUp(bool hold) {
  hangUpHeld_ = hold;
  if (hold || !hungUp_ || signalsDone_) return;
  signalsDone_ = true;
  endingSignal_ = SIGHUP;
  Halt(kExitLostCarrier);
}

// A signal is acted on only where the door looks for input (Idle, TakeKey, a blocking wait),
// never in the middle of other work: a halt between a bulletin's create and its close would
// leave the bulletin half written.
void LinuxMachine::Service() {
  if (ResizePending()) {
    TakeResize();
    terminal_.HandleResize();
  }
  if (terminal_.IsOpen()) {
    if (terminal_.Service()) idle_.Activity();
  } else if (TakeDirtyRows() != 0) {
    idle_.Activity();
  }
}

void LinuxMachine::Idle() {
  terminal_.Start();
  if (StopSignalPending()) HandleSignal();
  // A door that writes a screen looks for a stop key between the pieces. The first piece goes
  // out at once, the rest at most once a millisecond, and the connection is read as often: a
  // screen costs a few system calls, not two for every piece. A poll with nothing done since
  // the last one is a door waiting: what it wrote goes out at once, and what came in is taken
  // every few polls until the wait blocks (the block takes at once what is there by then).
  const int64_t now = MonotonicNanos();
  const bool waiting = !idle_.JustBusy();
  if ((waiting || now - linesWrittenAt_ >= kNanosPerMilli) && FlushLines()) linesWrittenAt_ = now;
  if (now - linesReadAt_ >= (waiting ? kWaitingReadNanos : kNanosPerMilli)) {
    linesReadAt_ = now;
    if (PumpLines()) idle_.Activity();
  }
  if (!idle_.EmptyPoll()) return;
  if (terminal_.HoldsKeys()) terminal_.ReadKeys(keys_);
  if (!keys_.Empty() || !kReleaseIdleCpu) return;
  if (!Block(WaitMilliseconds(IdleWaitMilliseconds(MicrosIntoSecond())))) idle_.TimedOut();
}

void LinuxMachine::Delay(uint32_t milliseconds) {
  long deadline = MonotonicMicros() + static_cast<long>(milliseconds) * kMicrosPerMilli;
  for (;;) {
    pc::Serve();
    long left = deadline - MonotonicMicros();
    if (left <= 0) break;
    Block(static_cast<int>((left + kMicrosPerMilli - 1) / kMicrosPerMilli));
  }
  idle_.Paused();
}

TimeOfDay LinuxMachine::Time() {
  idle_.ClockRead();
  return HostMachine::Time();
}

// The terminal is read where the door asks for a key, not at every call: writing a screen
// full of text would otherwise cost a system call per character.
bool LinuxMachine::KeyWaiting() {
  terminal_.Start();
  terminal_.ReadIfWaiting(keys_);
  return !keys_.Empty();
}

uint16_t LinuxMachine::TakeKey() {
  if (StopSignalPending()) HandleSignal();
  idle_.Activity();
  return keys_.Pop();
}

// Waits on every input that can wake the machine: the signal pipe, the sysop's terminal
// while the keyboard queue has room, and each serial line's descriptor once lines exist.
// Whether one of them woke it before the time ran out.
bool LinuxMachine::Block(int milliseconds) {
  DropFolderListings();  // the start ends at the door's first wait
  terminal_.Flush();
  FlushLines();
  struct pollfd sources[kWakeSourcesMax];
  int count = 0;
  sources[count++] = {SignalWakeDescriptor(), POLLIN, 0};
  const int terminalFd = terminal_.WaitDescriptor(keys_);
  if (terminalFd >= 0) sources[count++] = {terminalFd, POLLIN, 0};
  const int firstLine = count;
  if (anyLineOpen_) {
    lines_.ForEach([&sources, &count](const Line& line) {
      if (line.IsOpen()) count += line.WaitDescriptors(sources + count, kWakeSourcesMax - count);
    });
  }
  const bool woke = poll(sources, static_cast<nfds_t>(count), milliseconds) > 0;
  if (woke) {
    idle_.Activity();
    bool lineReady = false;
    for (int i = 0; i < count; ++i) {
      if (sources[i].revents == 0) continue;
      if (i >= firstLine)
        lineReady = true;
      else if (sources[i].fd == SignalWakeDescriptor())
        DrainSignalWake();
      else if (sources[i].fd == terminalFd)
        terminal_.OnReady(sources[i].revents, keys_);
    }
    if (lineReady) {
      PumpLines();
      linesReadAt_ = MonotonicNanos();
      // The UART takes what came at once, and the door's driver has it when the wait returns:
      // a key is seen in the poll that waited for it, not the one after.
      Serve();
    }
  }
  if (StopSignalPending()) HandleSignal();
  if (ResizePending()) {
    TakeResize();
    terminal_.HandleResize();
  }
  return woke;
}

void LinuxMachine::SysopMessage(std::string_view line) {
  LogSysopLine(line);
  if (!terminal_.IsOpen()) {
    HostMachine::SysopMessage(line);
    return;
  }
  terminal_.ShowSysopLine(line);
}

// With the log on standard error and the sysop's screen on the terminal standard error
// reaches, a line written there would land in the middle of the screen: it is shown as the
// sysop's other lines are.
void LinuxMachine::LogVisitLine(std::string_view line) {
  if (SysopLogTarget() == LogTarget::kStandardError && terminal_.IsOpen() && isatty(STDERR_FILENO)) {
    terminal_.ShowSysopLine(line);
    return;
  }
  pc::LogVisitLine(line);
}

bool LinuxMachine::DescribeCaller(int comPort, CallerLine& out) {
  const int index = comPort - 1;
  if (index < 0 || index >= kComPorts || !lines_.Made(index) || !lines_[index].IsOpen()) return false;
  lines_[index].DescribeCaller(out);
  return true;
}

// Only a node folder whose holder made a state file gets one: the door alone writes none into
// its folder. The visit's start is the holder's, kept from the file when this process made it.
void LinuxMachine::PublishNode(const NodeReport& report) {
  struct stat info {};
  if (fstatat(AT_FDCWD, kNodeStateName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
  const int64_t pid = getpid();
  if (!published_) {
    NodeState before;
    visitSince_ = ReadNodeState(AT_FDCWD, before) && before.pid == pid ? before.since : time(nullptr);
    published_ = true;
  }
  NodeState state;
  state.node = CurrentSettings().node;
  state.pid = pid;
  SetField(state.caller, report.caller);
  SetField(state.drop, report.drop);
  state.since = visitSince_;
  state.minutesLeft = report.minutesLeft;
  CallerLine line;
  if (DescribeCaller(report.comPort, line)) {
    SetField(state.line, line.kind);
    SetField(state.address, line.address);
    SetField(state.charset, CharsetWord(line.utf8));
  } else {
    SetField(state.line, "local");
  }
  char why[kWhyMax];
  if (!WriteNodeState(AT_FDCWD, state, why, sizeof why) && !publishFailed_) {
    publishFailed_ = true;
    char text[kWhyMax + 32];
    std::snprintf(text, sizeof text, "Vorlex: %s", why);
    LogSysopLine(text);
  }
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

void LinuxMachine::Exit(int code) {
  if (exiting_) std::_Exit(code);
  exiting_ = true;
  WriteDump();
  // Lines on one terminal give it back in the reverse order of their opening.
  for (int i = openedCount_ - 1; i >= 0; --i) lines_[openOrder_[i]].Close();
  terminal_.Close();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

void StartLinuxMachine() {
  MachineSettings& settings = MutableSettings();
  SettingError error;
  auto lookup = [](const char* name) -> const char* { return std::getenv(name); };
  const bool read = ReadSettings(lookup, isatty(STDOUT_FILENO) != 0, settings, error);
  SetSysopLog(&settings.log, settings.node);
  if (!read) StopBeforeVisit(error.text);
  for (char letter = 'A'; letter <= 'Z'; ++letter) SetDriveFolder(letter, DriveFolder(letter, lookup));
  static LinuxMachine machine;
  machine.Start(settings);
  InstallMachine(&machine);
  KeepFolderListings();
}

}  // namespace pc
