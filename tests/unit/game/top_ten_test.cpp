#include "game/top_ten.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "door/timing.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "sharedfile/sharedfile.h"
#include "tests/support/lock_holder.h"
#include "tests/unit/door/node_folder.h"

namespace {

using doortest::NodeTest;

constexpr const char* kTitle = ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<";
constexpr const char* kReview = "             - Top Ten Review -";
constexpr const char* kDefault = "  0% .................YOUR NAME COULD BE HERE";
constexpr const char* kAnsiPrompt = "     Do you want ANSI/GRAPHICS? [y/n]";
constexpr const char* kEnterPrompt = "     Press your ENTER key to continue";
constexpr const char* kCongratulations = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Bulletin(const std::vector<std::string>& entries) {
  std::vector<std::string> lines = {kTitle, kReview};
  lines.insert(lines.end(), entries.begin(), entries.end());
  return Lines(lines);
}

// An entry line as the door writes one: the percentage in three columns, "% ", the name
// right-aligned in 30 columns of dots, "..", the date.
std::string Entry(int percent, const std::string& name, const std::string& date = "06-15-91") {
  const std::string number = std::to_string(percent);
  return std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "% " +
         std::string(30 - std::min<size_t>(30, name.size()), '.') + name + ".." + date;
}

// Reads one byte from a child's pipe, giving up after ms: a child that never reports fails the
// test instead of hanging it.
bool ReadByteWithin(int fd, char& byte, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, &byte, 1) == 1;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class TopTenTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    DoorSession.titleLine = kTitle;
    DoorSession.displayBase = "SFVORLEX";
    DoorSession.bulletinExt = ".TOP";
    DoorSession.localMode = true;
    DoorSession.callerName = "Ann Miller";
    AssignShared(DoorSession.topTenFile, "SFVORLEX.TOP");
    machine.date.year = 1991;
    machine.date.month = 6;
    machine.date.day = 15;
    machine.SetTime(12, 0, 0);
    machine.onIdle = [this](test::ScriptedMachine& m) { OnIdle(m); };
  }

  // Keys typed when a prompt appears; once they are used up, each look at the keyboard moves
  // the clock one second.
  std::map<std::string, std::string> answers;
  std::vector<std::string> promptsSeen;
  std::vector<int32_t> waits;  // seconds each prompt waited

  void OnIdle(test::ScriptedMachine& m) {
    const std::string row = CursorRowText();
    const bool atPrompt = row == kAnsiPrompt || row == kEnterPrompt;
    if (!atPrompt) {
      current.clear();
      return;
    }
    if (current != row) {
      current = row;
      promptsSeen.push_back(row);
      promptStart = SecondsSinceMidnight();
      waits.push_back(0);
      m.Type(answers[row]);
      return;
    }
    if (m.KeysLeft() == 0) {
      waits.back() = ElapsedSeconds(promptStart);
      m.AdvanceSeconds(1);
    }
  }

  void FirstShowing(const std::string& key = "n") {
    answers[kAnsiPrompt] = key;
    ShowTopTen(false);
  }

  // The first showing, the round's counts, and the entry when it qualifies.
  void PlayAndRecord(int16_t right, int16_t wrong, const std::string& enterKeys = "\r") {
    FirstShowing();
    DoorSession.rightCount = right;
    DoorSession.wrongCount = wrong;
    answers[kEnterPrompt] = enterKeys;
    RecordTopTenEntry();
  }

  bool ScreenShows(const std::string& text) const {
    for (const std::string& row : ScreenRows())
      if (row == text) return true;
    return false;
  }

  std::string current;
  int32_t promptStart = 0;
};

TEST_F(TopTenTest, TheFirstRunCreatesAnEmptyBulletinAndShowsTheDefaults) {
  FirstShowing();
  ASSERT_TRUE(Exists("SFVORLEX.TOP"));
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), "");
  std::vector<std::string> expected = {"", kTitle, kReview};
  for (int i = 0; i < 10; ++i) expected.push_back(kDefault);
  expected.insert(expected.end(), {"", "  You must answer at least 20 questions to", "   be eligible to be a top ten winner!", "",
                                   kAnsiPrompt, ""});
  const std::vector<std::string> rows = ScreenRows();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(topTen.lines[i], kDefault);
    EXPECT_EQ(topTen.keys[i], 0);
  }
  EXPECT_EQ(promptsSeen, std::vector<std::string>{kAnsiPrompt});
}

TEST_F(TopTenTest, TheAnsiQuestion) {
  struct Case {
    std::string keys;
    bool before;
    bool after;
    int32_t waited;
  };
  const Case cases[] = {
      {"y", false, true, 0},  {"Y", false, true, 0},   {"n", false, false, 0}, {"n", true, true, 0},
      {"N", true, true, 0},   {"\r", true, true, 0},   {"\r", false, false, 0}, {"", false, false, 46},
      {"", true, true, 46},   {"xzy", false, true, 0}, {"x1", false, false, 46},
  };
  for (const Case& c : cases) {
    pc::ResetScreen();
    promptsSeen.clear();
    waits.clear();
    DoorSession.ansiEnabled = c.before;
    FirstShowing(c.keys);
    EXPECT_EQ(DoorSession.ansiEnabled, c.after) << '"' << c.keys << "\" from " << c.before;
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], c.waited) << '"' << c.keys << '"';
  }
}

TEST_F(TopTenTest, TheWaitEndsAfterFortyFiveSecondsEvenAcrossMidnight) {
  struct Case {
    int hour, minute, second;
    int32_t endsAt;
  };
  const Case cases[] = {
      {12, 0, 0, 12 * 3600 + 46},
      {23, 59, 40, 26},
      {23, 59, 59, 45},
  };
  machine.onIdle = nullptr;
  machine.idleStepMs = 1000;
  for (const Case& c : cases) {
    machine.SetTime(c.hour, c.minute, c.second);
    WaitForKeys(PString("\rYN"));
    EXPECT_EQ(DoorSession.lastKey, 0);
    EXPECT_EQ(machine.SecondsNow(), c.endsAt) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(TopTenTest, TheWaitDropsOtherKeysAndWhatWasTypedBefore) {
  machine.onIdle = nullptr;
  machine.idleStepMs = 1000;
  // Typed before the wait: flushed, so the wait runs out.
  machine.Type("\r");
  WaitForKeys(PString("\r"));
  EXPECT_EQ(DoorSession.lastKey, 0);
  EXPECT_EQ(machine.SecondsNow(), 12 * 3600 + 46);

  machine.SetTime(12, 0, 0);
  bool typed = false;
  machine.onIdle = [&typed](test::ScriptedMachine& m) {
    if (!typed && m.SecondsNow() >= 12 * 3600 + 2) {
      m.Type("aYn \r");
      typed = true;
    }
  };
  WaitForKeys(PString("\r"));
  EXPECT_EQ(DoorSession.lastKey, '\r');
  EXPECT_EQ(machine.KeysLeft(), 0u);
  EXPECT_LT(machine.SecondsNow(), 12 * 3600 + 10);
  machine.onIdle = nullptr;
}

TEST_F(TopTenTest, FifteenOfTwentyEntersTheTableFirst) {
  PlayAndRecord(15, 5, "yN x\r");
  const std::string entry = " 75% ....................ANN MILLER..06-15-91";
  std::vector<std::string> plain = {kTitle, kReview, entry};
  for (int i = 0; i < 9; ++i) plain.push_back(kDefault);
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), Lines(plain));
  EXPECT_EQ(topTen.lines[0], entry);
  EXPECT_EQ(topTen.keys[0], 75);
  EXPECT_TRUE(ScreenShows(kCongratulations));
  EXPECT_EQ(promptsSeen, (std::vector<std::string>{kAnsiPrompt, kEnterPrompt}));
  EXPECT_EQ(waits, (std::vector<int32_t>{0, 0}));
  EXPECT_FALSE(DoorSession.ansiEnabled) << "the ENTER wait drops a y";
  EXPECT_TRUE(ScreenShows(entry)) << "the table is shown again after the entry";

  const std::vector<std::string> colour = SplitLines(ReadFile("SFVORLEX.CLR"));
  ASSERT_EQ(colour.size(), plain.size());
  const std::regex form("\x1b\\[(3[1-7]);40;1m(.*)\x1b\\[0;40m");
  for (size_t i = 0; i < colour.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(colour[i], m, form)) << "line " << i + 1;
    EXPECT_EQ(m[2].str(), plain[i]) << "line " << i + 1;
  }
  EXPECT_EQ(ReadFile("SFVORLEX.CLR").substr(ReadFile("SFVORLEX.CLR").size() - 2), "\r\n");
}

