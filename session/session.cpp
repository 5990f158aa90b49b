#include "session/session.h"

#include "console/input.h"
#include "console/output.h"
#include "door/dropfile.h"
#include "door/node_report.h"
#include "door/status_line.h"
#include "door/timing.h"
#include "game/question_record.h"
#include "game/question_round.h"
#include "game/top_ten.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/halt.h"
#include "platform/dos/recfile.h"
#include "platform/dos/textfile.h"
#include "platform/pc/sysop.h"
#include "serial/serial.h"
#include "session/visit_log.h"
#include "state/door_session.h"
#include "sharedfile/sharedfile.h"

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitFileMissing = 1;

constexpr int16_t kDefaultAnswerSeconds = 10;
constexpr int16_t kDefaultMinutes = 10;

constexpr int kPathKeep = 79;
constexpr int kDirectoryKeep = 67;
constexpr int kNameKeep = 8;
constexpr int kNumberFrom = 2;  // "/D" takes the number from the third character on

constexpr const char* kQuestionFileName = "SFVORLEX.DAT";
constexpr const char* kTimeLimitFileName = "SFVORLEX.LMT";
constexpr const char* kDefaultBase = "SFVORLEX";
// The BBS callers go back to: the sysop's name for it, or the BBS the door was written for.
constexpr const char* kBbsNameVariable = "VORLEX_BBS_NAME";
// The answer prompt, "Enter Answer: [1,2,3,4,<Q>uit to NAME]? " with the caller's key after
// it, is the longest line that holds the name: 37 columns and the name stay within 79.
constexpr int kBbsNameMax = 42;
constexpr const char* kBbsSuffix = " BBS";

// The title box: 49 columns, 47 inside the frame.
constexpr int kBoxInside = 47;
constexpr char kBoxTopLeft = '\xDA';
constexpr char kBoxTopRight = '\xBF';
constexpr char kBoxBottomLeft = '\xC0';
constexpr char kBoxBottomRight = '\xD9';
constexpr char kBoxHorizontal = '\xC4';
constexpr char kBoxVertical = '\xB3';
constexpr int kBoxTitleIndent = 5;
constexpr const char* kBoxTitle = ">>>>>>>>>> VORLEX <<<<<<<<<<";
constexpr const char* kCredits[] = {
    "Published by the Vorlex project",
    "A quiz door for Linux BBS nodes",
    "Four answers, one is right: be quick!",
    "Top-ten bulletins in plain text and ANSI",
    "Thanks for calling, and good luck!",
};
constexpr uint8_t kBoxClass = 6;

constexpr uint8_t kGoodbyeClass = 1;
constexpr uint8_t kWarningClass = 4;
constexpr uint8_t kFileMissingClass = 1;
constexpr uint8_t kReturningClass = 3;

constexpr int kCursorRowAfterExit = pc::kScreenRows - 1;

uint8_t startAttribute = pc::kLightGrey;

int LastSeparator(const PString& path) {
  for (int i = path.Length() - 1; i >= 0; --i)
    if (pc::EndsDosFolder(path[i])) return i;
  return -1;
}

// Decimal digits with an optional sign, the whole text, within 32 bits.
bool DecimalNumber(const PString& text, int32_t& value) {
  int i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i >= text.Length()) return false;
  int64_t magnitude = 0;
  constexpr int64_t kLimit = int64_t{1} << 31;
  for (; i < text.Length(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) return false;
  }
  if (!negative && magnitude == kLimit) return false;
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Directory up to the last separator, then the name up to its first "."; the extension goes.
PString DisplayBaseOf(const PString& parameter) {
  const PString path = parameter.Upper().Left(kPathKeep);
  const int split = LastSeparator(path) + 1;
  PString name = path.Sub(split);
  const int dot = name.Find('.');
  if (dot >= 0) name.Truncate(dot);
  return path.Left(split).Left(kDirectoryKeep) + name.Left(kNameKeep);
}

PString Framed(const PString& inside) {
  PString line;
  line += kBoxVertical;
  line += inside;
  line += kBoxVertical;
  return line;
}

PString Centred(const PString& text) {
  const int left = (kBoxInside - text.Length()) / 2;
  PString line = PString::Repeat(' ', left) + text;
  line.SetLength(kBoxInside);
  return line;
}

