#include "game/top_ten.h"

#include "console/input.h"
#include "console/output.h"
#include "door/dropfile.h"
#include "door/timing.h"
#include "game/question_round.h"
#include "platform/dos/dos.h"
#include "platform/dos/textfile.h"
#include "session/door_session.h"
#include "sharedfile/sharedfile.h"

TopTenTable topTen;

namespace {

constexpr const char* kDefaultEntry = "  0% .................YOUR NAME COULD BE HERE";
constexpr const char* kReviewLine = "             - Top Ten Review -";

constexpr int kPercentWidth = 3;
constexpr int kNameKeep = 25;
constexpr int kNameField = 30;
constexpr int32_t kWaitLimitSeconds = 45;

constexpr char kEscape = 27;
constexpr char kEnter = 13;
constexpr int kFirstColour = 31;
constexpr int kColourCount = 7;
constexpr uint8_t kControlLimit = 32;
constexpr uint8_t kDelete = 127;

constexpr uint8_t kClassPlain = 0;
constexpr uint8_t kClassNote = 1;
constexpr uint8_t kClassTable = 2;

// Room for a base of 79 characters and an extension, NUL included.
constexpr int kNameBuffer = 96;

void BindTopTenFile(const PString& extension) {
  DoorSession.bulletinExt = extension;
  char name[kNameBuffer];
  (DoorSession.displayBase + extension).CopyTo(name, sizeof name);
  AssignShared(DoorSession.topTenFile, name);
}

PString PlainExtension() { return DoorSession.displayPathGiven ? ".BBS" : ".TOP"; }


// Bytes that a terminal would take as control codes show as "?": a name is shown to every
// caller who reads the bulletin.
PString PrintableName(const PString& name) {
  PString printable = name;
  for (int i = 0; i < printable.Length(); ++i)
    if (printable.Byte(i) < kControlLimit || printable.Byte(i) == kDelete) printable.Set(i, '?');
  return printable;
}

PString EntryLine(uint8_t percent) {
  PString percentText = IntToText(percent);
  while (percentText.Length() < kPercentWidth) percentText = PString(" ") + percentText;
  const PString name = PrintableName(DoorSession.callerName.Left(kNameKeep).Upper());
  return percentText + "% " + PString::Repeat('.', kNameField - name.Length()) + name + ".." + DateText();
}

void SortTable() {
  for (int i = 1; i < kEntries; ++i) {
    for (int j = i; j > 0 && topTen.keys[j - 1] < topTen.keys[j]; --j) {
      const PString line = topTen.lines[j - 1];
      topTen.lines[j - 1] = topTen.lines[j];
      topTen.lines[j] = line;
      const uint8_t key = topTen.keys[j - 1];
      topTen.keys[j - 1] = topTen.keys[j];
      topTen.keys[j] = key;
    }
  }
}

bool WritePlainBulletin() {
  pc::TextRec& file = DoorSession.topTenFile;
  BindTopTenFile(PlainExtension());
  pc::Rewrite(file);
  if (pc::IOResult() != 0) return false;
  pc::WriteLine(file, DoorSession.titleLine);
  pc::CheckIo("writing the top-ten bulletin");
  pc::WriteLine(file, kReviewLine);
  pc::CheckIo("writing the top-ten bulletin");
  for (const PString& line : topTen.lines) {
    pc::WriteLine(file, line);
    pc::IOResult();
  }
  pc::Close(file);
  pc::IOResult();
  return true;
}

void WriteColourLine(pc::TextRec& file, const PString& text) {
  const PString start = PString() + kEscape + "[" +
                        IntToText(kFirstColour + static_cast<int32_t>(pc::Random(kColourCount))) + ";40;1m";
  const PString end = PString() + kEscape + "[0;40m";
  // Written in pieces, so that a long line keeps its reset sequence.
  pc::Write(file, start);
  pc::Write(file, text);
  pc::WriteLine(file, end);
  pc::IOResult();
}

void WriteColourBulletin() {
  pc::TextRec& file = DoorSession.topTenFile;
  BindTopTenFile(".CLR");
  pc::Rewrite(file);
  if (pc::IOResult() != 0) return;
  WriteColourLine(file, DoorSession.titleLine);
  WriteColourLine(file, kReviewLine);
  for (const PString& line : topTen.lines) WriteColourLine(file, line);
  pc::Close(file);
  pc::IOResult();
}

void SetDefaultEntries() {
  for (int i = 0; i < kEntries; ++i) {
    topTen.lines[i] = kDefaultEntry;
    topTen.keys[i] = 0;
  }
}

// Each line's key: its first three characters as a number, 0 when they are none.
void SetKeysFromLines() {
  for (int i = 0; i < kEntries; ++i)
    topTen.keys[i] = static_cast<uint8_t>(NumberOrZero(topTen.lines[i].Left(kPercentWidth)));
}

// Reads the entry lines of the plain bulletin, opened for input, and closes it.
void ReadEntries(pc::TextRec& file) {
  PString skipped;
  for (int heading = 0; heading < 2; ++heading) {
    pc::ReadString(file, skipped);
    pc::CheckIo("reading the top-ten bulletin");
    pc::ReadLine(file);
    pc::CheckIo("reading the top-ten bulletin");
  }
  // A bulletin of more lines than the table holds: the rest is not read.
  for (int i = 0; i < kEntries; ++i) {
    const bool atEnd = pc::Eof(file);
    pc::CheckIo("reading the top-ten bulletin");
    if (atEnd) break;
    pc::ReadString(file, topTen.lines[i]);
    pc::CheckIo("reading the top-ten bulletin");
    pc::ReadLine(file);
    pc::CheckIo("reading the top-ten bulletin");
  }
  pc::Close(file);
  pc::CheckIo("closing the top-ten bulletin");
}

// False when the plain bulletin can be neither read nor created.
bool LoadTable() {
  pc::TextRec& file = DoorSession.topTenFile;
  pc::Reset(file);
  if (pc::IOResult() == 0) {
    ReadEntries(file);
    return true;
  }
  pc::Rewrite(file);
  if (pc::IOResult() != 0) return false;
  pc::Close(file);
  pc::CheckIo("closing the top-ten bulletin");
  return true;
}

// Other nodes of the door share the bulletin: the entries they wrote since this visit's first
// showing are read again before a new entry is placed, so that writing the table back keeps
// them. A bulletin that cannot be read now leaves the table as the visit first read it.
void ReloadTable() {
  pc::TextRec& file = DoorSession.topTenFile;
  pc::Reset(file);
  if (pc::IOResult() != 0) return;
  SetDefaultEntries();
  ReadEntries(file);
  SetKeysFromLines();
}

}  // namespace

