#pragma once
// The I/O bus of the virtual PC.

#include <cstdint>

namespace pc {

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

}  // namespace pc
