#include "door/dropfile.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sharedfile/sharedfile.h"
#include "tests/unit/door/node_folder.h"

namespace {

using doortest::CloseQuietly;
using doortest::NodeTest;

constexpr const char* kUsage = "SFVORLEX /L /P C:\\SF\\DISPLAY\\DORBUL1";

// A local caller's drop file of 20 lines; a case replaces the lines it is about.
std::string DropFileText(const std::map<int, std::string>& lines, int count = 20) {
  const std::vector<std::string> standard = {
      "0",     "John Smith", "555-1234", "Springfield", "0", "1",  "0",  "0", "SECRET", "FALSE",
      "10",    "0",          "0",        "30",          "0", "0",  "xx", "yy", "FALSE", "2400"};
  std::string text;
  for (int number = 1; number <= count; ++number) {
    auto it = lines.find(number);
    text += (it != lines.end() ? it->second : standard[number - 1]) + "\r\n";
  }
  return text;
}

class DropFileTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    DoorSession.usageLine = kUsage;
  }

  // What the session does before the visit: choose the name and bind the file to it.
  void BindDropFile() {
    ChooseDropFileName();
    char name[pc::kTextNameSize];
    DoorSession.dropFileName.CopyTo(name, sizeof name);
    AssignShared(DoorSession.dropFile, name);
  }

  // ReadDropFile, with a halt turned into its exit code.
  std::optional<int> Read() {
    BindDropFile();
    try {
      ReadDropFile();
    } catch (const test::Halted& halted) {
      return halted.code;
    }
    return std::nullopt;
  }
};

TEST_F(DropFileTest, TheFirstCandidatePresentIsChosen) {
  struct Case {
    std::vector<std::string> present;
    const char* chosen;
  };
  const Case cases[] = {
      {{}, "SFDOORS.DAT"},
      {{"SFMESS.DAT"}, "SFMESS.DAT"},
      {{"SFFILE.DAT", "SFMAIN.DAT"}, "SFMAIN.DAT"},
      {{"SFFILE.DAT", "SFMESS.DAT", "SFMAIN.DAT", "SFDOORS.DAT"}, "SFDOORS.DAT"},
      {{"SFFILE.DAT"}, "SFFILE.DAT"},
      {{"sfmess.dat"}, "SFMESS.DAT"},
      {{"OTHER.DAT"}, "SFDOORS.DAT"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.present) WriteFile(name, DropFileText({}));
    ChooseDropFileName();
    EXPECT_EQ(DoorSession.dropFileName, c.chosen) << "first present: " << (c.present.empty() ? "-" : c.present[0]);
    for (const std::string& name : c.present) std::filesystem::remove(name);
  }
}

TEST_F(DropFileTest, EntriesOfEveryAttributeCount) {
  WriteFile("SFMESS.DAT", DropFileText({}));
  MakeReadOnly("SFMESS.DAT");
  ChooseDropFileName();
  EXPECT_EQ(DoorSession.dropFileName, "SFMESS.DAT");

  std::filesystem::create_directory("SFMAIN.DAT");
  ChooseDropFileName();
  EXPECT_EQ(DoorSession.dropFileName, "SFMAIN.DAT");
}

TEST_F(DropFileTest, OnlySfmessPresentIsReadAsTheDropFile) {
  WriteFile("SFMESS.DAT", DropFileText({{2, "Mess Reader"}, {11, "25"}, {14, "40"}}));
  EXPECT_EQ(Read(), std::nullopt);
  EXPECT_EQ(DoorSession.dropFileName, "SFMESS.DAT");
  EXPECT_EQ(DoorSession.callerName, "Mess Reader");
  EXPECT_EQ(DoorSession.securityLevel, 25);
  EXPECT_EQ(DoorSession.minutesAllowed, 40);
  EXPECT_TRUE(DoorSession.localMode);
  EXPECT_FALSE(DoorSession.remote);
}

TEST_F(DropFileTest, MissingWithoutLocalShowsTheUsageAndExitsWithOne) {
  pc::SetTextAttr(pc::kLightGrey | pc::kAttrHighIntensity);
  EXPECT_EQ(Read(), 1);
  const std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[0], "SFDOORS.DAT not found!");
  EXPECT_EQ(rows[1], "Halting!!!");
  EXPECT_EQ(rows[2], "Local Usage:");
  EXPECT_EQ(rows[3], kUsage);
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, pc::kLightGrey);
  EXPECT_EQ(pc::ScreenCell(4, 1).attribute, pc::kLightGrey);
  EXPECT_TRUE(machine.sysopMessages.empty());
}

