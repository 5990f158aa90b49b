#include "platform/pc/sysop.h"

#include "platform/pc/machine.h"

namespace pc {

bool Headless() { return TheMachine().Headless(); }

void SysopMessage(std::string_view line) { TheMachine().SysopMessage(line); }

}  // namespace pc
