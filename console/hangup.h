#pragma once
// Hanging up on the caller: a drop of DTR first, then the modem's escape and "ATH".

#include "platform/dos/pstring.h"

// Returns whatever the line does; the next carrier check ends the visit once it is down.
void HangUp();
// Sends the text to the modem a character at a time, 10 ms apart; not shown locally.
void ModemSend(const PString& text);
// ModemSend of the text and a carriage return.
void ModemCommand(const PString& text);
