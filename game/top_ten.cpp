#include "game/top_ten.h"

#include "console/input.h"
#include "console/output.h"
#include "door/dropfile.h"
#include "door/timing.h"
#include "game/league.h"
#include "game/question_round.h"
#include "game/top_ten_line.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "platform/dos/textfile.h"
#include "platform/pc/sysop.h"
#include "state/door_session.h"
#include "sharedfile/sharedfile.h"

TopTenTable topTen;

namespace {

using game::IsEntryLine;
using game::kDateLength;
using game::kDefaultEntry;
using game::kEntryLength;
using game::kNameField;
using game::kNameKeep;
using game::kPercentWidth;

constexpr const char* kReviewLine = "             - Top Ten Review -";
constexpr const char* kBusyLine = "  The top ten is busy; your entry waits its turn...";

constexpr int kHeadingLines = 2;
constexpr int32_t kWaitLimitSeconds = 45;

constexpr char kEscape = 27;
constexpr char kEnter = 13;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndOfFileMark = 26;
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
// also when this door is killed while it writes: the lines go to a new file without a name in
// the bulletin's folder, which takes the bulletin's name once it is whole and on the disk.
// Written through the handle that made it and named by that handle, it is the only file the
// bulletin's name can come to, whatever another program does in the folder meanwhile. A
// bulletin that cannot be made (a read-only folder or bulletin, a missing folder), written (a
// full disk) or named ends the door as a fatal I/O failure does, before the caller is told of
// the entry, and leaves the bulletin as it was.
void ReplaceBulletin(const PString& extension, LineWriter writeLines, const char* what) {
  char name[kNameBuffer];
  (DoorSession.displayBase + extension).CopyTo(name, sizeof name);
  char folder[kNameBuffer];
  const int folderLength = FolderLength(name);
  for (int i = 0; i < folderLength; ++i) folder[i] = name[i];
  folder[folderLength] = '\0';
  uint16_t handle = 0;
  uint16_t failure = pc::DosCreateUnnamed(folder, handle);
  if (failure == 0) {
    pc::TextRec& file = DoorSession.topTenFile;
    DoorSession.bulletinExt = extension;
    AssignSharedHandle(file, static_cast<int16_t>(handle));
    lastShareError = 0;
    pc::Rewrite(file);
    NoteResult(failure);
    if (failure == 0) {
      writeLines(file, failure);
      pc::Flush(file);
      NoteResult(failure);
      // The driver reports a short write (a full disk) only there.
      if (failure == 0) failure = lastShareError;
      if (failure == 0) failure = pc::DosCommit(handle);
      if (failure == 0) failure = pc::DosNameHandle(handle, name);
      pc::Close(file);
      NoteResult(failure);
      if (failure == 0) failure = lastShareError;
    } else {
      pc::DosClose(handle);
    }
  }
  if (failure != 0) {
    pc::SetIoResult(failure);
    pc::CheckIo(what);
  }
}

// A reading goes on without the lock when it cannot be had (no bulletin yet, another node
// inside its lock for longer than the platform waits): a bulletin is replaced whole, so a
// reader without the lock still reads one table, the old or the new.
void LockTable(pc::LockKind kind) {
  char name[kNameBuffer];
  (DoorSession.displayBase + PlainExtension()).CopyTo(name, sizeof name);
  uint16_t lock = 0;
  if (pc::DosLockFile(name, kind, lock) == pc::kDosOk) DoorSession.topTenLock = static_cast<int16_t>(lock);
}

// An update writes only under the exclusive lock, and waits for it as long as other nodes hold
// the table: a node that wrote without it would write back a table that lacks the entries
// placed meanwhile. The caller is told once that the table is busy, when the platform's own
// wait has run out. A bulletin removed since the first showing (a sysop who clears the table)
// is made again, empty, as the first showing makes it; never over one that another node made
// meanwhile. A lock that cannot be had at all (a read-only bulletin or disk, a missing folder)
// means a bulletin that cannot be written: the door ends as a failed write ends it, before any
// word of an entry.
void LockForUpdate() {
  char name[kNameBuffer];
  (DoorSession.displayBase + PlainExtension()).CopyTo(name, sizeof name);
  bool told = false;
  bool remade = false;
  for (;;) {
    uint16_t lock = 0;
    uint16_t result = pc::DosLockFile(name, pc::LockKind::kExclusive, lock);
    if (result == pc::kDosOk) {
      DoorSession.topTenLock = static_cast<int16_t>(lock);
      return;
    }
    if (result == pc::kDosFileNotFound && !remade) {
      remade = true;
      uint16_t handle = 0;
      result = pc::DosCreateNew(name, 0, handle);
      if (result == pc::kDosOk) pc::DosClose(handle);
      if (result == pc::kDosOk || result == pc::kDosFileExists) continue;
    }
    if (result != pc::kDosLockViolation) {
      pc::SetIoResult(result);
      pc::CheckIo("writing the top-ten bulletin");
    }
    if (!told && CarrierCheck()) {
      PutColouredLine(kBusyLine, kClassNote, false);
      told = true;
    }
  }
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

// The plain bulletin a block at a time, through its text file's driver, with line rules of its
// own: the text layer's (a line ends at CR alone, the file at the first end-of-file mark) would
// read a bulletin saved with LF line ends as one line, and lose every entry after a stray
// end-of-file mark.
struct BulletinReader {
  uint8_t block[pc::kTextBufferSize];
  uint16_t pos = 0;
  uint16_t end = 0;
  bool afterReturn = false;
};

// The next line, as any editor may have left it: CR LF, LF and CR each end a line, and so does
// an end-of-file mark, past which the lines go on. A line keeps one character more than an
// entry has, enough to tell that it is none. False at the end of the file, no line left.
bool ReadBulletinLine(pc::TextRec& file, BulletinReader& reader, PString& line) {
  line.Clear();
  bool started = false;
  for (;;) {
    if (reader.pos == reader.end) {
      reader.end = pc::ReadBytes(file, reader.block, sizeof reader.block);
      pc::CheckIo("reading the top-ten bulletin");
      reader.pos = 0;
      if (reader.end == 0) return started;
    }
    const char c = static_cast<char>(reader.block[reader.pos++]);
    const bool endOfPair = reader.afterReturn && c == kLineFeed;
    reader.afterReturn = c == kCarriageReturn;
    if (endOfPair) continue;
    if (c == kCarriageReturn || c == kLineFeed || c == kEndOfFileMark) return true;
    started = true;
    if (line.Length() <= kEntryLength) line.Append(c);
  }
}

// Reads the entry lines of the plain bulletin, opened for input, and closes it: past the two
// heading lines, whatever they hold, the first ten lines that are entries fill the table from
// its first slot, and every other line is left out. Slots the file does not fill keep what
// they held.
void ReadEntries(pc::TextRec& file) {
  BulletinReader reader;
  PString line;
  for (int heading = 0; heading < kHeadingLines && ReadBulletinLine(file, reader, line); ++heading) {
  }
  int slot = 0;
  while (slot < kEntries && ReadBulletinLine(file, reader, line))
    if (IsEntryLine(line)) topTen.lines[slot++] = line;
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
// caller holds the exclusive lock.
void ReloadTable() {
  pc::TextRec& file = DoorSession.topTenFile;
  pc::Reset(file);
  if (pc::IOResult() != 0) return;
  SetDefaultEntries();
  ReadEntries(file);
  SetKeysFromLines();
}

// The folder part of the display base, where the bulletins lie, and the league's files beside
// them.
void BulletinFolder(char (&folder)[kNameBuffer]) {
  DoorSession.displayBase.CopyTo(folder, sizeof folder);
  folder[FolderLength(folder)] = '\0';
}

// A finish of the round goes into the league's journal, when the home takes part in a league,
// whether or not it enters the home's own table. The caller holds the table's exclusive lock,
// under which vorlex-league also reads and trims the journal. A journal that cannot be read or
// written costs the caller nothing here: the sysop is told, and the visit goes on.
void JournalFinish(uint8_t percent) {
  if (DoorSession.rightCount + DoorSession.wrongCount < kAnswersForLeague) return;
  char folder[kNameBuffer];
  BulletinFolder(folder);
  LeagueMembership membership;
  PString why;
  const LeagueFileState state = ReadLeagueMembership(folder, membership, why);
  if (state == LeagueFileState::kAbsent) return;
  if (state == LeagueFileState::kMember) {
    const FinishCounts counts{percent, DoorSession.rightCount, DoorSession.wrongCount};
    const PString name = PrintableName(DoorSession.callerName.Left(kLeagueNameKeep));
    const uint16_t error = AppendFinish(folder, membership, name, counts);
    if (error == 0) return;
    why = PString("the league's journal (finishes): DOS error ") + PString::FromInt(error);
    if (const char* text = pc::ErrorText(error)) why = why + " (" + text + ")";
  }
  pc::SysopMessage((PString("Vorlex: ") + why + "; this finish is not in the league's journal").View());
}

bool PlainText(const PString& line) { return PrintableName(line) == line; }

// The league's table, LEAGUE.BBS beside the bulletins (vorlex-league writes it in the top ten's
// layout), read with the plain bulletin's line rules: its heading lines where they are plain
// text of an entry's width at most, then its first ten entry lines. It is opened for reading
// alone, since the door never writes it (the mailer's user may own it). A home without one
// shows nothing, so that the visit goes on as it would without a league.
void ShowLeagueTable() {
  char name[kNameBuffer];
  BulletinFolder(name);
  (PString(name) + "LEAGUE.BBS").CopyTo(name, sizeof name);
  uint16_t handle = 0;
  if (pc::DosOpen(name, pc::kAccessRead | pc::kShareDenyNone, handle) != pc::kDosOk) return;
  pc::TextRec& file = DoorSession.topTenFile;
  AssignSharedHandle(file, static_cast<int16_t>(handle));
  pc::Reset(file);
  pc::CheckIo("reading the league's bulletin");
  PString headings[kHeadingLines];
  int headingCount = 0;
  PString entries[kEntries];
  int entryCount = 0;
  BulletinReader reader;
  PString line;
  for (int heading = 0; heading < kHeadingLines && ReadBulletinLine(file, reader, line); ++heading)
    if (line.Length() <= kEntryLength && PlainText(line)) headings[headingCount++] = line;
  while (entryCount < kEntries && ReadBulletinLine(file, reader, line))
    if (IsEntryLine(line)) entries[entryCount++] = line;
  pc::Close(file);
  pc::CheckIo("closing the league's bulletin");
  BindTopTenFile(PlainExtension());

  PutNewLine();
  for (int i = 0; i < headingCount; ++i) PutColouredLine(headings[i], kClassTable, false);
  for (int i = 0; i < entryCount; ++i) PutColouredLine(entries[i], kClassTable, false);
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
    ShowLeagueTable();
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

// A caller who drops while the update waits for the table keeps the entry: the door places it
// first and ends after, as a lost carrier ends it. The sysop's SIGTERM still ends the door at
// once, entry or not, since the wait has no end of its own.
void RecordTopTenEntry() {
  const int32_t total = static_cast<int32_t>(DoorSession.rightCount) + DoorSession.wrongCount;
  if (total <= 0) return;
  const uint8_t percent = static_cast<uint8_t>(static_cast<int32_t>(DoorSession.rightCount) * 100 / total);
  HoldCarrierLoss();
  LockForUpdate();
  // Nothing is written to the caller inside the lock: output can wait on the line for seconds.
  ReloadTable();
  const bool beats = BeatsAnEntry(percent);
  if (beats) {
    // The sort keeps a new entry below the entries of its score that were there first.
    uint8_t place = 1;
    for (int i = 0; i < kEntries - 1; ++i)
      if (topTen.keys[i] >= percent) ++place;
    DoorSession.topTenPlace = place;
    topTen.lines[kEntries - 1] = EntryLine(percent);
    topTen.keys[kEntries - 1] = percent;
    WriteBulletins();
  }
  JournalFinish(percent);
  ReleaseTopTenLock();
  EndCarrierHold();
  if (!beats) {
    ShowTopTen(false);
    return;
  }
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
  ReplaceBulletin(PlainExtension(), PlainLines, "writing the top-ten bulletin");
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
