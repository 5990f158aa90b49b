#pragma once
// DOS services of the virtual PC: program parameters, version, clock, pause, random numbers.

#include <cstdint>

#include "platform/dos/pstring.h"
#include "platform/pc/clock.h"

namespace pc {

// The program's parameters, as the entry point received them. ParamStr(0) is the program.
void SetProgramArgs(int argc, char** argv);
int ParamCount();
PString ParamStr(int index);

// Function 30h: major version in the low byte, minor in the high byte.
uint16_t DosVersion();
inline uint8_t DosMajorVersion() { return static_cast<uint8_t>(DosVersion() & 0xFF); }

TimeOfDay GetTime();
DosDate GetDate();

// The program's environment, as DOS hands every program one: the value of the variable, cut to
// 255 characters; empty when it is unset.
PString GetEnv(const char* name);

// Pauses for the milliseconds, serving the machine meanwhile.
void Delay(uint32_t milliseconds);

// The random-number generator: seeded from the time of day by Randomize, or explicitly.
void Randomize();
void SetRandSeed(uint32_t seed);
// A number drawn evenly from 0 to range - 1; 0 when range is 0.
uint32_t Random(uint32_t range);

}  // namespace pc
