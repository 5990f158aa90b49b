#pragma once
// Small pieces of POSIX the host's parts share: the monotonic clock, and a write that
// carries on until all is written or the descriptor fails.

#include <cstddef>
#include <cstdint>

namespace pc {

int64_t MonotonicNanos();
inline long MonotonicMicros() { return static_cast<long>(MonotonicNanos() / 1000); }

// Retries short writes and interruptions; gives up quietly on an error.
void WriteAll(int fd, const char* data, size_t length);

}  // namespace pc