TEST_F(TopTenTest, TheEntryLine) {
  struct Case {
    int16_t right, wrong;
    std::string name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {15, 5, "Ann Miller", " 75% ....................ANN MILLER..06-15-91"},
      {333, 0, "Max", "100% ...........................MAX..06-15-91"},
      {1, 19, "zed", "  5% ...........................ZED..06-15-91"},
      {2, 1, "x", " 66% .............................X..06-15-91"},
      {20, 0, "abcdefghijklmnopqrstuvwxyz0123456789ABCD", "100% .....ABCDEFGHIJKLMNOPQRSTUVWXY..06-15-91"},
      {20, 0, "", "100% ................................06-15-91"},
      {20, 0, "Bad\x1b[2J\x07Name\x7f", "100% .................BAD?[2J?NAME?..06-15-91"},
      {20, 0, std::string("Tab\tNul") + '\0', "100% ......................TAB?NUL?..06-15-91"},
      {32767, 32767, "Half", " 50% ..........................HALF..06-15-91"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("SFVORLEX.TOP");
    pc::ResetScreen();
    DoorSession.callerName = PString(c.name.data(), static_cast<int>(c.name.size()));
    PlayAndRecord(c.right, c.wrong);
    EXPECT_EQ(topTen.lines[0], c.line) << c.name;
    EXPECT_EQ(SplitLines(ReadFile("SFVORLEX.TOP")).at(2), c.line) << c.name;
  }
}

TEST_F(TopTenTest, NoPercentageBeatsAKeyOfItsOwnSize) {
  PlayAndRecord(0, 20);
  EXPECT_FALSE(ScreenShows(kCongratulations));
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), "");
  EXPECT_FALSE(Exists("SFVORLEX.CLR"));
  EXPECT_EQ(promptsSeen, (std::vector<std::string>{kAnsiPrompt, kAnsiPrompt}));
}

TEST_F(TopTenTest, BeatsAnEntryNeedsAStrictlySmallerKey) {
  struct Case {
    uint8_t lowest;
    uint8_t percent;
    bool beats;
  };
  const Case cases[] = {{0, 0, false}, {0, 1, true}, {40, 40, false}, {40, 41, true}, {40, 39, false}, {100, 100, false}};
  for (const Case& c : cases) {
    for (int i = 0; i < 10; ++i) topTen.keys[i] = 100;
    topTen.keys[6] = c.lowest;
    EXPECT_EQ(BeatsAnEntry(c.percent), c.beats) << int(c.percent) << " against " << int(c.lowest);
  }
}

TEST_F(TopTenTest, AnEntryAboveTheLowestTakesTheLastSlot) {
  std::vector<std::string> entries;
  const int keys[] = {90, 85, 80, 70, 65, 60, 55, 50, 45, 40};
  for (int key : keys) entries.push_back(Entry(key, "OLD " + std::to_string(key), "01-02-03"));
  const std::string before = Bulletin(entries);

  WriteFile("SFVORLEX.TOP", before);
  PlayAndRecord(8, 12);  // 40%: ties the lowest
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), before);
  EXPECT_FALSE(ScreenShows(kCongratulations));

  PlayAndRecord(41, 59);  // 41%
  std::vector<std::string> after = SplitLines(ReadFile("SFVORLEX.TOP"));
  ASSERT_EQ(after.size(), 12u);
  EXPECT_EQ(after[10], Entry(45, "OLD 45", "01-02-03"));
  EXPECT_EQ(after[11], " 41% ....................ANN MILLER..06-15-91");
  EXPECT_EQ(topTen.keys[9], 41);
}

// Two nodes share the bulletin: what another node wrote after this visit's first showing is
// read again before this visit's entry is placed, so neither entry is lost.
TEST_F(TopTenTest, AnEntryWrittenByAnotherNodeMeanwhileIsKept) {
  FirstShowing();
  WriteFile("SFVORLEX.TOP", Bulletin({Entry(90, "OTHER NODE")}));
  DoorSession.rightCount = 15;
  DoorSession.wrongCount = 5;
  answers[kEnterPrompt] = "\r";
  RecordTopTenEntry();
  const std::vector<std::string> after = SplitLines(ReadFile("SFVORLEX.TOP"));
  ASSERT_EQ(after.size(), 12u);
  EXPECT_EQ(after[2], Entry(90, "OTHER NODE"));
  EXPECT_EQ(after[3], " 75% ....................ANN MILLER..06-15-91");
  EXPECT_EQ(after[4], kDefault);
}

// A bulletin that cannot be read at the update (another program holds it open denying
// everyone) leaves the table the visit read first.
TEST_F(TopTenTest, ABulletinUnreadableAtTheUpdateLeavesTheTableTheVisitRead) {
  WriteFile("SFVORLEX.TOP", Bulletin({}));
  FirstShowing();
  uint16_t holder = 0;
  ASSERT_EQ(pc::DosOpen("SFVORLEX.TOP", pc::kAccessRead | pc::kShareDenyAll, holder), pc::kDosOk);
  WriteFile("SFVORLEX.TOP", Bulletin({Entry(90, "OTHER NODE")}));
  DoorSession.rightCount = 20;
  DoorSession.wrongCount = 0;
  RecordTopTenEntry();
  pc::DosClose(holder);
  EXPECT_EQ(topTen.keys[0], 100);
  EXPECT_EQ(topTen.lines[1], kDefault);
}

// A sysop who removes the bulletin during a visit clears the table: the update makes it again,
// empty, under its lock, and writes the new entry into the default table, not the table the
// visit read before.
TEST_F(TopTenTest, ABulletinRemovedSinceTheFirstShowingIsMadeAgain) {
  WriteFile("SFVORLEX.TOP", Bulletin({Entry(90, "CLEARED"), Entry(60, "CLEARED TOO")}));
  FirstShowing();
  ASSERT_EQ(topTen.keys[0], 90);
  std::filesystem::remove("SFVORLEX.TOP");
  DoorSession.rightCount = 15;
  DoorSession.wrongCount = 5;
  answers[kEnterPrompt] = "\r";
  RecordTopTenEntry();
  std::vector<std::string> table = {" 75% ....................ANN MILLER..06-15-91"};
  table.resize(10, kDefault);
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), Bulletin(table));
  EXPECT_TRUE(ScreenShows(kCongratulations));
  EXPECT_EQ(DoorSession.topTenLock, -1);
}

