#pragma once
// The one serve point: every platform call serves the machine first.

#include <cstdint>

namespace pc {

// Does the host's work, steps the devices to the current time, and delivers a pending
// interrupt when the flag allows it.
void Serve();
// Serve for a port access: also returns the moment the access happens, the one the devices
// were stepped to unless an interrupt handler ran meanwhile, so that the access costs one
// clock read and its device is not stepped twice.
int64_t ServeForAccess();

}  // namespace pc
