#include "platform/pc/serve.h"

#include "platform/pc/machine.h"

namespace pc {

namespace {

// The moment for the board: the clock while a device counts time, else the last step's (the
// clock costs more than the rest of a port access).
int64_t BoardTime(Machine& machine, const Board& board) {
  return board.KeepsTime() ? machine.Nanoseconds() : board.LastStep();
}

// The serve's work. The moment is taken when a device is stepped or the caller wants it.
int64_t ServeWork(bool wantTime) {
  Machine& machine = TheMachine();
  machine.Service();
  Board& board = machine.GetBoard();
  const bool stepping = board.HasDevicesToStep();
  int64_t now = stepping || wantTime ? BoardTime(machine, board) : 0;
  if (stepping) board.Step(now);
  if (board.InterruptPending() && board.DeliverInterrupt()) {
    machine.Activity();
    if (wantTime) now = BoardTime(machine, board);  // the handler's own accesses came later
  }
  return now;
}

}  // namespace

void Serve() { ServeWork(false); }

int64_t ServeForAccess() { return ServeWork(true); }

}  // namespace pc