TEST_F(TopTenTest, TheSortKeepsEqualKeysInTheirOrder) {
  struct Case {
    std::vector<int> keys;
    std::vector<int> order;  // the slots, as the bulletin lists them
  };
  const std::vector<Case> cases = {
      {{50, 75, 75, 90, 0, 75, 10, 0, 0, 75}, {3, 1, 2, 5, 9, 0, 6, 4, 7, 8}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 75}, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {{90, 80, 70, 60, 50, 40, 30, 20, 10, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {{75, 75, 75, 75, 75, 75, 75, 75, 75, 75}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 10; ++i) {
      topTen.keys[i] = static_cast<uint8_t>(c.keys[i]);
      topTen.lines[i] = PString("slot ") + PString::FromInt(i);
    }
    WriteBulletins();
    const std::vector<std::string> lines = SplitLines(ReadFile("SFVORLEX.TOP"));
    ASSERT_EQ(lines.size(), 12u);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(lines[2 + i], "slot " + std::to_string(c.order[i])) << "place " << i + 1;
      EXPECT_EQ(topTen.keys[i], c.keys[c.order[i]]) << "place " << i + 1;
    }
  }
}

// Which lines of a bulletin are entries: those the door writes (EntryLine) and the default
// line. Each line stands alone under the two heading lines; one that is no entry leaves the
// first slot to the default line.
TEST_F(TopTenTest, OnlyLinesAsTheDoorWritesThemAreEntries) {
  const std::string ann = Entry(75, "ANN");
  struct Case {
    std::string line;
    bool entry;
    uint8_t key;
  };
  auto with = [&ann](size_t at, const std::string& part) { return ann.substr(0, at) + part + ann.substr(at + part.size()); };
  const std::vector<Case> cases = {
      {ann, true, 75},
      {kDefault, true, 0},
      {Entry(0, "ZERO"), true, 0},
      {Entry(7, "SEVEN"), true, 7},
      {Entry(100, "MAX"), true, 100},
      {Entry(100, ""), true, 100},
      {Entry(50, "ABCDEFGHIJKLMNOPQRSTUVWXY"), true, 50},
      {Entry(50, "\x8e" "NGSTR\x94" "M"), true, 50},
      {Entry(50, "ann miller, by hand"), true, 50},
      {Entry(50, "...DOTS.FIRST"), true, 50},
      {Entry(101, "TOO MUCH"), false, 0},
      {Entry(999, "ON TOP"), false, 0},
      {Entry(255, "WRAPS"), false, 0},
      {with(0, "075"), false, 0},
      {with(0, "7 5"), false, 0},
      {with(0, " -1"), false, 0},
      {with(0, "  x"), false, 0},
      {with(0, "   "), false, 0},
      {with(3, "%."), false, 0},
      {with(3, " %"), false, 0},
      {Entry(50, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), false, 0},
      {Entry(50, "BELL\a"), false, 0},
      {Entry(50, "\x1b[2J"), false, 0},
      {Entry(50, "DEL\x7f"), false, 0},
      {Entry(50, std::string("NUL") + '\0'), false, 0},
      {Entry(50, "TAB\tTAB"), false, 0},
      {with(36, "X"), false, 0},
      {Entry(50, "X", "13-15-91"), false, 0},
      {Entry(50, "X", "00-15-91"), false, 0},
      {Entry(50, "X", "06-32-91"), false, 0},
      {Entry(50, "X", "06-00-91"), false, 0},
      {Entry(50, "X", "06/15/91"), false, 0},
      {Entry(50, "X", "06-15-9X"), false, 0},
      {ann.substr(0, 44), false, 0},
      {ann + " ", false, 0},
      {" " + ann, false, 0},
      {"  0% .................your name could be here", false, 0},
      {"\x1b[2J", false, 0},
      {"", false, 0},
      {std::string(300, '9'), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    std::string bulletin = std::string(kTitle) + "\r\n" + kReview + "\r\n" + c.line + "\r\n";
    WriteFile("SFVORLEX.TOP", bulletin);
    FirstShowing();
    EXPECT_EQ(topTen.lines[0].View(), c.entry ? c.line : kDefault);
    EXPECT_EQ(topTen.keys[0], c.key);
  }
}

// A bulletin a sysop edited by hand: saved with other line ends (any Linux editor, sed -i), an
// end-of-file mark left in it, a torn last line, bytes a terminal acts on, a percentage the
// door never writes. The table holds its sound entries in their order, the default line in the
// slots they leave, and the next finish (the caller's 75%) writes a clean table of them with
// the new entry, sorted.
TEST_F(TopTenTest, AHandEditedBulletinGivesTheTableOfItsSoundEntries) {
  const std::string a = Entry(90, "ALPHA"), b = Entry(80, "BRAVO"), c = Entry(60, "CHARLIE"), d = Entry(40, "DELTA");
  const std::string ann = " 75% ....................ANN MILLER..06-15-91";
  const std::string head = std::string(kTitle) + "\r\n" + kReview + "\r\n";
  auto joined = [](const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
  };
  // Twelve good lines: the two past the tenth are left out, higher as they are.
  std::vector<std::string> twelve;
  for (int percent : {90, 85, 80, 70, 65, 60, 55, 50, 45, 40, 95, 99})
    twelve.push_back(Entry(percent, "GOOD " + std::to_string(percent)));
  const std::vector<std::string> firstTen(twelve.begin(), twelve.begin() + 10);
  std::vector<std::string> twelveAfter(twelve.begin(), twelve.begin() + 9);
  twelveAfter.insert(twelveAfter.begin() + 3, ann);

  struct Case {
    const char* what;
    std::string bulletin;
    std::vector<std::string> shown;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"CR LF, as the door writes it", head + joined({a, b, c, d}, "\r\n"), {a, b, c, d}, {a, b, ann, c, d}},
      {"LF line ends", joined({kTitle, kReview, a, b, c, d}, "\n"), {a, b, c, d}, {a, b, ann, c, d}},
      {"CR line ends", joined({kTitle, kReview, a, b, c, d}, "\r"), {a, b, c, d}, {a, b, ann, c, d}},
      {"line ends of every kind, none after the last", std::string(kTitle) + "\n" + kReview + "\r" + a + "\r\n" + b + "\n\n" + c + "\r\r" + d,
       {a, b, c, d}, {a, b, ann, c, d}},
      {"an end-of-file mark between two entries", head + a + "\r\n" + b + "\r\n\x1a" + c + "\r\n" + d + "\r\n",
       {a, b, c, d}, {a, b, ann, c, d}},
      {"an end-of-file mark after the last line", head + joined({a, b, c, d}, "\r\n") + "\x1a", {a, b, c, d}, {a, b, ann, c, d}},
      {"an end-of-file mark for the last line end", head + joined({a, b, c}, "\r\n") + d + "\x1a", {a, b, c, d}, {a, b, ann, c, d}},
      {"an end-of-file mark inside an entry", head + joined({a, b}, "\r\n") + c.substr(0, 9) + "\x1a" + c.substr(9) + "\r\n" + d + "\r\n",
       {a, b, d}, {a, b, ann, d}},
      {"a torn last line", head + joined({a, b, c}, "\r\n") + d.substr(0, 20), {a, b, c}, {a, b, ann, c}},
      {"control bytes", head + joined({a, Entry(85, "BE\aLL"), b, Entry(70, "NUL\x01"), c}, "\r\n"), {a, b, c}, {a, b, ann, c}},
      {"screen sequences", head + joined({"\x1b[2J", a, Entry(85, "\x1b[2JX"), b}, "\r\n"), {a, b}, {a, b, ann}},
      {"999% on top", head + joined({Entry(999, "FOREVER"), a, b}, "\r\n"), {a, b}, {a, b, ann}},
      {"101%", head + joined({Entry(101, "TOO MUCH"), a, b}, "\r\n"), {a, b}, {a, b, ann}},
      {"an entry of the wrong layout", head + joined({a, " 85% .......TOO FEW DOTS..06-15-91", " 85% SOMEONE", b}, "\r\n"),
       {a, b}, {a, b, ann}},
      {"more than ten good lines", head + joined(twelve, "\r\n"), firstTen, twelveAfter},
      {"the default line among the entries", head + joined({kDefault, a, kDefault, b}, "\r\n"), {kDefault, a, kDefault, b},
       {a, b, ann, kDefault, kDefault}},
      {"an empty file", "", {}, {ann}},
      {"headings alone, LF", std::string(kTitle) + "\n" + kReview + "\n", {}, {ann}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove("SFVORLEX.CLR");
    pc::ResetScreen();
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", k.bulletin));
    FirstShowing();
    std::vector<std::string> shown = k.shown;
    shown.resize(10, kDefault);
    const std::vector<std::string> rows = ScreenRows();
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(topTen.lines[i].View(), shown[i]) << "slot " << i + 1;
      EXPECT_EQ(rows[3 + i], shown[i]) << "row " << 4 + i;
    }
    EXPECT_EQ(ReadFile("SFVORLEX.TOP"), k.bulletin) << "a showing leaves the bulletin as it was";

    DoorSession.rightCount = 15;
    DoorSession.wrongCount = 5;
    answers[kEnterPrompt] = "\r";
    RecordTopTenEntry();
    std::vector<std::string> after = k.after;
    after.resize(10, kDefault);
    EXPECT_EQ(ReadFile("SFVORLEX.TOP"), Bulletin(after));
  }
}

TEST_F(TopTenTest, ABulletinThatCanBeNeitherReadNorCreatedShowsNothing) {
  WriteFile("SFVORLEX.TOP", Bulletin({" 90% LOCKED"}));
  MakeReadOnly("SFVORLEX.TOP");
  ShowTopTen(false);
  for (const std::string& row : ScreenRows()) EXPECT_EQ(row, "");
  EXPECT_TRUE(promptsSeen.empty());
  EXPECT_EQ(machine.SecondsNow(), 12 * 3600);
}

TEST_F(TopTenTest, ADisplayPathWritesTheBbsAndClrFilesThere) {
  std::filesystem::create_directory("display");
  WriteFile("display/dorbul1.bbs", "old\r\n");
  DoorSession.displayPathGiven = true;
  DoorSession.displayBase = "DISPLAY/DORBUL1";
  for (int i = 0; i < 10; ++i) {
    topTen.lines[i] = kDefault;
    topTen.keys[i] = 0;
  }
  WriteBulletins();
  EXPECT_EQ(SplitLines(ReadFile("display/dorbul1.bbs")).size(), 12u);
  int clrFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator("display")) {
    const std::string name = entry.path().filename().string();
    if (name == "DORBUL1.CLR" || name == "dorbul1.clr") ++clrFiles;
    EXPECT_TRUE(name == "dorbul1.bbs" || name == "DORBUL1.CLR") << name;
  }
  EXPECT_EQ(clrFiles, 1);
  EXPECT_FALSE(Exists("SFVORLEX.TOP"));
  EXPECT_STREQ(DoorSession.topTenFile.name, "DISPLAY/DORBUL1.BBS");
  EXPECT_EQ(DoorSession.bulletinExt, ".BBS");
}

