#include "game/question_round.h"

#include "console/hangup.h"
#include "console/input.h"
#include "console/output.h"
#include "door/node_report.h"
#include "door/timing.h"
#include "platform/dos/dos.h"
#include "platform/dos/recfile.h"
#include "platform/dos/textfile.h"
#include "state/door_session.h"

namespace {

constexpr char kHiddenLine = '\\';
constexpr char kEmptyLine = ';';

constexpr int kHangUpTimeouts = 12;
constexpr int kRuleLength = 50;
constexpr int kColumnWidth = 35;

constexpr uint8_t kClassPlain = 0;
constexpr uint8_t kClassEcho = 1;
constexpr uint8_t kClassHeading = 3;
constexpr uint8_t kClassWrong = 4;
constexpr uint8_t kClassQuestion = 5;
constexpr uint8_t kClassPrompt = 6;
constexpr uint8_t kClassRight = 7;
constexpr uint8_t kClassPlayingTime = 6;

// A length byte never reaches past its field.
PString DecodeField(const uint8_t* at, int size) {
  const int length = at[0] < size ? at[0] : size;
  return PString(reinterpret_cast<const char*>(at + 1), length);
}

void ShowRule() {
  for (int i = 0; i < kRuleLength; ++i) PutColoured("-", kClassPlain, false);
  PutNewLine();
}


void ShowScoreBlock() {
  PutColouredLine(DoorSession.titleLine, kClassRight, false);
  ShowPlayingTime();
  ShowRule();
  PutColoured(PadRight(PString("RIGHT: ") + IntToText(DoorSession.rightCount), kColumnWidth), kClassRight, false);
  PutColouredLine(PString("WRONG: ") + IntToText(DoorSession.wrongCount), kClassWrong, false);
  ShowRule();
}

void ShowQuestionLine(const PString& text, uint8_t marker) {
  if (marker == kHiddenLine) return;
  if (marker == kEmptyLine) {
    PutNewLine();
    return;
  }
  PutColouredLine(text, kClassQuestion, false);
}

void ShowQuestion(const QuestionRecord& question) {
  PutNewLine();
  PutColouredLine("QUESTION:", kClassHeading, false);
  ShowQuestionLine(question.line1, question.line1Marker);
  ShowQuestionLine(question.line2, question.line2Marker);
  PutNewLine();
  for (int k = 1; k <= kAnswerCount; ++k) {
    const PString label = PString("<") + IntToText(k) + "> " + question.answers[k - 1];
    if (k % 2 == 1) {
      PutColoured(PadRight(label, kColumnWidth), kClassQuestion, false);
    } else {
      PutColouredLine(label, kClassQuestion, false);
    }
  }
  PutNewLine();
}

// The record after the current one, wrapping at the end of the file; unreadable records are
// passed over. False when a whole pass over the file reads none.
bool FindNextQuestion(int16_t& record, QuestionRecord& question) {
  const int32_t records = DoorSession.lastRecord + 1;
  uint8_t bytes[kQuestionRecordSize];
  for (int32_t tried = 0; tried < records; ++tried) {
    record = static_cast<int16_t>(record + 1);
    if (record > DoorSession.lastRecord || record < 0) record = 0;
    pc::SeekRecord(DoorSession.questionFile, record);
    pc::CheckIo("seeking in SFVORLEX.DAT");
    pc::ReadRecord(DoorSession.questionFile, bytes);
    if (pc::IOResult() == 0) {
      question = DecodeQuestionRecord(bytes);
      return true;
    }
  }
  return false;
}

bool IsAnswerKey(char key) { return key >= '1' && key <= '4'; }

void JudgeAnswer(const QuestionRecord& question) {
  const char key = DoorSession.lastKey;
  const int correct = IsAnswerKey(question.correct) ? question.correct - '0' : 0;
  if (key != 0) DoorSession.timeoutCount = 0;

  // Only an answer key can be right: a record whose correct-answer byte is NUL or "Q" would
  // otherwise score a timeout or the quit key.
  if (IsAnswerKey(key) && key == question.correct) {
    ++DoorSession.rightCount;
    PutColouredLine("You are right!", kClassRight, true);
    PutNewLine();
    return;
  }
  if (DoorSession.quitRequested) return;
  if (key == 0) {
    PutColouredLine("Timed Out!", kClassWrong, true);
    ++DoorSession.timeoutCount;
  } else {
    PutColouredLine("Sorry, you are wrong!", kClassWrong, false);
  }
  if (correct != 0) PutColouredLine(PString("Correct answer: ") + question.answers[correct - 1], kClassRight, false);
  ++DoorSession.wrongCount;
  PutNewLine();
}

}  // namespace

QuestionRecord DecodeQuestionRecord(const uint8_t* bytes) {
  QuestionRecord question;
  question.line1 = DecodeField(bytes + kQuestionLine1At, kQuestionLineSize);
  question.line1Marker = bytes[kQuestionLine1At + 1];
  question.line2 = DecodeField(bytes + kQuestionLine2At, kQuestionLineSize);
  question.line2Marker = bytes[kQuestionLine2At + 1];
  for (int i = 0; i < kAnswerCount; ++i)
    question.answers[i] = DecodeField(bytes + kAnswer1At + i * kAnswerStride, kAnswerSize);
  question.correct = static_cast<char>(bytes[kCorrectAnswerAt]);
  return question;
}

void ShowPlayingTime() {
  const int16_t played = MinutesPlayed();
  const PString text = PString("You have been playing ") + PString::FromInt(played) +
                       (played == 1 ? " minute with " : " minutes with ") + PString::FromInt(MinutesLeft()) +
                       " remaining.";
  PutColouredLine(text, kClassPlayingTime, false);
}

void PlayRound() {
  int16_t record = static_cast<int16_t>(pc::Random(static_cast<uint32_t>(DoorSession.lastRecord) + 1));
  QuestionRecord question;
  while (!DoorSession.quitRequested && CarrierCheck() && MinutesLeft() > kMinutesReserve &&
         DoorSession.timeoutCount < kTimeoutsInARow) {
    if (!FindNextQuestion(record, question)) break;
    CarrierCheck();
    ReportNode();
    ShowScoreBlock();
    ShowQuestion(question);
    ResumeOutput();
    PutColoured("Enter Answer: [1,2,3,4,<Q>uit to " + DoorSession.bbsName + "]? ", kClassPrompt, false);
    TimedChoice(DoorSession.lastKey, "1234Q");
    if (DoorSession.lastKey == 'Q') DoorSession.quitRequested = true;
    PutColouredLine(PString(&DoorSession.lastKey, 1), kClassEcho, false);
    PutNewLine();
    JudgeAnswer(question);
  }
  if (DoorSession.timeoutCount >= kHangUpTimeouts && !DoorSession.localMode) HangUp();
}

PString PadRight(const PString& text, int width) {
  PString padded = text;
  for (int position = text.Length(); position <= width; ++position) padded.Append(' ');
  return padded;
}

PString IntToText(int32_t n) { return PString::FromInt(n); }
