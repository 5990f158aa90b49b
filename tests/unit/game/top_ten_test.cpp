#include "game/top_ten.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "door/timing.h"
#include "sharedfile/sharedfile.h"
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
  for (int key : keys) entries.push_back(" " + std::to_string(key) + "% OLD " + std::to_string(key));
  const std::string before = Bulletin(entries);

  WriteFile("SFVORLEX.TOP", before);
  PlayAndRecord(8, 12);  // 40%: ties the lowest
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), before);
  EXPECT_FALSE(ScreenShows(kCongratulations));

  PlayAndRecord(41, 59);  // 41%
  std::vector<std::string> after = SplitLines(ReadFile("SFVORLEX.TOP"));
  ASSERT_EQ(after.size(), 12u);
  EXPECT_EQ(after[10], " 45% OLD 45");
  EXPECT_EQ(after[11], " 41% ....................ANN MILLER..06-15-91");
  EXPECT_EQ(topTen.keys[9], 41);
}

// Two nodes share the bulletin: what another node wrote after this visit's first showing is
// read again before this visit's entry is placed, so neither entry is lost.
TEST_F(TopTenTest, AnEntryWrittenByAnotherNodeMeanwhileIsKept) {
  FirstShowing();
  WriteFile("SFVORLEX.TOP", Bulletin({" 90% ...................OTHER NODE..06-15-91"}));
  DoorSession.rightCount = 15;
  DoorSession.wrongCount = 5;
  answers[kEnterPrompt] = "\r";
  RecordTopTenEntry();
  const std::vector<std::string> after = SplitLines(ReadFile("SFVORLEX.TOP"));
  ASSERT_EQ(after.size(), 12u);
  EXPECT_EQ(after[2], " 90% ...................OTHER NODE..06-15-91");
  EXPECT_EQ(after[3], " 75% ....................ANN MILLER..06-15-91");
  EXPECT_EQ(after[4], kDefault);

  // A bulletin that cannot be read at that moment leaves the table the visit read first.
  WriteFile("SFVORLEX.TOP", Bulletin({}));
  FirstShowing();
  MakeReadOnly("SFVORLEX.TOP");
  DoorSession.rightCount = 20;
  DoorSession.wrongCount = 0;
  RecordTopTenEntry();
  EXPECT_EQ(topTen.keys[0], 100);
  EXPECT_EQ(topTen.lines[1], kDefault);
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

TEST_F(TopTenTest, KeysComeFromTheFirstThreeCharacters) {
  struct Case {
    std::string line;
    uint8_t key;
  };
  const std::vector<Case> cases = {
      {" 75% SOMEONE", 75}, {"100% SOMEONE", 100}, {"  7% SOMEONE", 7}, {"abc% SOMEONE", 0},
      {"", 0},              {"-1", 255},           {"$FF% x", 255},     {"300% x", 300 - 256},
      {"7", 7},             {" 7 %", 0},
  };
  std::vector<std::string> entries;
  for (const Case& c : cases) entries.push_back(c.line);
  entries.resize(10, kDefault);
  WriteFile("SFVORLEX.TOP", Bulletin(entries));
  FirstShowing();
  for (size_t i = 0; i < 10 && i < cases.size(); ++i) {
    EXPECT_EQ(topTen.lines[i], cases[i].line);
    EXPECT_EQ(topTen.keys[i], cases[i].key) << '"' << cases[i].line << '"';
  }
}

TEST_F(TopTenTest, ShortAndLongBulletins) {
  struct Case {
    int entries;
    int shown;
  };
  const Case cases[] = {{0, 0}, {3, 3}, {10, 10}, {12, 10}, {30, 10}};
  for (const Case& c : cases) {
    pc::ResetScreen();
    std::vector<std::string> entries;
    for (int i = 0; i < c.entries; ++i) entries.push_back(" 5" + std::to_string(i % 10) + "% FROM FILE " + std::to_string(i));
    WriteFile("SFVORLEX.TOP", Bulletin(entries));
    FirstShowing();
    const std::vector<std::string> rows = ScreenRows();
    for (int i = 0; i < 10; ++i) {
      const std::string want = i < c.shown ? entries[i] : kDefault;
      EXPECT_EQ(topTen.lines[i], want) << c.entries << " entries, slot " << i + 1;
      EXPECT_EQ(rows[3 + i], want) << c.entries << " entries, row " << 4 + i;
    }
    EXPECT_EQ(rows[13], "") << "the note follows the tenth line";
  }
}

TEST_F(TopTenTest, TheHeadingLinesAreSkippedWhateverTheyHold) {
  WriteFile("SFVORLEX.TOP", Lines({"anything", "", " 88% KEPT"}));
  FirstShowing();
  EXPECT_EQ(topTen.lines[0], " 88% KEPT");
  EXPECT_EQ(topTen.keys[0], 88);
  EXPECT_EQ(ScreenRows()[1], kTitle);
}

TEST_F(TopTenTest, ABulletinThatCanBeNeitherReadNorCreatedShowsNothing) {
  WriteFile("SFVORLEX.TOP", Bulletin({" 90% LOCKED"}));
  MakeReadOnly("SFVORLEX.TOP");
  ShowTopTen(false);
  for (const std::string& row : ScreenRows()) EXPECT_EQ(row, "");
  EXPECT_TRUE(promptsSeen.empty());
  EXPECT_EQ(machine.SecondsNow(), 12 * 3600);
}

TEST_F(TopTenTest, ABulletinThatCannotBeCreatedLeavesBothFilesAsTheyWere) {
  WriteFile("SFVORLEX.TOP", "plain as it was\r\n");
  WriteFile("SFVORLEX.CLR", "colour as it was\r\n");
  MakeReadOnly("SFVORLEX.TOP");
  for (int i = 0; i < 10; ++i) {
    topTen.lines[i] = kDefault;
    topTen.keys[i] = 0;
  }
  WriteBulletins();
  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), "plain as it was\r\n");
  EXPECT_EQ(ReadFile("SFVORLEX.CLR"), "colour as it was\r\n");
  EXPECT_STREQ(DoorSession.topTenFile.name, "SFVORLEX.TOP");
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
