// A plain top-ten bulletin of any bytes, as another node, the BBS or a sysop's editor may have
// left it, read by the door as a visit does: shown before the round, then reloaded when the
// caller's 15 of 20 is placed. The table holds the bulletin's sound entry lines (any line end,
// past end-of-file marks, the first ten lines laid out as the door writes an entry), a reading
// leaves the bulletin as it was, a table the caller does not enter leaves it so too, and one
// the caller enters is written sorted, with the colour bulletin beside it, and reads back as
// the same table. No lock, handle or temporary file stays behind.

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/output.h"
#include "platform/dos/dos.h"
#include "game/top_ten.h"
#include "serial/serial.h"
#include "state/door_session.h"
#include "sharedfile/sharedfile.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr const char* kPlainName = "SFVORLEX.TOP";
constexpr const char* kColourName = "SFVORLEX.CLR";
constexpr const char* kDosBase = "F:\\SFVORLEX";
constexpr const char* kDosPlain = "F:\\SFVORLEX.TOP";
constexpr const char* kTitle = ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<";
constexpr const char* kReview = "             - Top Ten Review -";
constexpr const char* kDefaultEntry = "  0% .................YOUR NAME COULD BE HERE";
constexpr const char* kCallerEntry = " 75% ....................ANN MILLER..06-15-91";
constexpr uint8_t kCallerPercent = 75;
constexpr int kEntryCount = 10;
constexpr int kHeadingLines = 2;
constexpr int kKeyLength = 3;
constexpr size_t kEntryLength = 45;
// Far more machine calls than a visit's two showings and one entry make.
constexpr int64_t kServeLimit = 5'000'000;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;

struct Table {
  std::string lines[kEntryCount];
  uint8_t keys[kEntryCount] = {};
};

// The bulletin's lines: CR LF, LF, CR and the end-of-file mark each end one.
std::vector<std::string> SplitAnyLineEnd(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == kCarriageReturn || c == kLineFeed || c == kEndOfFileMark) {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == kCarriageReturn && i + 1 < bytes.size() && bytes[i + 1] == kLineFeed) ++i;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

bool Digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An entry line as EntryLine writes one, or the default line.
bool SoundEntry(const std::string& line) {
  if (line == kDefaultEntry) return true;
  if (line.size() != kEntryLength) return false;
  const std::string percent = line.substr(0, kKeyLength);
  const size_t firstDigit = percent.find_first_not_of(' ');
  if (firstDigit == std::string::npos || !Digits(percent.substr(firstDigit))) return false;
  if (percent[firstDigit] == '0' && firstDigit != kKeyLength - 1) return false;
  if (std::stoi(percent.substr(firstDigit)) > 100 || line.substr(3, 2) != "% ") return false;
  if (line.substr(5, 5) != ".....") return false;
  for (unsigned char c : line.substr(5, 30))
    if (c < 32 || c == 127) return false;
  if (line.substr(35, 2) != ".." || line[39] != '-' || line[42] != '-') return false;
  const std::string month = line.substr(37, 2), day = line.substr(40, 2), year = line.substr(43, 2);
  return Digits(month) && Digits(day) && Digits(year) && std::stoi(month) >= 1 && std::stoi(month) <= 12 &&
         std::stoi(day) >= 1 && std::stoi(day) <= 31;
}

// Past the two heading lines, the first ten sound entries; the default line where they end.
Table ReadBulletin(std::string_view bytes) {
  const std::vector<std::string> lines = SplitAnyLineEnd(bytes);
  Table table;
  for (int i = 0; i < kEntryCount; ++i) table.lines[i] = kDefaultEntry;
  int filled = 0;
  for (size_t i = kHeadingLines; i < lines.size() && filled < kEntryCount; ++i)
    if (SoundEntry(lines[i])) table.lines[filled++] = lines[i];
  for (int i = 0; i < kEntryCount; ++i) table.keys[i] = static_cast<uint8_t>(std::stoi(table.lines[i].substr(0, kKeyLength)));
  return table;
}

// The caller's entry in the last place, then the table sorted by key, highest first, equal
// keys in the order they had.
Table WithCallerEntry(const Table& before) {
  struct Entry {
    std::string line;
    uint8_t key;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < kEntryCount; ++i) entries.push_back({before.lines[i], before.keys[i]});
  entries.back() = {kCallerEntry, kCallerPercent};
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key > b.key; });
  Table after;
  for (int i = 0; i < kEntryCount; ++i) {
    after.lines[i] = entries[i].line;
    after.keys[i] = entries[i].key;
  }
  return after;
}

