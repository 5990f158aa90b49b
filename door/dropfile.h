#pragma once
// The BBS drop file: which file, its lines, local or remote use.

#include <cstdint>

#include "platform/dos/pstring.h"

void ChooseDropFileName();
void ReadDropFile();
[[noreturn]] void DropFileMissing();
PString TrimSpaces(const PString& text);
// The standard integer conversion: true and the value when the whole text is a number.
bool ConvertInteger(const PString& text, int32_t& value);
int32_t NumberOrZero(const PString& text);
// The rate the port is programmed at: the caller's rate or the port speed, as line 19 says;
// whole, so that a rate above 65535 such as 115200 reaches the driver as it is.
uint32_t SerialRate();