TEST_F(TopTenTest, ColourNumbersAreDrawnForEveryLine) {
  std::set<int> seen;
  const std::regex form("\x1b\\[(\\d+);40;1m.*\x1b\\[0;40m");
  for (int pass = 0; pass < 10; ++pass) {
    for (int i = 0; i < 10; ++i) {
      topTen.lines[i] = kDefault;
      topTen.keys[i] = 0;
    }
    WriteBulletins();
    for (const std::string& line : SplitLines(ReadFile("SFVORLEX.CLR"))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, form)) << line;
      const int colour = std::stoi(m[1].str());
      EXPECT_GE(colour, 31);
      EXPECT_LE(colour, 37);
      seen.insert(colour);
    }
  }
  EXPECT_EQ(seen.size(), 7u) << "120 lines draw every colour from 31 to 37";
}

TEST_F(TopTenTest, ALongLineKeepsItsResetSequenceInTheColourBulletin) {
  for (int i = 0; i < 10; ++i) {
    topTen.lines[i] = PString::Repeat('L', 250);
    topTen.keys[i] = 0;
  }
  WriteBulletins();
  const std::vector<std::string> lines = SplitLines(ReadFile("SFVORLEX.CLR"));
  ASSERT_EQ(lines.size(), 12u);
  const std::regex form("\x1b\\[3[1-7];40;1mL{250}\x1b\\[0;40m");
  EXPECT_TRUE(std::regex_match(lines[5], form));
}

TEST_F(TopTenTest, AStopKeyHoldsTheTableButNotTheQuestion) {
  stopOutput = true;
  FirstShowing("y");
  EXPECT_EQ(ScreenRows()[0], kAnsiPrompt);
  EXPECT_TRUE(DoorSession.ansiEnabled);
}

// Another node of the door, in a process of its own forked from the test: the door's state as
// the test set it up, and a scripted machine of its own on which every prompt is answered with
// ENTER at once. A node that waits for another process waits on the real clock: with realPause
// set, each of the machine's pauses lasts as long as it says.
class NodeMachine : public doortest::WatchedMachine {
 public:
  NodeMachine() {
    date.year = 1991;
    date.month = 6;
    date.day = 15;
    SetTime(12, 0, 0);
    onIdle = [](test::ScriptedMachine& m) {
      if (m.KeysLeft() == 0) m.Type("\r");
    };
  }

  bool realPause = false;
  std::function<void()> onDelay;  // before each pause

  void Delay(uint32_t milliseconds) override {
    if (onDelay) onDelay();
    if (realPause) {
      struct timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
      while (nanosleep(&pause, &pause) != 0) {
      }
    }
    ScriptedMachine::Delay(milliseconds);
  }
};

struct NodeHooks {
  std::function<void(NodeMachine&)> atStart;
  std::function<void(NodeMachine&, int code)> atEnd;
};

constexpr int kNodeBroke = 99;  // the child's exit code when the door threw something else

// Records the entry of a player with these counts in a child process; the child's exit code is
// 0, or the code the door halted with.
pid_t StartNode(const char* name, int16_t right, int16_t wrong, const NodeHooks& hooks = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  NodeMachine node;
  if (hooks.atStart) hooks.atStart(node);
  DoorSession.callerName = name;
  DoorSession.rightCount = right;
  DoorSession.wrongCount = wrong;
  int code = kNodeBroke;
  try {
    RecordTopTenEntry();
    code = 0;
  } catch (const test::Halted& halted) {
    code = halted.code;
  } catch (...) {
  }
  if (hooks.atEnd) hooks.atEnd(node, code);
  _exit(code);
}

// The exit code, or 128 and the signal that ended the child.
int WaitNode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every line has the colour form, around the plain bulletin's line of the same place.
bool ColourFormOf(const std::string& colour, const std::string& plain) {
  const std::vector<std::string> colourLines = SplitLines(colour);
  const std::vector<std::string> plainLines = SplitLines(plain);
  if (colourLines.size() != plainLines.size() || colour.size() < 2 || colour.substr(colour.size() - 2) != "\r\n")
    return false;
  const std::regex form("\x1b\\[3[1-7];40;1m(.*)\x1b\\[0;40m");
  for (size_t i = 0; i < colourLines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(colourLines[i], m, form) || m[1].str() != plainLines[i]) return false;
  }
  return true;
}

// The names in the node folder other than the two bulletins.
std::vector<std::string> OtherFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename() != "SFVORLEX.TOP" && entry.path().filename() != "SFVORLEX.CLR")
      names.push_back(entry.path().filename().string());
  return names;
}

constexpr const char* kNodeOne = " 75% ......................NODE ONE..06-15-91";
constexpr const char* kNodeTwo = " 80% ......................NODE TWO..06-15-91";
constexpr const char* kAnnMiller = " 75% ....................ANN MILLER..06-15-91";

// Two nodes that finish at the same moment both read the table, both place an entry and both
// write; the one that writes second must have read the table after the first one's entry.
TEST_F(TopTenTest, TwoNodesFinishingAtOnceBothKeepTheirEntries) {
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", Bulletin({})));
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    NodeHooks hooks;
    hooks.atStart = [&start](NodeMachine& node) {
      node.realPause = true;
      close(start[1]);
      char byte = 0;
      while (read(start[0], &byte, 1) > 0) {
      }
    };
    const pid_t one = StartNode("Node One", 15, 5, hooks);
    const pid_t two = StartNode("Node Two", 16, 4, hooks);
    close(start[0]);
    close(start[1]);  // both nodes go
    EXPECT_EQ(WaitNode(one), 0);
    EXPECT_EQ(WaitNode(two), 0);
    const std::vector<std::string> lines = SplitLines(ReadFile("SFVORLEX.TOP"));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[2], kNodeTwo);
    EXPECT_EQ(lines[3], kNodeOne);
    EXPECT_EQ(lines[4], kDefault);
    EXPECT_TRUE(ColourFormOf(ReadFile("SFVORLEX.CLR"), ReadFile("SFVORLEX.TOP")))
        << "the colour bulletin is the copy of the last table written";
    EXPECT_TRUE(OtherFiles().empty());
    if (HasFailure()) break;
  }
}

// The first node is held inside its update, after reading the table and before its new table
// is in place; the second finds the table locked and waits, and places its entry in the table
// that holds the first node's.
TEST_F(TopTenTest, ANodeThatFindsTheTableLockedWaitsAndThenKeepsTheFirstNodesEntry) {
  ASSERT_TRUE(WriteFile("SFVORLEX.TOP", Bulletin({" 60% .......................EARLIER..06-15-91"})));
  const std::string before = ReadFile("SFVORLEX.TOP");
  int oneInside[2], oneGo[2], twoWaits[2], twoGo[2];
  ASSERT_EQ(pipe(oneInside), 0);
  ASSERT_EQ(pipe(oneGo), 0);
  ASSERT_EQ(pipe(twoWaits), 0);
  ASSERT_EQ(pipe(twoGo), 0);

  // Flags of the children, each in its own copy of this frame.
  bool held = false;
  bool told = false;
  NodeHooks first;
  first.atStart = [&](NodeMachine& node) {
    node.onServe = [&](test::ScriptedMachine&) {
      if (held || DoorSession.topTenFile.mode != pc::TextMode::kOutput) return;
      held = true;
      char byte = 'i';
      if (write(oneInside[1], &byte, 1) != 1 || read(oneGo[0], &byte, 1) != 1) _exit(kNodeBroke);
    };
  };
  const pid_t one = StartNode("Node One", 15, 5, first);
  close(oneInside[1]);
  char byte = 0;
  ASSERT_TRUE(ReadByteWithin(oneInside[0], byte, 10000)) << "the first node never wrote";

  NodeHooks second;
  second.atStart = [&](NodeMachine& node) {
    node.onDelay = [&] {
      if (told) return;
      told = true;
      char word = 'w';
      if (write(twoWaits[1], &word, 1) != 1 || read(twoGo[0], &word, 1) != 1) _exit(kNodeBroke);
    };
  };
  const pid_t two = StartNode("Node Two", 16, 4, second);
  close(twoWaits[1]);
  const bool waited = ReadByteWithin(twoWaits[0], byte, 10000);
  EXPECT_TRUE(waited) << "the second node did not wait for the first";
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), before) << "the first node's table is not in place yet";

  byte = 'g';
  EXPECT_EQ(write(oneGo[1], &byte, 1), 1);
  EXPECT_EQ(WaitNode(one), 0);
  const std::vector<std::string> firstTable = SplitLines(ReadFile("SFVORLEX.TOP"));
  ASSERT_EQ(firstTable.size(), 12u);
  EXPECT_EQ(firstTable[2], kNodeOne);
  if (waited)
    EXPECT_EQ(write(twoGo[1], &byte, 1), 1);
  else
    kill(two, SIGKILL);  // it may stop at a later pause, where no word would reach it
  EXPECT_EQ(WaitNode(two), 0);

  const std::vector<std::string> lines = SplitLines(ReadFile("SFVORLEX.TOP"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[2], kNodeTwo);
  EXPECT_EQ(lines[3], kNodeOne);
  EXPECT_EQ(lines[4], " 60% .......................EARLIER..06-15-91");
  EXPECT_EQ(lines[5], kDefault);
  for (int fd : {oneInside[0], oneGo[0], oneGo[1], twoWaits[0], twoGo[0], twoGo[1]}) close(fd);
}