std::string PlainBulletin(const Table& table) {
  std::string text = std::string(kTitle) + "\r\n" + kReview + "\r\n";
  for (const std::string& line : table.lines) text += line + "\r\n";
  return text;
}

void CheckColourBulletin(const std::string& colour, const std::string& plain) {
  static const std::regex kLine("\x1b\\[3[1-7];40;1m([^\r]*)\x1b\\[0;40m\r\n");
  std::string unwrapped;
  auto at = colour.cbegin();
  std::smatch match;
  while (at != colour.cend()) {
    FUZZ_CHECK(std::regex_search(at, colour.cend(), match, kLine,
                                 std::regex_constants::match_continuous));
    unwrapped += match[1].str() + "\r\n";
    at = match[0].second;
  }
  FUZZ_CHECK(unwrapped == plain);
}

bool SameTable(const Table& expected) {
  for (int i = 0; i < kEntryCount; ++i)
    if (topTen.lines[i].View() != expected.lines[i] || topTen.keys[i] != expected.keys[i]) return false;
  return true;
}

std::set<std::string> ScratchEntries() {
  std::set<std::string> names;
  DIR* folder = opendir(fuzz::ScratchFile("").c_str());
  FUZZ_CHECK(folder != nullptr);
  while (const struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(folder);
  return names;
}

// A visit's step that must end normally: no halt, no runaway wait, the lock let go.
template <typename Step>
void Visit(Step step) {
  try {
    step();
  } catch (const test::Halted&) {
    FUZZ_CHECK(false);
  } catch (const test::Runaway&) {
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(DoorSession.topTenLock == -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeScratchDrive();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bulletin(reinterpret_cast<const char*>(data), size);
  const std::string plainPath = fuzz::ScratchFile(kPlainName);
  const std::string colourPath = fuzz::ScratchFile(kColourName);
  std::remove(colourPath.c_str());
  fuzz::WriteFile(plainPath, bulletin.data(), bulletin.size());

  test::ScriptedMachine machine;
  machine.headless = true;
  machine.serveLimit = kServeLimit;
  machine.date = {1991, 6, 15, 6};
  machine.SetTime(12, 0, 0);
  // Each prompt is answered with Enter; a wait that found nothing moves the clock on.
  machine.idleStepMs = 1000;
  machine.onIdle = [](test::ScriptedMachine& m) {
    if (m.KeysLeft() == 0) m.Type("\r");
  };
  ResetDoorSession();
  SerialResetState();
  stopOutput = false;
  pc::SetRandSeed(1);
  DoorSession.titleLine = kTitle;
  DoorSession.displayBase = kDosBase;
  DoorSession.bulletinExt = ".TOP";
  DoorSession.localMode = true;
  DoorSession.callerName = "Ann Miller";
  AssignShared(DoorSession.topTenFile, kDosPlain);

  const Table read = ReadBulletin(bulletin);
  Visit([] { ShowTopTen(false); });
  FUZZ_CHECK(SameTable(read));
  FUZZ_CHECK(test::ReadFile(plainPath) == bulletin);

  DoorSession.rightCount = 15;
  DoorSession.wrongCount = 5;
  const bool enters = std::any_of(std::begin(read.keys), std::end(read.keys),
                                  [](uint8_t key) { return key < kCallerPercent; });
  Visit([] { RecordTopTenEntry(); });
  const std::string written = test::ReadFile(plainPath);
  if (enters) {
    const Table placed = WithCallerEntry(read);
    FUZZ_CHECK(written == PlainBulletin(placed));
    CheckColourBulletin(test::ReadFile(colourPath), written);
    FUZZ_CHECK(SameTable(placed));
    FUZZ_CHECK(SameTable(ReadBulletin(written)));
    FUZZ_CHECK(ScratchEntries() == (std::set<std::string>{kPlainName, kColourName}));
  } else {
    FUZZ_CHECK(written == bulletin);
    FUZZ_CHECK(SameTable(read));
    FUZZ_CHECK(ScratchEntries() == std::set<std::string>{kPlainName});
  }
  FUZZ_CHECK(!fuzz::CloseLeftoverHandles());
  return 0;
}
