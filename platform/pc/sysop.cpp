#include "platform/pc/sysop.h"

#include "platform/pc/machine.h"

namespace pc {

bool Headless() { return TheMachine().Headless(); }

void SysopMessage(std::string_view line) { TheMachine().SysopMessage(line); }

void SysopEcho(std::string_view line) {
  Machine& machine = TheMachine();
  if (machine.Headless()) {
    machine.SysopMessage(line);
  } else {
    machine.LogSysopMessage(line);
  }
}

}  // namespace pc
