#include "platform/ports.h"

#include "platform/machine.h"

namespace pc {

uint8_t PortIn(uint16_t port) {
  Machine& machine = TheMachine();
  machine.Serve();
  return machine.PortIn(port);
}

void PortOut(uint16_t port, uint8_t value) {
  Machine& machine = TheMachine();
  machine.Serve();
  machine.PortOut(port, value);
}

}  // namespace pc
