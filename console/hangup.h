#pragma once
// Hangs up on the caller through the modem.
void HangUp();
