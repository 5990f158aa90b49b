#include "platform/host/linux_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bios/console.h"
#include "platform/bios/key_queue.h"
#include "platform/dos/halt.h"
#include "platform/host/host_machine.h"
#include "platform/host/idle_release.h"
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
constexpr int kWakeSourcesMax = 2 + kComPorts;  // signal pipe, sysop's terminal, the lines
constexpr mode_t kDumpFileMode = 0644;

long MonotonicMicros() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000L + now.tv_nsec / 1000;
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

class LinuxMachine : public HostMachine {
 public:
  void Start(const MachineSettings& settings);

  void Service() override;
  void Idle() override;
  void Activity() override { idle_.Activity(); }
  void Delay(uint32_t milliseconds) override;
  bool KeyWaiting() override;
  uint16_t TakeKey() override;
  bool ColourDisplay() override { return terminal_.ColourDisplay(); }
  bool Headless() override { return !terminal_.IsOpen(); }
  void SysopMessage(std::string_view line) override;
  [[noreturn]] void Exit(int code) override;

 private:
  void OpenDump(const char* path);
  void HandleSignal();
  void Block(int milliseconds);
  void WriteDump();

  SysopTerminal terminal_;
  KeyQueue keys_;
  IdleRun idle_;
  int dumpFd_ = -1;
  bool exiting_ = false;
  bool signalsDone_ = false;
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
}

void LinuxMachine::OpenDump(const char* path) {
  dumpFd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDumpFileMode);
  if (dumpFd_ < 0) RefuseSetting("VORLEX_SCREEN_DUMP", path, std::strerror(errno));
}

void LinuxMachine::HandleSignal() {
  const int signal = TakeStopSignal();
  if (signalsDone_) return;
  signalsDone_ = true;  // the first signal decides the exit code
  Halt(signal == SIGHUP ? kExitLostCarrier : kExitStopped);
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
  if (!idle_.EmptyPoll()) return;
  if (terminal_.HoldsKeys()) terminal_.ReadKeys(keys_);
  if (!keys_.Empty()) return;
  Block(IdleWaitMilliseconds(MicrosIntoSecond()));
}

void LinuxMachine::Delay(uint32_t milliseconds) {
  long deadline = MonotonicMicros() + static_cast<long>(milliseconds) * kMicrosPerMilli;
  for (;;) {
    pc::Serve();
    long left = deadline - MonotonicMicros();
    if (left <= 0) return;
    Block(static_cast<int>((left + kMicrosPerMilli - 1) / kMicrosPerMilli));
  }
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
void LinuxMachine::Block(int milliseconds) {
  terminal_.Flush();
  struct pollfd sources[kWakeSourcesMax];
  int count = 0;
  sources[count++] = {SignalWakeDescriptor(), POLLIN, 0};
  const int terminalFd = terminal_.WaitDescriptor(keys_);
  if (terminalFd >= 0) sources[count++] = {terminalFd, POLLIN, 0};
  if (poll(sources, static_cast<nfds_t>(count), milliseconds) > 0) {
    idle_.Activity();
    for (int i = 0; i < count; ++i) {
      if (sources[i].revents == 0) continue;
      if (sources[i].fd == SignalWakeDescriptor())
        DrainSignalWake();
      else if (sources[i].fd == terminalFd)
        terminal_.OnReady(sources[i].revents, keys_);
    }
  }
  if (StopSignalPending()) HandleSignal();
  if (ResizePending()) {
    TakeResize();
    terminal_.HandleResize();
  }
}

void LinuxMachine::SysopMessage(std::string_view line) {
  if (!terminal_.IsOpen()) {
    HostMachine::SysopMessage(line);
    return;
  }
  terminal_.ShowSysopLine(line);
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
  if (!ReadSettings(lookup, isatty(STDOUT_FILENO) != 0, settings, error)) StopBeforeVisit(error.text);
  static LinuxMachine machine;
  machine.Start(settings);
  InstallMachine(&machine);
}

}  // namespace pc
