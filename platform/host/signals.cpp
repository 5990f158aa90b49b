#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {

namespace {

constexpr int kRestoreMax = 256;
constexpr size_t kAltStackSize = 64 * 1024;

const int kStopSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
const int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// Shared with the handlers.
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t resizePending = 0;
int wakePipe[2] = {-1, -1};
int crashTerminalFd = -1;
char restoreSequence[kRestoreMax];
int restoreLength = 0;
struct termios savedModes;
bool modesSaved = false;
alignas(16) char alternateStack[kAltStackSize];

void Wake() {
  if (wakePipe[1] < 0) return;
  char byte = 0;
  ssize_t written = write(wakePipe[1], &byte, 1);
  (void)written;  // a full pipe already holds a wake-up
}

void OnStopSignal(int signal) {
  int savedErrno = errno;
  if (pendingSignal == 0) pendingSignal = signal;
  Wake();
  errno = savedErrno;
}

void OnResizeSignal(int) {
  int savedErrno = errno;
  resizePending = 1;
  Wake();
  errno = savedErrno;
}

void OnCrashSignal(int signal) {
  if (crashTerminalFd >= 0) {
    ssize_t written = write(crashTerminalFd, restoreSequence, static_cast<size_t>(restoreLength));
    (void)written;
    if (modesSaved) tcsetattr(crashTerminalFd, TCSANOW, &savedModes);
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

}  // namespace

bool InstallStopSignals() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  for (int signal : kStopSignals) InstallHandler(signal, OnStopSignal, SA_RESTART);
  InstallHandler(SIGPIPE, SIG_IGN, 0);
  return true;
}

void InstallResizeSignal() { InstallHandler(SIGWINCH, OnResizeSignal, SA_RESTART); }

bool StopSignalPending() { return pendingSignal != 0; }

int TakeStopSignal() {
  int signal = pendingSignal;
  pendingSignal = 0;
  return signal;
}

bool ResizePending() { return resizePending != 0; }

void TakeResize() { resizePending = 0; }

int SignalWakeDescriptor() { return wakePipe[0]; }

void DrainSignalWake() {
  char drained[64];
  while (read(wakePipe[0], drained, sizeof drained) > 0) {
  }
}

void ArmCrashRestore(int terminalFd, const char* sequence, int length, const struct termios* modes) {
  restoreLength = length < kRestoreMax ? length : kRestoreMax;
  std::memcpy(restoreSequence, sequence, static_cast<size_t>(restoreLength));
  modesSaved = modes != nullptr;
  if (modesSaved) savedModes = *modes;
  crashTerminalFd = terminalFd;
  stack_t stack;
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
  for (int signal : kCrashSignals) InstallHandler(signal, OnCrashSignal, SA_RESETHAND | SA_ONSTACK);
}

void DisarmCrashRestore() { crashTerminalFd = -1; }

}  // namespace pc