void FrameRule(char left, char right) {
  PutColouredLine(PString(&left, 1) + PString::Repeat(kBoxHorizontal, kBoxInside) + right, kBoxClass, false);
}

// No caller is on line yet: what the local screen shows is the sysop's alone, and reaches
// standard error too when there is no screen, and the sysop's log.
void TellSysop(const PString& line, uint8_t colourClass) {
  PutColouredLine(line, colourClass, true);
  pc::SysopEcho(line.View());
}

// A file that is there but cannot be opened (held by the question tool, no access) shows
// the same text as a missing one; the sysop also gets the DOS error that kept it shut.
[[noreturn]] void QuestionFileUnusable(const char* message, uint16_t dosError = 0) {
  DoorSession.ending = VisitEnd::kNoQuestions;
  TellSysop(message, kFileMissingClass);
  if (!DoorSession.localMode) TellSysop("Returning to " + DoorSession.bbsName + "!", kReturningClass);
  if (dosError != 0 && dosError != pc::kDosFileNotFound && dosError != pc::kDosPathNotFound) {
    PString line = PString("Vorlex: ") + kQuestionFileName + ": DOS error " + PString::FromInt(dosError);
    if (const char* text = pc::ErrorText(dosError)) line = line + " (" + text + ")";
    pc::SysopMessage(line.View());
  }
  pc::Halt(kExitFileMissing);
}

void OpenQuestionFile() {
  SetFileMode(ReadDenyWrite);
  pc::ResetRecords(DoorSession.questionFile);
  if (const uint16_t error = pc::IOResult()) QuestionFileUnusable("Vorlex data file not found!", error);
  int32_t records = pc::RecordCount(DoorSession.questionFile);
  pc::CheckIo("reading the size of SFVORLEX.DAT");
  if (records <= 0) QuestionFileUnusable("Vorlex data file holds no questions!");
  if (records > kMostQuestionRecords) records = kMostQuestionRecords;
  DoorSession.lastRecord = static_cast<int16_t>(records - 1);
  SetFileMode(ReadWriteCompat);
}

void CloseText(pc::TextRec& file) {
  pc::Close(file);
  pc::IOResult();
}

void CloseQuestionFile() {
  pc::CloseRecords(DoorSession.questionFile);
  pc::IOResult();
}

// The sysop's name for the BBS, blanks trimmed, letters in capitals as the texts have them, cut
// to the room the longest text leaves it.
PString BbsName(const PString& setting) {
  const PString name = TrimSpaces(setting).Upper();
  return name.Empty() ? PString(kDefaultBbsName) : TrimSpaces(name.Left(kBbsNameMax));
}

void Goodbye() {
  if (DoorSession.timeoutCount >= kTimeoutsInARow && CarrierCheck())
    PutColouredLine("Try again when you have time to play the game!", kWarningClass, true);
  if (MinutesLeft() <= kMinutesReserve && CarrierCheck())
    PutColouredLine("You have used all your allotted time!", kWarningClass, true);
  if (CarrierCheck()) {
    PutColouredLine("Thank you for playing Vorlex!", kGoodbyeClass, false);
    if (!DoorSession.localMode)
      PutColouredLine("Returning to " + DoorSession.bbsName + ".  Please stand by...", kGoodbyeClass, true);
  }
}

}  // namespace

void ReadCommandLine() {
  const int count = pc::ParamCount();
  bool pathNext = false;
  for (int i = 1; i <= count; ++i) {
    const PString parameter = pc::ParamStr(i).Upper();
    // A display path may separate its folders with "/": in it, "/L" and "/D" are folder
    // names, not switches. "LOCAL" counts in a path as anywhere.
    const bool isPath = pathNext;
    pathNext = false;
    if ((!isPath && parameter.Contains("/L")) || parameter.Contains("LOCAL")) DoorSession.localMode = true;
    if (!isPath && parameter.Contains("/D")) {
      int32_t seconds = 0;
      DoorSession.answerSeconds =
          DecimalNumber(parameter.Sub(kNumberFrom), seconds) ? static_cast<int16_t>(seconds) : kDefaultAnswerSeconds;
    }
    if (parameter == "/P" && i < count && !pc::ParamStr(i + 1).Empty()) {
      DoorSession.displayBase = DisplayBaseOf(pc::ParamStr(i + 1));
      pathNext = true;
    }
  }
}

