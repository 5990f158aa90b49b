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

}  // namespace pc