// A node is killed at each step of its update in turn, from taking the lock to letting it go:
// each bulletin is then the old one or the new one, whole; the colour one is never newer than
// the plain one; and the killed node's lock is gone with it.
TEST_F(TopTenTest, ANodeKilledAtAnyStepOfItsUpdateLeavesEachBulletinOldOrNewAndWhole) {
  const std::string oldPlain =
      Bulletin({" 90% .........................OLDER..06-15-91", " 60% .......................EARLIER..06-15-91"});
  const std::string oldColour = "colour as it was\r\n";
  const std::string newPlain = Bulletin({" 90% .........................OLDER..06-15-91", kAnnMiller,
                                         " 60% .......................EARLIER..06-15-91", kDefault, kDefault, kDefault,
                                         kDefault, kDefault, kDefault, kDefault});
  auto restore = [&] {
    for (const std::string& name : OtherFiles()) std::filesystem::remove(name);
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", oldPlain));
    ASSERT_TRUE(WriteFile("SFVORLEX.CLR", oldColour));
  };

  // A whole update first, to learn which of the node's serves fall inside its lock.
  restore();
  int span[2];
  ASSERT_EQ(pipe(span), 0);
  NodeHooks measure;
  int64_t first = 0, last = 0;
  measure.atStart = [&](NodeMachine& node) {
    node.onServe = [&](test::ScriptedMachine& m) {
      if (DoorSession.topTenLock < 0) return;
      if (first == 0) first = m.serves;
      last = m.serves;
    };
  };
  measure.atEnd = [&](NodeMachine&, int) {
    const int64_t serves[2] = {first, last};
    if (write(span[1], serves, sizeof serves) != sizeof serves) _exit(kNodeBroke);
  };
  ASSERT_EQ(WaitNode(StartNode("Ann Miller", 15, 5, measure)), 0);
  int64_t serves[2] = {};
  ASSERT_EQ(read(span[0], serves, sizeof serves), static_cast<ssize_t>(sizeof serves));
  close(span[0]);
  close(span[1]);
  ASSERT_EQ(ReadFile("SFVORLEX.TOP"), newPlain);
  ASSERT_TRUE(ColourFormOf(ReadFile("SFVORLEX.CLR"), newPlain));
  ASSERT_GT(serves[0], 0);

  int oldTables = 0, newTables = 0;
  for (int64_t killAt = serves[0]; killAt <= serves[1] + 1; ++killAt) {
    SCOPED_TRACE("killed at serve " + std::to_string(killAt));
    restore();
    int reached[2];
    ASSERT_EQ(pipe(reached), 0);
    NodeHooks hooks;
    hooks.atStart = [&](NodeMachine& node) {
      close(reached[0]);
      node.onServe = [&](test::ScriptedMachine& m) {
        if (m.serves != killAt) return;
        const char byte = 'k';
        if (write(reached[1], &byte, 1) != 1) _exit(kNodeBroke);
        for (;;) pause();
      };
    };
    const pid_t pid = StartNode("Ann Miller", 15, 5, hooks);
    close(reached[1]);
    char byte = 0;
    ASSERT_TRUE(ReadByteWithin(reached[0], byte, 10000)) << "the node ended before the serve";
    close(reached[0]);
    kill(pid, SIGKILL);
    ASSERT_EQ(WaitNode(pid), 128 + SIGKILL);

    const std::string plain = ReadFile("SFVORLEX.TOP");
    const std::string colour = ReadFile("SFVORLEX.CLR");
    EXPECT_TRUE(plain == oldPlain || plain == newPlain) << plain;
    EXPECT_TRUE(colour == oldColour || ColourFormOf(colour, newPlain)) << colour;
    if (plain == oldPlain) {
      EXPECT_EQ(colour, oldColour);
    }
    (plain == oldPlain ? oldTables : newTables) += 1;

    const int64_t start = machine.NowMs();
    uint16_t lock = 0;
    EXPECT_EQ(pc::DosLockFile("SFVORLEX.TOP", pc::LockKind::kExclusive, lock), pc::kDosOk);
    EXPECT_EQ(machine.NowMs(), start) << "the killed node's lock outlived it";
    pc::DosUnlockFile(lock);
    if (HasFailure()) break;
  }
  EXPECT_GT(oldTables, 0);
  EXPECT_GT(newTables, 0);
}

