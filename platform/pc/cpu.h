#pragma once
// The CPU's interrupt side: the interrupt flag and the vector table (DOS functions 35h and
// 25h). A hardware interrupt runs its handler only at the door's calls into the machine.

#include <cstdint>

#include "platform/pc/board.h"

namespace pc {

// CLI and STI. Enabling delivers a request that waited for the flag.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

InterruptHandler GetIntVec(uint8_t number);
void SetIntVec(uint8_t number, InterruptHandler handler);

}  // namespace pc