void ShowTitleBox() {
  FrameRule(kBoxTopLeft, kBoxTopRight);
  PString title = PString::Repeat(' ', kBoxTitleIndent) + kBoxTitle;
  title.SetLength(kBoxInside);
  PutColouredLine(Framed(title), kBoxClass, false);
  for (const char* credit : kCredits) PutColouredLine(Framed(Centred(credit)), kBoxClass, false);
  FrameRule(kBoxBottomLeft, kBoxBottomRight);
}

void StartUp() {
  startAttribute = pc::TextAttr();
  SerialResetState();

  DoorSession.previousExitHook = pc::CurrentExitHook();
  pc::SetExitHook(DoorExitHook);
  pc::HighVideo();
  stopOutput = false;
  DoorSession.ansiEnabled = false;
  pc::SetCheckBreak(false);
  DoorSession.displayPathGiven = true;
  DoorSession.timeoutCount = 0;
  DoorSession.startSeconds = SecondsSinceMidnight();
  DoorSession.minutesAllowed = 0;
  pc::Randomize();
  DoorSession.quitRequested = false;
  DoorSession.localMode = false;
  DoorSession.displayBase.Clear();

  ReadCommandLine();
  ChooseDropFileName();

  if (DoorSession.displayBase.Empty()) {
    DoorSession.displayPathGiven = false;
    DoorSession.displayBase = kDefaultBase;
    DoorSession.bulletinExt = ".TOP";
  } else {
    DoorSession.bulletinExt = ".BBS";
  }
  DoorSession.bbsName = BbsName(pc::GetEnv(kBbsNameVariable));
  // A name that says BBS itself is not given a second one.
  const std::string_view shownName = DoorSession.bbsName.View();
  const bool saysBbs = shownName == kBbsSuffix + 1 || shownName.ends_with(kBbsSuffix);
  DoorSession.titleLine = PString(">>>>>>> VORLEX FOR ") + DoorSession.bbsName + (saysBbs ? "" : kBbsSuffix) + " <<<<<<";
  DoorSession.usageLine = "SFVORLEX /L /P C:\\SF\\DISPLAY\\DORBUL1";

  char name[pc::kTextNameSize];
  DoorSession.dropFileName.CopyTo(name, sizeof name);
  AssignShared(DoorSession.dropFile, name);
  (DoorSession.displayBase + DoorSession.bulletinExt).CopyTo(name, sizeof name);
  AssignShared(DoorSession.topTenFile, name);
  AssignShared(DoorSession.timeLimitFile, kTimeLimitFileName);
  pc::AssignRecords(DoorSession.questionFile, kQuestionFileName, kQuestionRecordSize);

  OpenQuestionFile();
}

void RunSession() {
  StartUp();

  ReadDropFile();
  LoadTimeLimits();
  if (DoorSession.minutesAllowed == 0) DoorSession.minutesAllowed = kDefaultMinutes;
  DoorSession.rightCount = 0;
  DoorSession.wrongCount = 0;
  LogVisitStart();
  ReportNode();
  DrawStatusLine();
  ShowTitleBox();
  ShowTopTen(false);
  PlayRound();
  NoteRoundEnd();
  if (DoorSession.rightCount + DoorSession.wrongCount >= kAnswersForTopTen && CarrierCheck()) RecordTopTenEntry();
  if (CarrierCheck()) ShowTitleBox();
  Goodbye();
  PutNewLine();
  CloseQuestionFile();
  pc::SetTextAttr(startAttribute);
  pc::Halt(kExitNormal);
}

void DoorExitHook() {
  LogVisitEnd();
  CloseText(DoorSession.dropFile);
  CloseQuestionFile();
  CloseText(DoorSession.topTenFile);
  CloseText(DoorSession.timeLimitFile);
  ReleaseTopTenLock();

  pc::Window(1, pc::kScreenRows, pc::kScreenColumns, pc::kScreenRows);
  pc::ClrScr();
  pc::Window(1, 1, pc::kScreenColumns, pc::kScreenRows);
  pc::GotoXY(1, kCursorRowAfterExit);
  pc::TextColor(pc::kLightGrey);
  pc::TextBackground(pc::kBlack);

  if (DoorSession.remote) {
    FlushTransmit();
    FlushReceive();
    SerialShutdown();
  }

  pc::SetExitHook(DoorSession.previousExitHook);
}