void ShowTopTen(bool update) {
  if (update)
    WriteBulletins();
  else
    SetDefaultEntries();
  if (!LoadTable()) return;

  PutNewLine();
  PutColouredLine(DoorSession.titleLine, kClassTable, false);
  PutColouredLine(kReviewLine, kClassTable, false);
  for (const PString& line : topTen.lines) PutColouredLine(line, kClassTable, false);
  SetKeysFromLines();
  if (!update) {
    PutNewLine();
    PutColouredLine("  You must answer at least 20 questions to", kClassNote, false);
    PutColouredLine("   be eligible to be a top ten winner!", kClassNote, false);
  }
  PutNewLine();
  ResumeOutput();
  if (update) {
    PutColoured("     Press your ENTER key to continue ", kClassNote, false);
    WaitForKeys(PString(&kEnter, 1));
  } else {
    PutColoured("     Do you want ANSI/GRAPHICS? [y/n] ", kClassPlain, false);
    WaitForKeys(PString(&kEnter, 1) + "YN");
    if (DoorSession.lastKey == 'Y') DoorSession.ansiEnabled = true;
  }
  PutNewLine();
}

void RecordTopTenEntry() {
  const int32_t total = static_cast<int32_t>(DoorSession.rightCount) + DoorSession.wrongCount;
  if (total <= 0) return;
  const uint8_t percent = static_cast<uint8_t>(static_cast<int32_t>(DoorSession.rightCount) * 100 / total);
  ReloadTable();
  if (!BeatsAnEntry(percent)) {
    ShowTopTen(false);
    return;
  }
  PutColouredLine("CONGRATULATIONS... You have entered the TOP TEN WINNERS!", kClassNote, true);
  topTen.lines[kEntries - 1] = EntryLine(percent);
  topTen.keys[kEntries - 1] = percent;
  ShowTopTen(true);
}

bool BeatsAnEntry(uint8_t percent) {
  for (uint8_t key : topTen.keys)
    if (key < percent) return true;
  return false;
}

void WriteBulletins() {
  SortTable();
  if (WritePlainBulletin()) WriteColourBulletin();
  BindTopTenFile(PlainExtension());
}

void WaitForKeys(const PString& keys) {
  DoorSession.lastKey = 0;
  DoorSession.lastKey = WaitForAllowedKey(keys, kWaitLimitSeconds, CarrierWatch::kNo);
}

PString DateText() {
  const pc::DosDate date = pc::GetDate();
  return ZeroPad2(IntToText(date.month)) + "-" + ZeroPad2(IntToText(date.day)) + "-" + ZeroPad2(IntToText(date.year % 100));
}

PString ZeroPad2(const PString& text) {
  PString padded = text;
  while (padded.Length() < 2) padded = PString("0") + padded;
  return padded;
}
