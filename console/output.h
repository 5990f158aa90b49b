#pragma once
// Console output: every text goes to the caller (while one is on line) and to the local
// screen, character by character, with colour classes.

#include <cstdint>

#include "platform/dos/pstring.h"

// While set, text output writes nothing on either side.
extern bool stopOutput;
// Lets output through again after a stop key; called right before each prompt that waits
// for a key. The prompt itself is written even when a stop key comes just before it.
void ResumeOutput();

// The text as PutColoured hands it on: wrapped in the class's colour sequence and the reset
// sequence while ansiEnabled is set and the class is 1 to 7, unchanged otherwise; cut at 255.
PString ColouredText(const PString& text, uint8_t colourClass);
void PutColoured(const PString& text, uint8_t colourClass, bool blink);
void PutColouredLine(const PString& text, uint8_t colourClass, bool blink);
void PutText(const PString& text);
void PutLine(const PString& text);
void PutNewLine();
void CheckStopKeys();
