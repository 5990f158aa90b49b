#include "door/timing.h"

#include "door/dropfile.h"
#include "platform/dos/dos.h"
#include "platform/dos/textfile.h"
#include "platform/pc/timeslice.h"
#include "state/door_session.h"

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kSecondsPerHour = 3600;
constexpr int32_t kSecondsPerMinute = 60;

}  // namespace

int16_t MinutesPlayed() { return static_cast<int16_t>(ElapsedSeconds(DoorSession.startSeconds) / kSecondsPerMinute); }

int32_t SecondsSinceMidnight() {
  const pc::TimeOfDay now = pc::GetTime();
  return now.hour * kSecondsPerHour + now.minute * kSecondsPerMinute + now.second;
}

int32_t ElapsedSeconds(int32_t since) {
  const int32_t now = SecondsSinceMidnight();
  if (now < since) since -= kSecondsPerDay;
  return now - since;
}

bool ElapsedAtLeast(int32_t since, int16_t limit) { return ElapsedSeconds(since) >= limit; }

void WaitSeconds(double seconds) {
  const int32_t start = SecondsSinceMidnight();
  for (;;) {
    int32_t difference = SecondsSinceMidnight() - start;
    if (difference < 0) difference = -difference;
    if (difference >= seconds) return;
    pc::ReleaseTimeSlice();
  }
}

int16_t MinutesLeft() { return static_cast<int16_t>(DoorSession.minutesAllowed - MinutesPlayed()); }

void LoadTimeLimits() {
  pc::TextRec& file = DoorSession.timeLimitFile;
  pc::Reset(file);
  if (pc::IOResult() != 0) {
    pc::Close(file);
    pc::IOResult();
    return;
  }
  while (!pc::Eof(file)) {
    pc::CheckIo("reading SFVORLEX.LMT");
    PString line;
    pc::ReadString(file, line);
    pc::CheckIo("reading SFVORLEX.LMT");
    pc::ReadLine(file);
    pc::CheckIo("reading SFVORLEX.LMT");
    line = TrimSpaces(line);

    const int comma = line.Find(',');
    const PString levelText = comma < 0 ? PString() : line.Left(comma);
    int32_t level = 0;
    if (!ConvertInteger(levelText, level) || static_cast<int16_t>(level) != DoorSession.securityLevel) continue;
    int32_t minutes = 0;
    if (!ConvertInteger(line.Sub(comma + 1), minutes)) continue;
    DoorSession.minutesAllowed = static_cast<int16_t>(minutes);
    break;
  }
  pc::CheckIo("reading SFVORLEX.LMT");
  pc::Close(file);
  pc::CheckIo("closing SFVORLEX.LMT");
}
