#pragma once
// The one serve point: every platform call serves the machine first.

namespace pc {

// Does the host's work, steps the devices to the current time, and delivers a pending
// interrupt when the flag allows it.
void Serve();

}  // namespace pc