// A full disk, stood in for by a file-size limit on the node's process (SIGXFSZ ignored, so
// that a write past it fails with EFBIG, which DOS reports as a short count, disk full).
TEST_F(TopTenTest, AFullDiskLeavesTheBulletinAsItWasAndEndsWithTheErrorNumber) {
  const std::string oldPlain = Bulletin({" 60% .......................EARLIER..06-15-91"});
  const std::string oldColour = "colour as it was\r\n";
  const std::string newPlain = Bulletin({kAnnMiller, " 60% .......................EARLIER..06-15-91", kDefault,
                                         kDefault, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault});
  struct Case {
    rlim_t limit;
    bool plainReplaced;
    const char* message;
  };
  const Case cases[] = {
      {0, false, "Vorlex: I/O error 39 (disk full) while writing the top-ten bulletin"},
      {200, false, "Vorlex: I/O error 39 (disk full) while writing the top-ten bulletin"},
      {newPlain.size(), true, "Vorlex: I/O error 39 (disk full) while writing the colour bulletin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("files up to " + std::to_string(c.limit) + " bytes");
    for (const std::string& name : OtherFiles()) std::filesystem::remove(name);
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", oldPlain));
    ASSERT_TRUE(WriteFile("SFVORLEX.CLR", oldColour));
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    NodeHooks hooks;
    hooks.atStart = [&](NodeMachine&) {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kNodeBroke);
    };
    hooks.atEnd = [&](NodeMachine& node, int) {
      for (const std::string& line : node.sysopMessages) {
        const std::string text = line + "\n";
        if (write(said[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(kNodeBroke);
      }
    };
    const pid_t pid = StartNode("Ann Miller", 15, 5, hooks);
    close(said[1]);
    std::string messages;
    char buffer[256];
    for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;) messages.append(buffer, got);
    close(said[0]);
    EXPECT_EQ(WaitNode(pid), pc::kDosDiskFull);
    EXPECT_EQ(messages, std::string(c.message) + "\n");
    EXPECT_EQ(ReadFile("SFVORLEX.TOP"), c.plainReplaced ? newPlain : oldPlain);
    EXPECT_EQ(ReadFile("SFVORLEX.CLR"), oldColour);
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{}) << "the new file that failed is removed";
  }
}

// A bulletin that cannot be made, written or named ends the door as a full disk does: the
// error number, the one line for the sysop, that number as the exit code, before the caller
// is told of an entry that was never written. Root, which may write anything, is refused the
// same, since the platform checks the owner's write bit itself.
TEST_F(TopTenTest, ReadOnlyStorageEndsTheDoorWithTheErrorBeforeTheCongratulation) {
  const std::string oldPlain = Bulletin({" 60% .......................EARLIER..06-15-91"});
  const std::string oldColour = "colour as it was\r\n";
  const std::string newPlain = Bulletin({kAnnMiller, " 60% .......................EARLIER..06-15-91", kDefault,
                                         kDefault, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault});
  const char* const plainFails = "Vorlex: I/O error 5 (access denied) while writing the top-ten bulletin";
  struct Case {
    const char* description;
    const char* base;        // the bulletins' DOS base name
    const char* folder;      // their Linux folder, made for the case unless null
    const char* readOnly;    // made read-only (0555 for a folder), or null
    const char* plainIsDir;  // a folder where the plain bulletin goes, or null
    uint16_t code;
    const char* message;
    bool plainReplaced;
  };
  const Case cases[] = {
      {"a read-only plain bulletin", "SFVORLEX", ".", "SFVORLEX.TOP", nullptr, 5, plainFails, false},
      {"a read-only colour bulletin", "SFVORLEX", ".", "SFVORLEX.CLR", nullptr, 5,
       "Vorlex: I/O error 5 (access denied) while writing the colour bulletin", true},
      {"a read-only folder", "DISPLAY/DORBUL1", "display", "display", nullptr, 5, plainFails, false},
      {"a folder of the plain bulletin's name", "SFVORLEX", ".", nullptr, "SFVORLEX.TOP", 5, plainFails, false},
      {"a missing folder", "NOWHERE/DORBUL1", nullptr, nullptr, nullptr, 3,
       "Vorlex: I/O error 3 (path not found) while writing the top-ten bulletin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::filesystem::remove_all("display");
    std::filesystem::remove_all("SFVORLEX.TOP");
    std::filesystem::remove_all("SFVORLEX.CLR");
    DoorSession.displayBase = c.base;
    DoorSession.displayPathGiven = std::string(c.base) != "SFVORLEX";
    const std::string plain = std::string(c.folder != nullptr ? c.folder : ".") + "/" +
                              (DoorSession.displayPathGiven ? "DORBUL1.BBS" : "SFVORLEX.TOP");
    const std::string colour = std::string(c.folder != nullptr ? c.folder : ".") + "/" +
                               (DoorSession.displayPathGiven ? "DORBUL1.CLR" : "SFVORLEX.CLR");
    if (c.folder != nullptr) {
      std::filesystem::create_directories(c.folder);
      if (c.plainIsDir != nullptr) {
        std::filesystem::create_directory(c.plainIsDir);
      } else {
        ASSERT_TRUE(WriteFile(plain, oldPlain));
      }
      ASSERT_TRUE(WriteFile(colour, oldColour));
    }
    const std::string bound = std::string(c.base) + (DoorSession.displayPathGiven ? ".BBS" : ".TOP");
    AssignShared(DoorSession.topTenFile, bound.c_str());
    if (c.readOnly != nullptr) {
      ASSERT_EQ(chmod(c.readOnly, std::filesystem::is_directory(c.readOnly) ? 0555 : 0444), 0);
    }
    pc::ResetScreen();
    machine.sysopMessages.clear();
    int code = -1;
    try {
      PlayAndRecord(15, 5);
    } catch (const test::Halted& halted) {
      code = halted.code;
    }
    ReleaseTopTenLock();
    if (c.readOnly != nullptr) chmod(c.readOnly, std::filesystem::is_directory(c.readOnly) ? 0755 : 0644);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(machine.sysopMessages, std::vector<std::string>{c.message});
    EXPECT_FALSE(ScreenShows(kCongratulations));
    if (c.folder != nullptr) {
      if (c.plainIsDir == nullptr) {
        EXPECT_EQ(ReadFile(plain), c.plainReplaced ? newPlain : oldPlain);
      }
      EXPECT_EQ(ReadFile(colour), oldColour);
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(c.folder)) names.push_back(entry.path().filename());
      EXPECT_EQ(names.size(), 2u) << "no new file is left";
    }
  }
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(umask(mask)) {}
  ~ScopedUmask() { umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A bulletin keeps the mode the sysop gave it; a new one (and the empty one the first showing
// makes) gets no write bit for others whatever the umask.
TEST_F(TopTenTest, TheBulletinsKeepTheirModesAndNewOnesAreNotWritableByOthers) {
  struct Case {
    mode_t mask;
    mode_t plainBefore, colourBefore;  // 0: no file
    mode_t plainAfter, colourAfter;
  };
  const Case cases[] = {
      {0000, 0, 0, 0644, 0644},         {0077, 0, 0, 0600, 0600},         {0000, 0600, 0640, 0600, 0640},
      {0022, 0664, 0600, 0664, 0600},   {0000, 0644, 0, 0644, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.mask) + ", modes " + std::to_string(c.plainBefore) + " " +
                 std::to_string(c.colourBefore));
    std::filesystem::remove("SFVORLEX.TOP");
    std::filesystem::remove("SFVORLEX.CLR");
    if (c.plainBefore != 0) {
      ASSERT_TRUE(WriteFile("SFVORLEX.TOP", Bulletin({})));
      ASSERT_EQ(chmod("SFVORLEX.TOP", c.plainBefore), 0);
    }
    if (c.colourBefore != 0) {
      ASSERT_TRUE(WriteFile("SFVORLEX.CLR", "colour\r\n"));
      ASSERT_EQ(chmod("SFVORLEX.CLR", c.colourBefore), 0);
    }
    ScopedUmask mask(c.mask);
    FirstShowing();
    if (c.plainBefore == 0) {
      EXPECT_EQ(ModeOf("SFVORLEX.TOP"), c.plainAfter) << "the empty bulletin of the first showing";
    }
    DoorSession.rightCount = 15;
    DoorSession.wrongCount = 5;
    answers[kEnterPrompt] = "\r";
    RecordTopTenEntry();
    EXPECT_EQ(SplitLines(ReadFile("SFVORLEX.TOP")).at(2), kAnnMiller);
    EXPECT_EQ(ModeOf("SFVORLEX.TOP"), c.plainAfter);
    EXPECT_EQ(ModeOf("SFVORLEX.CLR"), c.colourAfter);
  }
}

// Another program watches the node's folder and, the moment a file appears there, puts a link
// to a file of its choosing under that file's name, as a program that wants the door to write
// into that file would. Links wait at both bulletins' names too. The door writes only the file
// it made, only that file takes a bulletin's name, and the linked file is never touched. A file
// without a name gets its first link in a folder of the door's own, where the watcher can put
// nothing, so that update always goes through, however often the watcher would win a race.
// Where the file system keeps no file without a name the door's new file lies under a temporary name
// while it is written, and the watcher often gets it each time the door tries: that update is
// refused (error 5) and the bulletins stay as they were, still never written through a link.
class LinkPlanter {
 public:
  // Swaps every file that appears in the current folder for a link to target.
  explicit LinkPlanter(const char* target) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(report_) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(report_[0]);
      const int watch = inotify_init1(IN_CLOEXEC);
      if (watch < 0 || inotify_add_watch(watch, ".", IN_CREATE) < 0) _exit(1);
      char word = 'r';
      if (write(ready[1], &word, 1) != 1) _exit(1);
      alignas(struct inotify_event) char events[4096];
      for (int planted = 0;;) {
        const ssize_t got = read(watch, events, sizeof events);
        if (got <= 0) _exit(1);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof *event + event->len);
          if (event->len == 0 || std::strncmp(event->name, "planted-", 8) == 0) continue;
          const std::string link = "planted-" + std::to_string(planted++);
          if (symlink(target, link.c_str()) != 0) continue;
          word = rename(link.c_str(), event->name) == 0 ? 's' : 'm';
          if (word == 'm') unlink(link.c_str());
          if (write(report_[1], &word, 1) != 1) _exit(1);
        }
      }
    }
    close(ready[1]);
    close(report_[1]);
    char word = 0;
    if (!ReadByteWithin(ready[0], word, 10000)) ADD_FAILURE() << "the watcher did not start";
    close(ready[0]);
  }
  ~LinkPlanter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(report_[0]);
  }
  LinkPlanter(const LinkPlanter&) = delete;
  LinkPlanter& operator=(const LinkPlanter&) = delete;

  // Links put in place so far.
  int Swaps() {
    char words[256];
    struct pollfd p = {report_[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
      const ssize_t got = read(report_[0], words, sizeof words);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        swaps_ += words[i] == 's';
        ++tries_;
      }
    }
    return swaps_;
  }
  // New names it tried to put a link at, taken or not.
  int Tries() {
    Swaps();
    return tries_;
  }

 private:
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  int swaps_ = 0;
  int tries_ = 0;
};

