#include "platform/dos/dos.h"

#include <cstdlib>

#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

int argumentCount = 0;
char** argumentValues = nullptr;

// A 64-bit linear congruential generator (Knuth's MMIX constants); its high half is drawn,
// since the low bits of such a generator repeat with short periods.
constexpr uint64_t kRandomMultiplier = 6364136223846793005ULL;
constexpr uint64_t kRandomIncrement = 1442695040888963407ULL;
constexpr int kRandomShift = 32;
uint64_t randomState = 0;

constexpr uint32_t kMinutesPerHour = 60;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kHundredthsPerSecond = 100;

uint32_t NextRandom() {
  randomState = randomState * kRandomMultiplier + kRandomIncrement;
  return static_cast<uint32_t>(randomState >> kRandomShift);
}

}  // namespace

void SetProgramArgs(int argc, char** argv) {
  argumentCount = argc < 0 ? 0 : argc;
  argumentValues = argv;
}

int ParamCount() { return argumentCount > 0 ? argumentCount - 1 : 0; }

PString ParamStr(int index) {
  if (argumentValues == nullptr || index < 0 || index >= argumentCount) return PString();
  const char* value = argumentValues[index];
  return value == nullptr ? PString() : PString(value);
}

PString GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? PString() : PString(value);
}

uint16_t DosVersion() {
  Serve();
  return TheMachine().DosVersion();
}

TimeOfDay GetTime() {
  Serve();
  return TheMachine().Time();
}

DosDate GetDate() {
  Serve();
  return TheMachine().Date();
}

void Delay(uint32_t milliseconds) {
  Serve();
  TheMachine().Delay(milliseconds);
}

void Randomize() {
  const TimeOfDay now = GetTime();
  SetRandSeed(((now.hour * kMinutesPerHour + now.minute) * kSecondsPerMinute + now.second) *
                  kHundredthsPerSecond +
              now.hundredths);
}

void SetRandSeed(uint32_t seed) { randomState = seed; }

// Multiply-and-shift with rejection: every value below range is equally likely.
uint32_t Random(uint32_t range) {
  if (range == 0) return 0;
  uint64_t product = static_cast<uint64_t>(NextRandom()) * range;
  uint32_t low = static_cast<uint32_t>(product);
  if (low < range) {
    const uint32_t threshold = static_cast<uint32_t>(0u - range) % range;
    while (low < threshold) {
      product = static_cast<uint64_t>(NextRandom()) * range;
      low = static_cast<uint32_t>(product);
    }
  }
  return static_cast<uint32_t>(product >> kRandomShift);
}

}  // namespace pc