TEST_F(DropFileTest, MissingWithoutAScreenTellsTheSysopOnTheMessageChannel) {
  machine.headless = true;
  EXPECT_EQ(Read(), 1);
  const std::vector<std::string> expected = {"SFDOORS.DAT not found!", "Halting!!!", "Local Usage:", kUsage};
  EXPECT_EQ(machine.sysopMessages, expected);
}

TEST_F(DropFileTest, MissingWithLocalGivesTheLocalDefaults) {
  DoorSession.localMode = true;
  EXPECT_EQ(Read(), std::nullopt);
  EXPECT_EQ(DoorSession.callerName, "Local Usage");
  EXPECT_EQ(DoorSession.securityLevel, 10);
  EXPECT_EQ(DoorSession.minutesAllowed, 20);
  EXPECT_TRUE(DoorSession.localMode);
  EXPECT_FALSE(DoorSession.remote);
  EXPECT_EQ(DoorSession.baudRate, 2400);
  EXPECT_FALSE(DoorSession.ansiEnabled);
  EXPECT_EQ(DoorSession.firstNumber, 0);
  EXPECT_EQ(ScreenRows()[0], "");
}

TEST_F(DropFileTest, AReadOnlyDropFileCountsAsMissing) {
  WriteFile("SFDOORS.DAT", DropFileText({{2, "Never Read"}}));
  MakeReadOnly("SFDOORS.DAT");
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(ScreenRows()[0], "SFDOORS.DAT not found!");

  ResetDoorSession();
  DoorSession.localMode = true;
  EXPECT_EQ(Read(), std::nullopt);
  EXPECT_EQ(DoorSession.callerName, "Local Usage");
}

TEST_F(DropFileTest, ADropFileDecidesWhateverTheCommandLineSaid) {
  struct Case {
    const char* rate;
    bool remote;
  };
  const Case cases[] = {{"2400", true}, {"0", false}, {"9600 bps", false}, {"", false}};
  for (const Case& c : cases) {
    ResetDoorSession();
    DoorSession.localMode = true;
    WriteFile("SFDOORS.DAT", DropFileText({{5, c.rate}}));
    Read();  // a remote visit goes on to open the port, which may halt here
    EXPECT_EQ(DoorSession.remote, c.remote) << "line 5: " << c.rate;
    EXPECT_EQ(DoorSession.localMode, !c.remote) << "line 5: " << c.rate;
    CloseQuietly(DoorSession.dropFile);
  }
}

// One line of the file and the field it sets.
TEST_F(DropFileTest, LinesAreReadByTheirKind) {
  struct Case {
    int line;
    std::string text;
    std::function<int64_t()> field;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {5, " 2400 ", [] { return DoorSession.baudRate; }, 2400},
      {5, "9600 bps", [] { return DoorSession.baudRate; }, 0},
      {5, "$2580", [] { return DoorSession.baudRate; }, 0x2580},
      {10, " TRUE", [] { return DoorSession.ansiEnabled; }, 1},
      {10, "TRUE", [] { return DoorSession.ansiEnabled; }, 1},
      {10, "true", [] { return DoorSession.ansiEnabled; }, 0},
      {10, "  TRUE", [] { return DoorSession.ansiEnabled; }, 0},
      {10, "xTRUEy", [] { return DoorSession.ansiEnabled; }, 1},
      {19, "TRUE", [] { return DoorSession.portAtBaudRate; }, 1},
      {19, "FALSE", [] { return DoorSession.portAtBaudRate; }, 0},
      {6, "258", [] { return DoorSession.comPort; }, 2},
      {6, " 3", [] { return DoorSession.comPort; }, 3},
      {1, "-1", [] { return DoorSession.firstNumber; }, -1},
      {1, "70000", [] { return DoorSession.firstNumber; }, 70000 - 65536},
      {11, "65546", [] { return DoorSession.securityLevel; }, 10},
      {11, "abc", [] { return DoorSession.securityLevel; }, 0},
      {14, "-5", [] { return DoorSession.minutesAllowed; }, -5},
      {14, "", [] { return DoorSession.minutesAllowed; }, 0},
      {20, "115200", [] { return DoorSession.portSpeed; }, 115200},
  };
  for (const Case& c : cases) {
    ResetDoorSession();
    WriteFile("SFDOORS.DAT", DropFileText({{c.line, c.text}}));
    Read();
    EXPECT_EQ(c.field(), c.expected) << "line " << c.line << ": \"" << c.text << "\"";
    CloseQuietly(DoorSession.dropFile);
  }
}

