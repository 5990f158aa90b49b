#pragma once
// Console input: the local keyboard and the caller merged in one poll, the timed choice,
// the sysop's keys, and the carrier check.

#include "platform/pstring.h"

char PollInput();
void FlushInput();
void TimedChoice(char& choice, const PString& allowed);
char ReadInputChar();
char ReadRemoteChar();
bool CarrierDetect();
bool CarrierCheck();