bool IsRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST_F(TopTenTest, AProgramThatPutsLinksWhereTheDoorWritesGetsNothingWrittenThroughThem) {
  constexpr int kRounds = 40;
  const std::string earlier = " 60% .......................EARLIER..06-15-91";
  const std::string oldPlain = Bulletin({earlier});
  const std::string oldColour = "colour as it was\r\n";
  const std::string newPlain =
      Bulletin({kAnnMiller, earlier, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault});
  // The first update reads its table through the link: one line, taken for a heading.
  const std::string firstPlain = Bulletin({kAnnMiller, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault,
                                           kDefault, kDefault, kDefault});
  std::filesystem::create_directory("elsewhere");
  struct Way {
    const char* description;
    bool unnamed;
  };
  const Way ways[] = {{"new files without a name", true}, {"new files of a temporary name", false}};
  answers[kEnterPrompt] = "\r";
  for (const Way& way : ways) {
    SCOPED_TRACE(way.description);
    pc::AllowUnnamedFiles(way.unnamed);
    ASSERT_TRUE(WriteFile("elsewhere/target", "precious"));
    ASSERT_TRUE(WriteFile("elsewhere/colour", "precious colour"));
    std::filesystem::remove("SFVORLEX.TOP");
    std::filesystem::remove("SFVORLEX.CLR");
    ASSERT_EQ(symlink("elsewhere/target", "SFVORLEX.TOP"), 0);
    ASSERT_EQ(symlink("elsewhere/colour", "SFVORLEX.CLR"), 0);
    LinkPlanter planter("elsewhere/target");
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Rewritten in place where the door put its file: the names are there, so that the
      // watcher sees nothing new.
      const bool plainLinked = !IsRegular("SFVORLEX.TOP");
      const bool colourLinked = !IsRegular("SFVORLEX.CLR");
      if (!plainLinked) {
        ASSERT_TRUE(WriteFile("SFVORLEX.TOP", oldPlain));
      }
      if (!colourLinked) {
        ASSERT_TRUE(WriteFile("SFVORLEX.CLR", oldColour));
      }
      const std::string plainBefore = ReadFile("SFVORLEX.TOP");
      const std::string colourBefore = ReadFile("SFVORLEX.CLR");
      DoorSession.rightCount = 15;
      DoorSession.wrongCount = 5;
      machine.sysopMessages.clear();
      int code = 0;
      try {
        RecordTopTenEntry();
      } catch (const test::Halted& halted) {
        code = halted.code;
        // The process would end here; the next round is the next visit's.
        AssignShared(DoorSession.topTenFile, "SFVORLEX.TOP");
      }
      ReleaseTopTenLock();
      EXPECT_EQ(ReadFile("elsewhere/target"), "precious");
      EXPECT_EQ(ReadFile("elsewhere/colour"), "precious colour");
      const std::vector<std::string> plainFailed = {"Vorlex: I/O error 5 (access denied) while writing the top-ten bulletin"};
      const bool plainRefused = code != 0 && machine.sysopMessages == plainFailed;
      if (way.unnamed) {
        EXPECT_EQ(code, 0) << "the door's file has a name for a moment only, and it goes on until it wins";
      } else if (code != 0) {
        EXPECT_EQ(code, pc::kDosAccessDenied);
        EXPECT_EQ(machine.sysopMessages.size(), 1u);
      }
      if (plainRefused) {
        EXPECT_EQ(IsRegular("SFVORLEX.TOP"), !plainLinked);
        EXPECT_EQ(ReadFile("SFVORLEX.TOP"), plainBefore);
      } else {
        EXPECT_TRUE(IsRegular("SFVORLEX.TOP"));
        EXPECT_EQ(ReadFile("SFVORLEX.TOP"), plainLinked ? firstPlain : newPlain);
      }
      if (code != 0) {
        EXPECT_EQ(IsRegular("SFVORLEX.CLR"), !colourLinked);
        EXPECT_EQ(ReadFile("SFVORLEX.CLR"), colourBefore);
      } else {
        EXPECT_TRUE(IsRegular("SFVORLEX.CLR"));
        EXPECT_TRUE(ColourFormOf(ReadFile("SFVORLEX.CLR"), ReadFile("SFVORLEX.TOP")));
      }
      if (HasFailure()) break;
    }
    // A file of no name is linked in a folder of the door's own before it takes its name: the
    // watcher sees that folder come and cannot put a link in its place.
    EXPECT_GT(planter.Tries(), 0) << "the watcher never saw a new name";
    if (!way.unnamed) {
      EXPECT_GT(planter.Swaps(), 0) << "the watcher never got a file";
    }
  }
}

// A node killed while it writes leaves a file under a temporary name where the file system
// needs one (none where its new file has no name yet); the next update removes it, and the
// files an older door left of that kind.
TEST_F(TopTenTest, WhatAnUpdateKilledWhileWritingLeavesIsRemovedByTheNextUpdate) {
  const std::string oldPlain = Bulletin({" 60% .......................EARLIER..06-15-91"});
  struct Way {
    const char* description;
    bool unnamed;
    size_t left;
  };
  const Way ways[] = {{"new files without a name", true, 0}, {"new files of a temporary name", false, 1}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.description);
    for (const std::string& name : OtherFiles()) std::filesystem::remove(name);
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", oldPlain));
    int reached[2];
    ASSERT_EQ(pipe(reached), 0);
    NodeHooks hooks;
    hooks.atStart = [&](NodeMachine& node) {
      pc::AllowUnnamedFiles(way.unnamed);
      close(reached[0]);
      node.onServe = [&](test::ScriptedMachine&) {
        if (DoorSession.topTenFile.mode != pc::TextMode::kOutput) return;
        const char byte = 'k';
        if (write(reached[1], &byte, 1) != 1) _exit(kNodeBroke);
        for (;;) pause();
      };
    };
    const pid_t pid = StartNode("Killed Node", 15, 5, hooks);
    close(reached[1]);
    char byte = 0;
    ASSERT_TRUE(ReadByteWithin(reached[0], byte, 10000)) << "the node never wrote";
    close(reached[0]);
    kill(pid, SIGKILL);
    ASSERT_EQ(WaitNode(pid), 128 + SIGKILL);
    EXPECT_EQ(ReadFile("SFVORLEX.TOP"), oldPlain);
    EXPECT_EQ(OtherFiles().size(), way.left);

    // What an older door, whose new files always had names of this kind, left behind.
    char older[16];
    std::snprintf(older, sizeof older, "%08X", (static_cast<unsigned>(pid) << pc::kTempSequenceBits) | 0x77u);
    ASSERT_TRUE(WriteFile(older, "left by an older door"));
    ASSERT_EQ(WaitNode(StartNode("Ann Miller", 15, 5)), 0);
    EXPECT_EQ(SplitLines(ReadFile("SFVORLEX.TOP")).at(2), kAnnMiller);
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{});
  }
}

// A showing reads beside another node's update: it waits for the update's lock while the
// platform waits, then reads without it rather than keep the caller waiting (a bulletin is
// replaced whole, so it reads one table or the other).
TEST_F(TopTenTest, AShowingWaitsForAnUpdatesLockThenReadsWithoutIt) {
  struct Case {
    const char* description;
    bool held;
    pc::LockKind kind;
    int64_t waitedMs;
  };
  const Case cases[] = {
      {"no lock held", false, pc::LockKind::kShared, 0},
      {"beside a reader", true, pc::LockKind::kShared, 0},
      {"beside an update", true, pc::LockKind::kExclusive, pc::kLockWaitMs},
  };
  const std::string earlier = Entry(60, "EARLIER");
  machine.onIdle = [](test::ScriptedMachine& m) {
    if (m.KeysLeft() == 0) m.Type("\r");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", Bulletin({earlier})));
    std::unique_ptr<test::LockHolder> holder;
    if (c.held) {
      holder = std::make_unique<test::LockHolder>("SFVORLEX.TOP", c.kind);
      ASSERT_TRUE(holder->Held());
    }
    const int64_t start = machine.NowMs();
    ShowTopTen(false);
    const int64_t waited = machine.NowMs() - start;
    EXPECT_GE(waited, c.waitedMs);
    EXPECT_LT(waited, c.waitedMs + pc::kLockRetryMs);
    EXPECT_EQ(DoorSession.topTenLock, -1);
    EXPECT_EQ(topTen.lines[0], earlier) << "the table shown";
  }
}

constexpr const char* kBusy = "  The top ten is busy; your entry waits its turn...";

