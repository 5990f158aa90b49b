#pragma once
// From what the terminal library reports for a key to the BIOS keyboard's key word (scan
// code in the high byte, character in the low byte, character 0 for an extended key).

#include <cstdint>

namespace pc {

// isKeyCode: value is one of the terminal library's function-key codes; otherwise value is
// the character's Unicode code point. 0 when the PC keyboard has no such key (the key is
// dropped).
uint16_t BiosKeyFor(bool isKeyCode, uint32_t value);

}  // namespace pc
