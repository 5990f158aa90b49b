#include "game/league.h"

#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"

namespace {

constexpr const char* kLeagueFileName = "league.cfg";
constexpr const char* kJournalName = "finishes";
constexpr uint16_t kBlockSize = 512;
// Room for a folder part of 67 characters and a name, NUL included.
constexpr int kNameBuffer = 96;

constexpr char kTab = '\t';
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kIdSeparator = '-';
constexpr uint32_t kFinishNumberMax = 999999;
constexpr int kFinishNumberDigits = 6;

void FileName(const char* folder, const char* name, char (&out)[kNameBuffer]) {
  (PString(folder) + name).CopyTo(out, sizeof out);
}

// The lines of a file open on a DOS handle: CR LF, LF and CR each end one.
struct HandleLines {
  uint16_t handle = 0;
  uint8_t block[kBlockSize];
  uint16_t pos = 0;
  uint16_t end = 0;
  bool afterReturn = false;
  uint16_t error = 0;
};

// The next line, false at the end of the file or on a read error (reader.error). tooLong: the
// line had more characters than a text holds.
bool NextLine(HandleLines& reader, PString& line, bool& tooLong) {
  line.Clear();
  tooLong = false;
  bool started = false;
  for (;;) {
    if (reader.pos == reader.end) {
      uint16_t done = 0;
      reader.error = pc::DosRead(reader.handle, reader.block, sizeof reader.block, done);
      reader.pos = 0;
      reader.end = reader.error == 0 ? done : 0;
      if (reader.end == 0) return started && reader.error == 0;
    }
    const char c = static_cast<char>(reader.block[reader.pos++]);
    const bool endOfPair = reader.afterReturn && c == kLineFeed;
    reader.afterReturn = c == kCarriageReturn;
    if (endOfPair) continue;
    if (c == kCarriageReturn || c == kLineFeed) return true;
    started = true;
    if (line.Length() == PString::kMax) tooLong = true;
    line.Append(c);
  }
}

PString LineWhy(int number, const char* why) {
  return PString(kLeagueFileName) + ": line " + PString::FromInt(number) + ": " + why;
}

// One reading of the whole file: the league and self lines (wantTag false), or the tag of the
// member whose address is self's (wantTag true). The first line that does not read goes to
// firstError.
uint16_t ReadPass(uint16_t handle, bool wantTag, LeagueMembership& membership, bool& haveLeague, bool& haveSelf,
                  bool& haveTag, PString& firstError) {
  uint32_t position = 0;
  if (uint16_t error = pc::DosSeek(handle, 0, pc::SeekFrom::kStart, position)) return error;
  HandleLines reader;
  reader.handle = handle;
  PString line;
  bool tooLong = false;
  for (int number = 1; NextLine(reader, line, tooLong); ++number) {
    LeagueLine parsed;
    const char* why = tooLong ? "longer than 255 characters" : nullptr;
    if (why == nullptr) ParseLeagueLine(line, parsed, why);
    if (why != nullptr) {
      if (firstError.Empty()) firstError = LineWhy(number, why);
      continue;
    }
    if (!wantTag && parsed.key == LeagueKey::kLeague) {
      if (haveLeague && firstError.Empty()) firstError = LineWhy(number, "a second league line");
      haveLeague = true;
      membership.league = parsed.word;
    } else if (!wantTag && parsed.key == LeagueKey::kSelf) {
      if (haveSelf && firstError.Empty()) firstError = LineWhy(number, "a second self line");
      haveSelf = true;
      membership.self = parsed.address;
    } else if (wantTag && parsed.key == LeagueKey::kMember && parsed.address == membership.self && !haveTag) {
      haveTag = true;
      membership.tag = parsed.word;
    }
  }
  return reader.error;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The running number in a journal line's id, 0 when the line has none.
uint32_t FinishNumber(const PString& line) {
  const int idStart = line.Find(kTab) + 1;
  if (idStart == 0) return 0;
  int at = idStart;
  while (at < line.Length() && line[at] != kTab && line[at] != kIdSeparator) ++at;
  if (line[at] != kIdSeparator) return 0;
  uint32_t number = 0;
  int digits = 0;
  for (++at; IsDigit(line[at]); ++at) {
    if (++digits > kFinishNumberDigits) return 0;
    number = number * 10 + static_cast<uint32_t>(line[at] - '0');
  }
  return line[at] == kTab ? number : 0;
}

PString Digits(uint32_t value, int width) {
  PString text = PString::FromInt(value);
  while (text.Length() < width) text = PString("0") + text;
  return text;
}

uint16_t WriteAll(uint16_t handle, const void* bytes, uint16_t count) {
  uint16_t done = 0;
  if (uint16_t error = pc::DosWrite(handle, bytes, count, done)) return error;
  return done == count ? uint16_t{pc::kDosOk} : uint16_t{pc::kDosDiskFull};
}

// Copies the journal's bytes into the new file; lastLine is its last line with text, ended
// whether its last byte ends a line.
uint16_t CopyJournal(uint16_t from, uint16_t to, PString& lastLine, bool& ended) {
  uint8_t block[kBlockSize];
  PString current;
  ended = true;
  for (;;) {
    uint16_t done = 0;
    if (uint16_t error = pc::DosRead(from, block, sizeof block, done)) return error;
    if (done == 0) break;
    if (uint16_t error = WriteAll(to, block, done)) return error;
    for (uint16_t i = 0; i < done; ++i) {
      const char c = static_cast<char>(block[i]);
      if (c == kCarriageReturn || c == kLineFeed) {
        if (!current.Empty()) lastLine = current;
        current.Clear();
      } else {
        current.Append(c);
      }
    }
    ended = block[done - 1] == kCarriageReturn || block[done - 1] == kLineFeed;
  }
  if (!current.Empty()) lastLine = current;
  return pc::kDosOk;
}

PString JournalLine(const LeagueMembership& membership, uint32_t number, const PString& name,
                    const FinishCounts& counts) {
  const pc::DosDate date = pc::GetDate();
  const pc::TimeOfDay time = pc::GetTime();
  const PString id = Digits(date.year, 4) + Digits(date.month, 2) + Digits(date.day, 2) + Digits(time.hour, 2) +
                     Digits(time.minute, 2) + Digits(time.second, 2) + kIdSeparator + PString::FromInt(number);
  const PString day = Digits(date.year, 4) + "-" + Digits(date.month, 2) + "-" + Digits(date.day, 2);
  PString line = membership.league + kTab + id + kTab + FtnAddressText(membership.self) + kTab + membership.tag +
                 kTab + name.Left(kLeagueNameKeep) + kTab + PString::FromInt(counts.percent) + kTab +
                 PString::FromInt(counts.right) + kTab + PString::FromInt(counts.wrong) + kTab + day;
  return line;
}

}  // namespace

LeagueFileState ReadLeagueMembership(const char* folder, LeagueMembership& membership, PString& why) {
  membership = LeagueMembership();
  why.Clear();
  char name[kNameBuffer];
  FileName(folder, kLeagueFileName, name);
  uint16_t handle = 0;
  uint16_t error = pc::DosOpen(name, pc::kAccessRead | pc::kShareDenyNone, handle);
  if (error == pc::kDosFileNotFound || error == pc::kDosPathNotFound) return LeagueFileState::kAbsent;
  if (error != 0) {
    why = PString(kLeagueFileName) + ": DOS error " + PString::FromInt(error);
    return LeagueFileState::kBroken;
  }
  bool haveLeague = false;
  bool haveSelf = false;
  bool haveTag = false;
  PString firstError;
  error = ReadPass(handle, false, membership, haveLeague, haveSelf, haveTag, firstError);
  if (error == 0 && haveSelf) error = ReadPass(handle, true, membership, haveLeague, haveSelf, haveTag, firstError);
  pc::DosClose(handle);
  if (error != 0) {
    why = PString(kLeagueFileName) + ": DOS error " + PString::FromInt(error);
    return LeagueFileState::kBroken;
  }
  if (haveLeague && haveSelf && haveTag) return LeagueFileState::kMember;
  if (!firstError.Empty())
    why = firstError;
  else if (!haveLeague)
    why = PString(kLeagueFileName) + ": no league line";
  else if (!haveSelf)
    why = PString(kLeagueFileName) + ": no self line";
  else
    why = PString(kLeagueFileName) + ": this BBS (self " + FtnAddressText(membership.self) + ") is no member";
  return LeagueFileState::kBroken;
}

uint16_t AppendFinish(const char* folder, const LeagueMembership& membership, const PString& name,
                      const FinishCounts& counts) {
  char journal[kNameBuffer];
  FileName(folder, kJournalName, journal);
  uint16_t out = 0;
  if (uint16_t error = pc::DosCreateUnnamed(folder, out)) return error;
  PString lastLine;
  bool ended = true;
  uint16_t in = 0;
  uint16_t error = pc::DosOpen(journal, pc::kAccessRead | pc::kShareDenyNone, in);
  if (error == pc::kDosOk) {
    error = CopyJournal(in, out, lastLine, ended);
    pc::DosClose(in);
  } else if (error == pc::kDosFileNotFound) {
    error = pc::kDosOk;
  }
  uint32_t number = FinishNumber(lastLine) + 1;
  if (number > kFinishNumberMax) number = 1;
  PString line = JournalLine(membership, number, name, counts);
  if (!ended) line = PString() + kCarriageReturn + kLineFeed + line;
  line = line + kCarriageReturn + kLineFeed;
  if (error == 0) error = WriteAll(out, line.Data(), static_cast<uint16_t>(line.Length()));
  if (error == 0) error = pc::DosCommit(out);
  if (error == 0) error = pc::DosNameHandle(out, journal);
  pc::DosClose(out);
  return error;
}
