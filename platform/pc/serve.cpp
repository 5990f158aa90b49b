#include "platform/pc/serve.h"

#include "platform/pc/machine.h"

namespace pc {

namespace {

// The serve's work. The clock is read when a device is stepped or the caller wants the moment.
int64_t ServeWork(bool wantTime) {
  Machine& machine = TheMachine();
  machine.Service();
  Board& board = machine.GetBoard();
  const bool stepping = board.HasDevicesToStep();
  int64_t now = stepping || wantTime ? machine.Nanoseconds() : 0;
  if (stepping) board.Step(now);
  if (board.InterruptPending() && board.DeliverInterrupt()) {
    machine.Activity();
    if (wantTime) now = machine.Nanoseconds();  // the handler's own accesses came later
  }
  return now;
}

}  // namespace

void Serve() { ServeWork(false); }

int64_t ServeForAccess() { return ServeWork(true); }

}  // namespace pc
