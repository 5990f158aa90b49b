#pragma once
// Console input: the local keyboard and the caller merged in one poll, the timed choice,
// the sysop's keys, and the carrier check.

#include <cstdint>

#include "platform/dos/pstring.h"

char PollInput();
void FlushInput();

enum class CarrierWatch { kNo, kYes };
// Flushes the input, then polls until a key in allowed comes (upper-cased, as returned) or
// more than limitSeconds pass on the session clock; then the last poll's key, 0 for none.
// With watch set, the carrier is checked at every poll.
char WaitForAllowedKey(const PString& allowed, int32_t limitSeconds, CarrierWatch watch);
void TimedChoice(char& choice, const PString& allowed);
char ReadInputChar();
char ReadRemoteChar();
bool CarrierDetect();
bool CarrierCheck();
