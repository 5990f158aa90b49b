#pragma once
// What the door tells the sysop alone, never the caller.

#include <string_view>

namespace pc {

// No sysop's screen: what the door writes locally is seen by nobody.
bool Headless();
// A line for the sysop: on the sysop's screen, and on standard error when headless; and in
// the sysop's log.
void SysopMessage(std::string_view line);
// A line the door has just written for the sysop on its local screen: on standard error too
// when headless (nobody sees that screen), and in the sysop's log either way.
void SysopEcho(std::string_view line);

}  // namespace pc
