#pragma once
// Signals of the door's process, turned into things the machine acts on at its own pace:
// the handlers only note the signal and wake the machine through a pipe.

#include <termios.h>

namespace pc {

// SIGHUP, SIGTERM, SIGINT and SIGQUIT end the door through the exit hooks; SIGPIPE is
// ignored, so that a write to a closed connection fails instead of killing the door past
// its hooks. False when the wake-up pipe cannot be made.
bool InstallStopSignals();
// SIGWINCH, for a machine with a sysop's terminal.
void InstallResizeSignal();

// The first stop signal not yet taken, 0 for none; taking it clears it.
bool StopSignalPending();
int TakeStopSignal();
bool ResizePending();
void TakeResize();

// The descriptor that becomes readable when a signal arrives, and emptying it.
int SignalWakeDescriptor();
void DrainSignalWake();

// On a crash signal, the terminal gets sequence and its saved modes back before the process
// dies; only async-signal-safe calls run then.
void ArmCrashRestore(int terminalFd, const char* sequence, int length, const struct termios* modes);
void DisarmCrashRestore();

}  // namespace pc
