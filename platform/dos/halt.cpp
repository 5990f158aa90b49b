#include "platform/dos/halt.h"

#include <cstdlib>

#include "platform/pc/machine.h"

namespace pc {

namespace {
ExitHook installedHook = nullptr;
int exitCode = 0;
uint16_t ioErrorHalted = 0;
}  // namespace

ExitHook CurrentExitHook() { return installedHook; }

void SetExitHook(ExitHook hook) { installedHook = hook; }

int ExitCode() { return exitCode; }

void Halt(int code) {
  exitCode = code;
  // A halt from inside an interrupt handler never returns to it: the hooks run as the
  // foreground does.
  TheMachine().GetBoard().AbandonHandler();
  // Each hook is taken off before it runs, so a Halt from inside a hook goes on with the
  // rest of the chain and no hook runs twice.
  while (installedHook != nullptr) {
    ExitHook hook = installedHook;
    installedHook = nullptr;
    hook();
  }
  TheMachine().Exit(exitCode);
  std::_Exit(exitCode);  // a machine's Exit never returns; this keeps the promise if one did
}

void HaltForIoError(uint16_t code) {
  ioErrorHalted = code;
  Halt(code);
}

uint16_t IoErrorHalted() { return ioErrorHalted; }

void HoldHangUp() { TheMachine().HoldHangUp(true); }

bool HungUp() { return TheMachine().HungUp(); }

void ReleaseHangUp() { TheMachine().HoldHangUp(false); }

void ResetExitChain() {
  installedHook = nullptr;
  exitCode = 0;
  ioErrorHalted = 0;
}

}  // namespace pc
