#pragma once
// The ANSI console driver behind DOS display output: colour sequences take effect, cursor
// moves and erases act on the screen, and everything else reaches the screen as text.

#include <cstdint>

namespace pc::crt {

void AnsiFeed(uint8_t c);

}  // namespace pc::crt
