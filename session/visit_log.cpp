#include "session/visit_log.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/timing.h"
#include "game/question_round.h"
#include "game/top_ten.h"
#include "platform/dos/halt.h"
#include "platform/dos/textfile.h"
#include "platform/pc/sysop.h"
#include "state/door_session.h"
#include "vorlex_version.h"

namespace {

// Room for a caller's whole name; the log cuts what passes its own line.
constexpr size_t kLineMax = 768;

// A line of the log, built in place.
class LogText {
 public:
  LogText& operator<<(std::string_view text) {
    for (char c : text) {
      if (length_ < kLineMax) text_[length_++] = c;
    }
    return *this;
  }
  LogText& operator<<(int64_t number) { return *this << PString::FromInt(number).View(); }
  std::string_view View() const { return std::string_view(text_, length_); }

 private:
  char text_[kLineMax];
  size_t length_ = 0;
};

void AddLine(LogText& text) {
  pc::CallerLine line;
  if (!DoorSession.remote) {
    text << "local";
    return;
  }
  if (!pc::DescribeCallerLine(DoorSession.comPort, line)) {
    text << "line COM" << int64_t{DoorSession.comPort};
  } else {
    text << "line " << line.kind;
    if (line.address[0] != '\0') text << " " << line.address;
    text << ", charset " << pc::CharsetWord(line.utf8) << " (" << pc::CharsetFromWord(line.charsetFrom) << ")";
  }
  text << ", " << int64_t{DoorSession.baudRate} << " bps";
}

// Why the visit ended: a fatal I/O error or a stop signal above all, then what the door noted,
// and a lost carrier for a plain end that nothing noted.
void AddReason(LogText& text, int code) {
  if (const uint16_t error = pc::IoErrorHalted()) {
    text << "fatal error " << int64_t{error};
    if (const char* name = pc::ErrorText(error)) text << " (" << name << ")";
    return;
  }
  const int signal = pc::EndingSignal();
  if (signal != 0 && !pc::IsHangUpSignal(signal)) {
    const char* name = pc::SignalName(signal);
    if (name != nullptr) {
      text << "signal " << name;
    } else {
      text << "signal " << int64_t{signal};
    }
    return;
  }
  switch (DoorSession.ending) {
    case VisitEnd::kQuit:
      text << "quit";
      return;
    case VisitEnd::kTimeUsed:
      text << "time used up";
      return;
    case VisitEnd::kTimeouts:
      text << int64_t{kTimeoutsInARow} << " timeouts in a row";
      return;
    case VisitEnd::kNoQuestion:
      text << "no question could be read";
      return;
    case VisitEnd::kSentBack:
      text << "sent back by the sysop (Shift-F1)";
      return;
    case VisitEnd::kSysopHungUp:
      text << "hung up by the sysop (Shift-F9)";
      return;
    case VisitEnd::kNoQuestions:
      text << "no questions (SFVORLEX.DAT)";
      return;
    case VisitEnd::kNoDropFile:
      text << "no drop file";
      return;
    case VisitEnd::kNone:
      break;
  }
  text << (code == 0 ? "caller hung up" : "stopped before the visit");
}

void AddScore(LogText& text) {
  const int32_t right = DoorSession.rightCount;
  const int32_t total = right + DoorSession.wrongCount;
  if (total <= 0) {
    text << "no answers";
    return;
  }
  text << "score " << int64_t{right * 100 / total} << "% (" << int64_t{right} << " of " << int64_t{total} << "), ";
  if (DoorSession.topTenPlace != 0) {
    text << "top ten place " << int64_t{DoorSession.topTenPlace};
  } else if (total >= kAnswersForTopTen) {
    text << "no top ten place";
  } else {
    text << "too few answers for the top ten";
  }
}

}  // namespace

void NoteRoundEnd() {
  if (DoorSession.quitRequested) {
    DoorSession.ending = VisitEnd::kQuit;
  } else if (DoorSession.timeoutCount >= kTimeoutsInARow) {
    DoorSession.ending = VisitEnd::kTimeouts;
  } else if (MinutesLeft() <= kMinutesReserve) {
    DoorSession.ending = VisitEnd::kTimeUsed;
  } else {
    DoorSession.ending = VisitEnd::kNoQuestion;
  }
}

void LogVisitStart() {
  LogText text;
  text << "visit start: caller \"" << DoorSession.callerName.View() << "\", drop file " << DoorSession.dropKind.View()
       << ", ";
  AddLine(text);
  text << ", " << int64_t{DoorSession.minutesAllowed} << " minutes, Vorlex " << kVorlexVersion;
  pc::LogVisit(text.View());
}

void LogVisitEnd() {
  const int code = pc::ExitCode();
  LogText text;
  text << "visit end: exit " << int64_t{code} << ", ";
  AddReason(text, code);
  text << ", ";
  AddScore(text);
  pc::LogVisit(text.View());
}