// An update never writes without the exclusive lock: it waits as long as another node holds
// the table, past the platform's own wait as often as it runs out, telling the caller once
// that the table is busy. Nothing is written before the lock is free.
TEST_F(TopTenTest, AnUpdateWaitsForTheLockAsLongAsAnotherNodeHoldsIt) {
  struct Case {
    const char* description;
    bool held;
    pc::LockKind kind;
    int64_t releaseAtMs;
    int busyLines;
  };
  const Case cases[] = {
      {"no lock held", false, pc::LockKind::kShared, 0, 0},
      {"a reader lets go within the platform's wait", true, pc::LockKind::kShared, 3000, 0},
      {"a reader holds on past it", true, pc::LockKind::kShared, 7000, 1},
      {"another update holds on past it twice over", true, pc::LockKind::kExclusive, 12000, 1},
      {"another update holds on for minutes", true, pc::LockKind::kExclusive, 300000, 1},
  };
  const std::string earlier = Entry(60, "EARLIER");
  machine.onIdle = [](test::ScriptedMachine& m) {
    if (m.KeysLeft() == 0) m.Type("\r");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string before = Bulletin({earlier});
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", before));
    ShowTopTen(false);
    pc::ResetScreen();
    std::unique_ptr<test::LockHolder> holder;
    if (c.held) {
      holder = std::make_unique<test::LockHolder>("SFVORLEX.TOP", c.kind);
      ASSERT_TRUE(holder->Held());
    }
    const int64_t start = machine.NowMs();
    std::string atRelease;
    machine.onServe = [&](test::ScriptedMachine& m) {
      if (holder == nullptr || !holder->Held() || m.NowMs() - start < c.releaseAtMs) return;
      atRelease = ReadFile("SFVORLEX.TOP");
      EXPECT_TRUE(holder->Release());
    };
    DoorSession.rightCount = 15;
    DoorSession.wrongCount = 5;
    RecordTopTenEntry();
    machine.onServe = nullptr;
    const int64_t waited = machine.NowMs() - start;
    EXPECT_GE(waited, c.releaseAtMs);
    EXPECT_LE(waited, c.releaseAtMs + pc::kLockRetryMs);
    if (c.held) {
      EXPECT_EQ(atRelease, before) << "written before the lock was free";
    }
    const std::vector<std::string> lines = SplitLines(ReadFile("SFVORLEX.TOP"));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[2], kAnnMiller);
    EXPECT_EQ(lines[3], earlier);
    const std::vector<std::string> rows = ScreenRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), kBusy), c.busyLines);
    EXPECT_EQ(rows[c.busyLines], kCongratulations);
    EXPECT_EQ(DoorSession.topTenLock, -1);
    EXPECT_FALSE(DoorSession.carrierLossHeld);
  }
}

// A caller who drops while the update waits for the table (the carrier gone, or the host's word
// of a hang-up) keeps the entry: the door waits on, places it once the lock is free, and ends
// after as a lost carrier ends it, exit code 0. Nothing more goes to the caller after the drop.
TEST_F(TopTenTest, ACallerWhoDropsWhileTheUpdateWaitsKeepsTheEntry) {
  enum class Drop { kCarrier, kHangUp };
  struct Case {
    const char* description;
    bool remote;
    Drop drop;
    int64_t dropAtMs;
    int64_t releaseAtMs;
    bool toldBusy;
  };
  const Case cases[] = {
      {"carrier lost before the busy line", true, Drop::kCarrier, 2000, 8000, false},
      {"carrier lost after the busy line", true, Drop::kCarrier, 7000, 12000, true},
      {"hang-up before the busy line", true, Drop::kHangUp, 2000, 8000, false},
      {"hang-up after the busy line", true, Drop::kHangUp, 6000, 21000, true},
      {"hang-up of a local visit", false, Drop::kHangUp, 1000, 9000, false},
  };
  const std::string earlier = Entry(60, "EARLIER");
  machine.onIdle = [](test::ScriptedMachine& m) {
    if (m.KeysLeft() == 0) m.Type("\r");
  };
  test::ScriptedLine* line = &machine.AttachLine(1);
  SerialStart(1, 2400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    DoorSession.remote = c.remote;
    DoorSession.comPort = 1;
    line->inputs.dcd = true;
    const std::string before = Bulletin({earlier});
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", before));
    ShowTopTen(false);
    pc::ResetScreen();
    line->sent.clear();
    test::LockHolder holder("SFVORLEX.TOP", pc::LockKind::kExclusive);
    ASSERT_TRUE(holder.Held());
    const int64_t start = machine.NowMs();
    bool dropped = false;
    std::string atRelease;
    size_t sentAtDrop = 0;
    machine.onServe = [&](test::ScriptedMachine& m) {
      const int64_t now = m.NowMs() - start;
      if (!dropped && now >= c.dropAtMs) {
        dropped = true;
        sentAtDrop = line->sent.size();
        if (c.drop == Drop::kCarrier)
          line->inputs.dcd = false;
        else
          machine.SignalHangUp();
      }
      if (holder.Held() && now >= c.releaseAtMs) {
        atRelease = ReadFile("SFVORLEX.TOP");
        EXPECT_TRUE(holder.Release());
      }
    };
    DoorSession.rightCount = 15;
    DoorSession.wrongCount = 5;
    int code = -1;
    try {
      RecordTopTenEntry();
    } catch (const test::Halted& halted) {
      code = halted.code;
    }
    machine.onServe = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_GE(machine.NowMs() - start, c.releaseAtMs);
    EXPECT_EQ(atRelease, before) << "written before the lock was free";
    const std::vector<std::string> lines = SplitLines(ReadFile("SFVORLEX.TOP"));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[2], kAnnMiller);
    EXPECT_EQ(lines[3], earlier);
    EXPECT_TRUE(ColourFormOf(ReadFile("SFVORLEX.CLR"), ReadFile("SFVORLEX.TOP")));
    const std::vector<std::string> rows = ScreenRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), kBusy), c.toldBusy ? 1 : 0);
    EXPECT_FALSE(ScreenShows(kCongratulations));
    if (c.remote) {
      EXPECT_EQ(line->sent.size(), sentAtDrop) << "sent to the caller after the drop";
      EXPECT_EQ(line->sent.find(kBusy) != std::string::npos, c.toldBusy);
    }
    EXPECT_EQ(DoorSession.topTenLock, -1);
    EXPECT_FALSE(DoorSession.carrierLossHeld);
  }
}

// The visit's first showing had room for the player; meanwhile other nodes filled the table.
TEST_F(TopTenTest, APlayerWhoNoLongerBeatsTheTableAsItIsNowGetsNoEntry) {
  struct Case {
    int lowest;
    bool entered;
  };
  const Case cases[] = {{5, false}, {9, false}, {4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("lowest entry " + std::to_string(c.lowest) + "%");
    std::filesystem::remove("SFVORLEX.TOP");
    std::filesystem::remove("SFVORLEX.CLR");
    pc::ResetScreen();
    promptsSeen.clear();
    FirstShowing();
    std::vector<std::string> entries;
    for (int i = 0; i < 9; ++i) entries.push_back(" 90% ........................OTHERS..06-15-91");
    entries.push_back("  " + std::to_string(c.lowest) + "% ........................LOWEST..06-15-91");
    const std::string full = Bulletin(entries);
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", full));

    DoorSession.rightCount = 1;  // 5%, which beat the visit's first table
    DoorSession.wrongCount = 19;
    answers[kEnterPrompt] = "\r";
    RecordTopTenEntry();
    EXPECT_EQ(DoorSession.topTenLock, -1);
    if (c.entered) {
      EXPECT_EQ(SplitLines(ReadFile("SFVORLEX.TOP")).at(11), "  5% ....................ANN MILLER..06-15-91");
      EXPECT_TRUE(ScreenShows(kCongratulations));
      EXPECT_EQ(promptsSeen, (std::vector<std::string>{kAnsiPrompt, kEnterPrompt}));
    } else {
      EXPECT_EQ(ReadFile("SFVORLEX.TOP"), full);
      EXPECT_FALSE(Exists("SFVORLEX.CLR"));
      EXPECT_FALSE(ScreenShows(kCongratulations));
      EXPECT_EQ(promptsSeen, (std::vector<std::string>{kAnsiPrompt, kAnsiPrompt})) << "shown as to a player who does not qualify";
      EXPECT_EQ(topTen.lines[9], entries[9]);
    }
  }
}

TEST(DateText, MonthDayYearInTwoDigitsEach) {
  struct Case {
    uint16_t year;
    uint8_t month, day;
    const char* text;
  };
  const Case cases[] = {
      {1991, 6, 15, "06-15-91"}, {2026, 12, 22, "12-22-26"}, {2000, 1, 5, "01-05-00"}, {2009, 10, 1, "10-01-09"},
  };
  test::ScriptedMachine machine;
  for (const Case& c : cases) {
    machine.date.year = c.year;
    machine.date.month = c.month;
    machine.date.day = c.day;
    EXPECT_EQ(DateText(), c.text);
  }
}

TEST(ZeroPad2, PadsToTwoCharacters) {
  struct Case {
    const char* text;
    const char* padded;
  };
  const Case cases[] = {{"", "00"}, {"5", "05"}, {"12", "12"}, {"123", "123"}, {" ", "0 "}};
  for (const Case& c : cases) EXPECT_EQ(ZeroPad2(c.text), c.padded) << '"' << c.text << '"';
}

}  // namespace
