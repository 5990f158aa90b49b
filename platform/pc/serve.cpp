#include "platform/pc/serve.h"

#include "platform/pc/machine.h"

namespace pc {

void Serve() {
  Machine& machine = TheMachine();
  machine.Service();
  Board& board = machine.GetBoard();
  if (board.HasDevicesToStep()) board.Step(machine.Nanoseconds());
  if (board.InterruptPending() && board.DeliverInterrupt()) machine.Activity();
}

int64_t ServeForAccess() {
  Machine& machine = TheMachine();
  machine.Service();
  Board& board = machine.GetBoard();
  int64_t now = machine.Nanoseconds();
  if (board.HasDevicesToStep()) board.Step(now);
  if (board.InterruptPending() && board.DeliverInterrupt()) {
    machine.Activity();
    now = machine.Nanoseconds();  // the handler's own accesses came later
  }
  return now;
}

}  // namespace pc
