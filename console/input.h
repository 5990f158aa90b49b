#pragma once
// Console input: the local keyboard and the caller merged in one poll, the timed choice,
// the sysop's keys, and the carrier check.

#include <cstdint>

#include "platform/dos/pstring.h"

char PollInput();
void FlushInput();

// Flushes the input, then polls until a key in allowed comes (upper-cased, as returned) or
// more than limitSeconds pass on the session clock; then the last poll's key, 0 for none.
// Every wait for a key checks the carrier at every poll, the 45-second prompts of the top ten
// included: a caller who hangs up at one ends the door at once, exit code 0, instead of
// holding the node until the time runs out.
char WaitForAllowedKey(const PString& allowed, int32_t limitSeconds);
void TimedChoice(char& choice, const PString& allowed);
char ReadInputChar();
char ReadRemoteChar();
bool CarrierDetect();
// True while the caller is on line (or the visit is local); a remote caller's lost carrier ends
// the door, exit code 0, except while the loss is held off (below): then it returns false.
bool CarrierCheck();
// Around work that must finish once begun, such as placing a caller's top-ten entry: while
// held, a caller who drops (the carrier gone, the host's word of a hang-up) ends nothing;
// CarrierCheck notes it and returns false, and output reaches the local screen alone.
// EndCarrierHold ends the door then as a lost carrier ends it when the caller dropped meanwhile.
void HoldCarrierLoss();
void EndCarrierHold();
