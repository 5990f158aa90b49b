#pragma once
// What the door tells the sysop alone, never the caller.

#include <string_view>

namespace pc {

// No sysop's screen: what the door writes locally is seen by nobody.
bool Headless();
// A line for the sysop: on the sysop's screen, and on standard error when headless.
void SysopMessage(std::string_view line);

}  // namespace pc
