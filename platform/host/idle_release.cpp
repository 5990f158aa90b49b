#include "platform/host/idle_release.h"

namespace pc {

namespace {
constexpr long kMicrosPerSecond = 1000000;
constexpr long kMicrosPerMilli = 1000;
constexpr int kPastTheSecondMilliseconds = 1;
}  // namespace

int IdleWaitMilliseconds(long microsecondsIntoSecond) {
  if (microsecondsIntoSecond < 0) microsecondsIntoSecond = 0;
  if (microsecondsIntoSecond >= kMicrosPerSecond) microsecondsIntoSecond = kMicrosPerSecond - 1;
  long left = kMicrosPerSecond - microsecondsIntoSecond;
  long toNextSecond = (left + kMicrosPerMilli - 1) / kMicrosPerMilli + kPastTheSecondMilliseconds;
  return toNextSecond < kMaxWaitMilliseconds ? static_cast<int>(toNextSecond) : kMaxWaitMilliseconds;
}

}  // namespace pc
