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

// A loop that reads one status register again and again (a transmit waiting for CTS) is
// waiting, as a key poll that finds nothing is: it may release the CPU the same way.
uint8_t PortIn(uint16_t port) {
  const int64_t now = ServeForAccess();
  Machine& machine = TheMachine();
  Board& board = machine.GetBoard();
  const uint8_t value = board.In(port, now);
  DeliverAfterAccess(machine);
  if (board.RepeatedRead(port, value)) machine.Idle();
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  const int64_t now = ServeForAccess();
  Machine& machine = TheMachine();
  machine.GetBoard().Out(port, value, now);
  DeliverAfterAccess(machine);
}

}  // namespace pc
