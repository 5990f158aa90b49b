#include "game/top_ten.h"

#include "console/input.h"
#include "console/output.h"
#include "door/dropfile.h"
#include "door/timing.h"
#include "game/question_round.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "platform/dos/textfile.h"
#include "state/door_session.h"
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

// The first failure of a run of text operations on one file.
void NoteResult(uint16_t& failure) {
  const uint16_t code = pc::IOResult();
  if (failure == 0) failure = code;
}

void PlainLines(pc::TextRec& file, uint16_t& failure) {
  pc::WriteLine(file, DoorSession.titleLine);
  NoteResult(failure);
  pc::WriteLine(file, kReviewLine);
  NoteResult(failure);
  for (const PString& line : topTen.lines) {
    pc::WriteLine(file, line);
    NoteResult(failure);
  }
}

void WriteColourLine(pc::TextRec& file, const PString& text, uint16_t& failure) {
  const PString start = PString() + kEscape + "[" +
                        IntToText(kFirstColour + static_cast<int32_t>(pc::Random(kColourCount))) + ";40;1m";
  const PString end = PString() + kEscape + "[0;40m";
  // Written in pieces, so that a long line keeps its reset sequence.
  pc::Write(file, start);
  NoteResult(failure);
  pc::Write(file, text);
  NoteResult(failure);
  pc::WriteLine(file, end);
  NoteResult(failure);
}

void ColourLines(pc::TextRec& file, uint16_t& failure) {
  WriteColourLine(file, DoorSession.titleLine, failure);
  WriteColourLine(file, kReviewLine, failure);
  for (const PString& line : topTen.lines) WriteColourLine(file, line, failure);
}

using LineWriter = void (*)(pc::TextRec& file, uint16_t& failure);

// The folder part of a DOS name with its separator or drive colon: "DISPLAY\DORBUL1.BBS"
// gives "DISPLAY\", a bare name gives nothing.
int FolderLength(const char* name) {
  int length = 0;
  for (int i = 0; name[i] != '\0'; ++i)
    if (pc::EndsDosFolder(name[i])) length = i + 1;
  return length;
}

// A reader (another node, the BBS) opens the old bulletin or the new one, never part of one,
// also when this door is killed while it writes: the lines go to a new file beside the
// bulletin, which takes the bulletin's name once it is whole and on the disk. False when the
// new file cannot be made or cannot take the name (a read-only bulletin); the bulletin stays as
// it was. A failed write (a full disk) ends the door as a fatal I/O failure does, the bulletin
// as it was.
bool ReplaceBulletin(const PString& extension, LineWriter writeLines, const char* what) {
  char name[kNameBuffer];
  (DoorSession.displayBase + extension).CopyTo(name, sizeof name);
  char temp[kNameBuffer];
  const int folder = FolderLength(name);
  for (int i = 0; i < folder; ++i) temp[i] = name[i];
  temp[folder] = '\0';
  uint16_t handle = 0;
  if (pc::DosCreateTemp(temp, sizeof temp, 0, handle) != pc::kDosOk) return false;
  pc::DosClose(handle);

  pc::TextRec& file = DoorSession.topTenFile;
  DoorSession.bulletinExt = extension;
  AssignShared(file, temp);
  pc::Rewrite(file);
  if (pc::IOResult() != 0) {
    pc::DosDelete(temp);
    return false;
  }
  lastShareError = 0;
  uint16_t failure = 0;
  writeLines(file, failure);
  pc::Flush(file);
  NoteResult(failure);
  if (failure == 0) failure = pc::DosCommit(static_cast<uint16_t>(file.handle));
  pc::Close(file);
  NoteResult(failure);
  // The driver reports a short write (a full disk) and a failed close only there.
  if (failure == 0) failure = lastShareError;
  if (failure != 0) {
    pc::DosDelete(temp);
    pc::SetIoResult(failure);
    pc::CheckIo(what);
  }
  if (pc::DosRename(temp, name) != pc::kDosOk) {
    pc::DosDelete(temp);
    return false;
  }
  return true;
}

// A lock that cannot be had (no bulletin yet, another node inside its lock for longer than the
// platform waits) leaves the door to go on without it rather than hang.
void LockTable(pc::LockKind kind) {
  char name[kNameBuffer];
  (DoorSession.displayBase + PlainExtension()).CopyTo(name, sizeof name);
  uint16_t lock = 0;
  if (pc::DosLockFile(name, kind, lock) == pc::kDosOk) DoorSession.topTenLock = static_cast<int16_t>(lock);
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

bool ReadOrCreateTable() {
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

// Reads under a shared lock, so that a node's update is never read half done. False when the
// plain bulletin can be neither read nor created.
bool LoadTable() {
  LockTable(pc::LockKind::kShared);
  const bool loaded = ReadOrCreateTable();
  ReleaseTopTenLock();
  return loaded;
}

// Other nodes of the door share the bulletin: the entries they wrote since this visit's first
// showing are read again before a new entry is placed, so that writing the table back keeps
// them. A bulletin that cannot be read now leaves the table as the visit first read it. The
// caller holds the exclusive lock, when it could be had.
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
  if (!update) SetDefaultEntries();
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
  // Nothing is written to the caller inside the lock: output can wait on the line for seconds.
  LockTable(pc::LockKind::kExclusive);
  ReloadTable();
  if (!BeatsAnEntry(percent)) {
    ReleaseTopTenLock();
    ShowTopTen(false);
    return;
  }
  topTen.lines[kEntries - 1] = EntryLine(percent);
  topTen.keys[kEntries - 1] = percent;
  WriteBulletins();
  ReleaseTopTenLock();
  PutColouredLine("CONGRATULATIONS... You have entered the TOP TEN WINNERS!", kClassNote, true);
  ShowTopTen(true);
}

bool BeatsAnEntry(uint8_t percent) {
  for (uint8_t key : topTen.keys)
    if (key < percent) return true;
  return false;
}

void WriteBulletins() {
  SortTable();
  if (ReplaceBulletin(PlainExtension(), PlainLines, "writing the top-ten bulletin"))
    ReplaceBulletin(".CLR", ColourLines, "writing the colour bulletin");
  BindTopTenFile(PlainExtension());
}

void ReleaseTopTenLock() {
  if (DoorSession.topTenLock < 0) return;
  pc::DosUnlockFile(static_cast<uint16_t>(DoorSession.topTenLock));
  DoorSession.topTenLock = -1;
}

void WaitForKeys(const PString& keys) {
  DoorSession.lastKey = 0;
  DoorSession.lastKey = WaitForAllowedKey(keys, kWaitLimitSeconds);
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