TEST_F(DropFileTest, TextLinesKeepTheirSpacesAndTheirWidth) {
  const std::string longName(300, 'N');
  WriteFile("SFDOORS.DAT", DropFileText({{2, "  Ann  Lee  "}, {11, "12"}}));
  Read();
  EXPECT_EQ(DoorSession.callerName, "  Ann  Lee  ");
  CloseQuietly(DoorSession.dropFile);

  // The rest of a line longer than its field is skipped, not read as the next line.
  ResetDoorSession();
  WriteFile("SFDOORS.DAT", DropFileText({{2, longName}, {3, std::string(40, '5')}, {4, std::string(50, 'C')}, {11, "12"}}));
  Read();
  EXPECT_EQ(DoorSession.callerName, std::string(255, 'N'));
  EXPECT_EQ(DoorSession.securityLevel, 12);
  EXPECT_EQ(DoorSession.baudRate, 0);
}

TEST_F(DropFileTest, ATwoLineFileLeavesTheRestEmpty) {
  WriteFile("SFDOORS.DAT", DropFileText({{2, "Short File"}}, 2));
  EXPECT_EQ(Read(), std::nullopt);
  EXPECT_EQ(DoorSession.callerName, "Short File");
  EXPECT_EQ(DoorSession.baudRate, 0);
  EXPECT_TRUE(DoorSession.localMode);
  EXPECT_FALSE(DoorSession.remote);
  EXPECT_EQ(DoorSession.securityLevel, 0);
  EXPECT_EQ(DoorSession.minutesAllowed, 0);
  EXPECT_EQ(DoorSession.comPort, 0);
  EXPECT_FALSE(DoorSession.ansiEnabled);
  EXPECT_EQ(DoorSession.portSpeed, 0);
}

TEST_F(DropFileTest, SerialRateTakesTheChosenRateWhole) {
  struct Case {
    bool atBaudRate;
    int32_t baudRate;
    int32_t portSpeed;
    uint32_t expected;
  };
  const Case cases[] = {
      {true, 19200, 38400, 19200},
      {false, 19200, 38400, 38400},
      {false, 2400, 57600, 57600},
      {true, 115200, 2400, 115200},
      {false, 2400, 67936, 67936},
  };
  for (const Case& c : cases) {
    DoorSession.portAtBaudRate = c.atBaudRate;
    DoorSession.baudRate = c.baudRate;
    DoorSession.portSpeed = c.portSpeed;
    EXPECT_EQ(SerialRate(), c.expected) << c.atBaudRate << " " << c.baudRate << " " << c.portSpeed;
  }
}

TEST(TrimSpaces, RemovesOnlyLeadingAndTrailingBlanks) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"  a b  ", "a b"}, {"", ""}, {"    ", ""}, {"x", "x"}, {" x", "x"}, {"x ", "x"},
      {"\tx\t", "\tx\t"}, {" \t x \t ", "\t x \t"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpaces(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(NumberOrZero, FollowsTheStandardConversion) {
  struct Case {
    const char* text;
    bool valid;
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"00012", true, 12},
      {"   42", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"$aBc", true, 0xABC},
      {"-$10", true, -16},
      {"+$10", true, 16},
      {"$7FFFFFFF", true, INT32_MAX},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$00000000FF", true, 255},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$100000000", false, 0},
      {"12a", false, 0},
      {"12 ", false, 0},
      {"9600 bps", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"1-", false, 0},
      {"- 1", false, 0},
      {"+-1", false, 0},
      {"0x10", false, 0},
      {"$G", false, 0},
      {"$$1", false, 0},
      {"\t5", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(ConvertInteger(c.text, value), c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(NumberOrZero(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
