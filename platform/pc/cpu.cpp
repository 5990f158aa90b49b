#include "platform/pc/cpu.h"

#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

void DisableInterrupts() {
  Serve();
  TheMachine().GetBoard().SetInterruptFlag(false);
}

void EnableInterrupts() {
  TheMachine().GetBoard().SetInterruptFlag(true);
  Serve();
}

bool InterruptsEnabled() {
  Serve();
  return TheMachine().GetBoard().InterruptFlag();
}

InterruptHandler GetIntVec(uint8_t number) {
  Serve();
  return TheMachine().GetBoard().Vector(number);
}

void SetIntVec(uint8_t number, InterruptHandler handler) {
  Serve();
  TheMachine().GetBoard().SetVector(number, handler);
}

}  // namespace pc
