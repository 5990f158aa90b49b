#include "console/hangup.h"

// The modem hang-up needs the serial driver, which this build does not have: a remote
// visit stops at the port's opening, so no caller is ever on line to hang up on.
void HangUp() {}
