#include "platform/pc/ports.h"

#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

// The CPU takes a request right after the instruction that let it through (an unmask, an
// IER write, OUT2), not only at the next call.
void DeliverAfterAccess(Machine& machine) {
  Board& board = machine.GetBoard();
  if (board.InterruptPending() && board.DeliverInterrupt()) machine.Activity();
}

}  // namespace

uint8_t PortIn(uint16_t port) {
  Serve();
  Machine& machine = TheMachine();
  const uint8_t value = machine.GetBoard().In(port, machine.Nanoseconds());
  DeliverAfterAccess(machine);
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  Serve();
  Machine& machine = TheMachine();
  machine.GetBoard().Out(port, value, machine.Nanoseconds());
  DeliverAfterAccess(machine);
}

}  // namespace pc
