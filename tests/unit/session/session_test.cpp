#include "session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "door/status_line.h"
#include "platform/dos/dosfile.h"
#include "platform/hw/pic8259_registers.h"
#include "platform/hw/uart_registers.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"
#include "serial/serial.h"
#include "sharedfile/sharedfile.h"
#include "tests/unit/platform_files/temp_folder.h"
#include "tests/unit/session/session_fixture.h"

namespace {

using sessiontest::CommandLine;
using sessiontest::QuestionRecordBytes;
using sessiontest::SessionTest;
using test::ScreenRowText;

const std::string kOneQuestion = QuestionRecordBytes("What comes after one?", "One", '2');

// ---- The title box ----

std::string Framed(const std::string& inside) { return "\xB3" + inside + "\xB3"; }

TEST_F(SessionTest, TitleBoxIsEightFramedLines) {
  ShowTitleBox();
  EXPECT_EQ(ScreenRowText(1), "\xDA" + std::string(47, '\xC4') + "\xBF");
  std::string title = "     >>>>>>>>>> VORLEX <<<<<<<<<<";
  title.resize(47, ' ');
  EXPECT_EQ(ScreenRowText(2), Framed(title));
  for (int row = 3; row <= 7; ++row) {
    const std::string text = ScreenRowText(row);
    ASSERT_EQ(text.size(), 49u) << row;
    const std::string inside = text.substr(1, 47);
    const size_t first = inside.find_first_not_of(' ');
    const size_t last = inside.find_last_not_of(' ');
    ASSERT_NE(first, std::string::npos) << "credit line " << row << " is empty";
    const size_t length = last - first + 1;
    EXPECT_EQ(text, Framed(inside));
    EXPECT_EQ(first, (47 - length) / 2) << "credit line " << row << " is centred";
  }
  EXPECT_NE(ScreenRowText(3).find("Vorlex"), std::string::npos) << "the publisher's line names the project";
  EXPECT_EQ(ScreenRowText(8), "\xC0" + std::string(47, '\xC4') + "\xD9");
  EXPECT_EQ(pc::CursorScreenRow(), 9);
}

TEST_F(SessionTest, TitleBoxIsYellowWithAnsi) {
  DoorSession.ansiEnabled = true;
  ShowTitleBox();
  EXPECT_EQ(ScreenRowText(1).size(), 49u) << "no sequence shows as text";
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, 0x0E);
  EXPECT_EQ(pc::ScreenCell(5, 49).attribute, 0x0E);
}

// ---- Start-up: the question file ----

struct UnusableCase {
  const char* name;
  std::vector<std::string> parameters;
  bool writeFile;
  std::string bytes;
  std::string message;
  bool returning;
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableQuestionFileTest : public SessionTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableQuestionFileTest, ReportsAndEndsWithCode1) {
  const UnusableCase& c = GetParam();
  if (c.writeFile) WriteFile("SFVORLEX.DAT", c.bytes);
  CommandLine line(c.parameters);

  EXPECT_EQ(HaltCode([] { StartUp(); }), 1);

  EXPECT_EQ(ScreenRowText(1), c.message);
  EXPECT_EQ(ScreenRowText(2), c.returning ? "Returning to SPITFIRE!" : "");
  EXPECT_EQ(ScreenRowText(3), "");
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, pc::kLightGrey) << "without ANSI the lines are plain grey";
  EXPECT_EQ(pc::CursorScreenRow(), 24) << "the exit hook ran";
  EXPECT_EQ(pc::CurrentExitHook(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableQuestionFileTest,
    ::testing::Values(
        UnusableCase{"MissingLocal", {"/L"}, false, "", "Vorlex data file not found!", false},
        UnusableCase{"MissingRemote", {}, false, "", "Vorlex data file not found!", true},
        UnusableCase{"EmptyLocal", {"/L"}, true, "", "Vorlex data file holds no questions!", false},
        UnusableCase{"PartRecordRemote", {}, true, std::string(246, 'x'), "Vorlex data file holds no questions!", true}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

// Headless, each line the door leaves on the local screen before a caller is on line
// reaches the sysop's messages (standard error) too.
TEST_P(UnusableQuestionFileTest, HeadlessTellsTheSysop) {
  const UnusableCase& c = GetParam();
  machine.headless = true;
  if (c.writeFile) WriteFile("SFVORLEX.DAT", c.bytes);
  CommandLine line(c.parameters);

  EXPECT_EQ(HaltCode([] { StartUp(); }), 1);

  std::vector<std::string> expected = {c.message};
  if (c.returning) expected.push_back("Returning to SPITFIRE!");
  EXPECT_EQ(machine.sysopMessages, expected);
}

// With a sysop's screen the lines stay off standard error; the sysop's log gets them all the
// same, for a sysop who was not watching.
TEST_P(UnusableQuestionFileTest, WithAScreenTheLinesReachTheLogAlone) {
  const UnusableCase& c = GetParam();
  if (c.writeFile) WriteFile("SFVORLEX.DAT", c.bytes);
  CommandLine line(c.parameters);

  EXPECT_EQ(HaltCode([] { StartUp(); }), 1);

  std::vector<std::string> expected = {c.message};
  if (c.returning) expected.push_back("Returning to SPITFIRE!");
  EXPECT_TRUE(machine.sysopMessages.empty());
  EXPECT_EQ(machine.loggedMessages, expected);
}

struct HeldCase {
  const char* name;
  uint8_t holderMode;  // how another program holds SFVORLEX.DAT open
  std::string sysopLine;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldQuestionFileTest : public SessionTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldQuestionFileTest, NamesTheDosErrorBesideTheMessage) {
  const HeldCase& c = GetParam();
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  uint16_t holder = 0;
  ASSERT_EQ(pc::DosOpen("SFVORLEX.DAT", c.holderMode, holder), pc::kDosOk);
  CommandLine line({"/L"});

  EXPECT_EQ(HaltCode([] { StartUp(); }), 1);
  pc::DosClose(holder);

  EXPECT_EQ(ScreenRowText(1), "Vorlex data file not found!");
  EXPECT_EQ(machine.sysopMessages, std::vector<std::string>{c.sysopLine});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldQuestionFileTest,
    ::testing::Values(HeldCase{"DenyAll", 0x12, "Vorlex: SFVORLEX.DAT: DOS error 32 (sharing violation)"},
                      HeldCase{"WriterDenyingRead", 0x31, "Vorlex: SFVORLEX.DAT: DOS error 32 (sharing violation)"}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

int hooksRun = 0;
void EarlierHook() { ++hooksRun; }

TEST_F(SessionTest, StartUpPreparesTheVisit) {
  WriteFile("SFVORLEX.DAT", kOneQuestion + kOneQuestion + kOneQuestion + "partial");
  WriteFile("sfmess.dat", "0\r\n");
  hooksRun = 0;
  pc::SetExitHook(EarlierHook);
  DoorSession.ansiEnabled = true;
  DoorSession.timeoutCount = 5;
  DoorSession.quitRequested = true;
  DoorSession.minutesAllowed = 7;
  stopOutput = true;
  machine.SetTime(13, 14, 15);
  CommandLine line({"/D12"});

  StartUp();

  EXPECT_EQ(DoorSession.lastRecord, 2);
  EXPECT_EQ(pc::FileMode(), 0x02) << "the open mode is back to read/write compatible";
  EXPECT_EQ(pc::CurrentExitHook(), &DoorExitHook);
  EXPECT_EQ(DoorSession.previousExitHook, &EarlierHook);
  EXPECT_TRUE(pc::TextAttr() & pc::kAttrHighIntensity);
  EXPECT_FALSE(pc::CheckBreak());
  EXPECT_FALSE(stopOutput);
  EXPECT_FALSE(DoorSession.ansiEnabled);
  EXPECT_FALSE(DoorSession.quitRequested);
  EXPECT_FALSE(DoorSession.localMode);
  EXPECT_EQ(DoorSession.timeoutCount, 0);
  EXPECT_EQ(DoorSession.minutesAllowed, 0);
  EXPECT_EQ(DoorSession.startSeconds, 13 * 3600 + 14 * 60 + 15);
  EXPECT_EQ(DoorSession.answerSeconds, 12);
  EXPECT_EQ(DoorSession.dropFileName, "SFMESS.DAT");
  EXPECT_FALSE(DoorSession.displayPathGiven);
  EXPECT_EQ(DoorSession.displayBase, "SFVORLEX");
  EXPECT_EQ(DoorSession.bulletinExt, ".TOP");
  EXPECT_EQ(DoorSession.titleLine, ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<");
  EXPECT_EQ(DoorSession.usageLine, "SFVORLEX /L /P C:\\SF\\DISPLAY\\DORBUL1");
  EXPECT_EQ(std::string(DoorSession.dropFile.name), "SFMESS.DAT");
  EXPECT_EQ(std::string(DoorSession.topTenFile.name), "SFVORLEX.TOP");
  EXPECT_EQ(std::string(DoorSession.timeLimitFile.name), "SFVORLEX.LMT");
  EXPECT_TRUE(DoorSession.questionFile.open);
  EXPECT_EQ(DoorSession.questionFile.recordSize, 247);
  EXPECT_EQ(hooksRun, 0);
}

TEST_F(SessionTest, TheSysopsNameForTheBbsStandsWhereTheDoorNamesItsBbs) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  const std::string longest(42, 'N');
  const std::string tooLong = longest + "  and more";
  struct NameCase {
    const char* setting;
    std::string name;
    std::string titleLine;
  };
  const NameCase cases[] = {
      {nullptr, "SPITFIRE", ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<"},
      {"   ", "SPITFIRE", ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<"},
      {"  Dark Realm  ", "DARK REALM", ">>>>>>> VORLEX FOR DARK REALM BBS <<<<<<"},
      {"Dark Realm BBS", "DARK REALM BBS", ">>>>>>> VORLEX FOR DARK REALM BBS <<<<<<"},
      {"bbs", "BBS", ">>>>>>> VORLEX FOR BBS <<<<<<"},
      {"the 1st bbs in town", "THE 1ST BBS IN TOWN", ">>>>>>> VORLEX FOR THE 1ST BBS IN TOWN BBS <<<<<<"},
      {tooLong.c_str(), longest, ">>>>>>> VORLEX FOR " + longest + " BBS <<<<<<"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
    test::ScopedEnv setting("VORLEX_BBS_NAME", c.setting);
    CommandLine line({});
    StartUp();
    EXPECT_EQ(DoorSession.bbsName, c.name);
    EXPECT_EQ(DoorSession.titleLine, c.titleLine);
    pc::CloseRecords(DoorSession.questionFile);
  }
}

TEST_F(SessionTest, DisplayPathNamesTheBulletin) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  CommandLine line({"/P", "bulletins/dorbul1.txt"});
  StartUp();
  EXPECT_TRUE(DoorSession.displayPathGiven);
  EXPECT_EQ(DoorSession.displayBase, "BULLETINS/DORBUL1");
  EXPECT_EQ(DoorSession.bulletinExt, ".BBS");
  EXPECT_EQ(std::string(DoorSession.topTenFile.name), "BULLETINS/DORBUL1.BBS");
  EXPECT_EQ(DoorSession.dropFileName, "SFDOORS.DAT") << "no drop file: the first name";
}

TEST_F(SessionTest, QuestionFileStaysOpenDenyingWriters) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  CommandLine line({"/L"});
  StartUp();
  uint16_t handle = 0;
  EXPECT_EQ(pc::DosOpen("SFVORLEX.DAT", pc::kAccessReadWrite | pc::kShareDenyNone, handle), pc::kDosSharingViolation);
  EXPECT_EQ(pc::DosOpen("SFVORLEX.DAT", pc::kAccessRead | pc::kShareDenyNone, handle), pc::kDosOk);
  pc::DosClose(handle);
}

TEST_F(SessionTest, AFileOfMoreThan32768RecordsPlaysItsFirst32768) {
  WriteFile("SFVORLEX.DAT", "");
  std::filesystem::resize_file("SFVORLEX.DAT", 247ull * 40000);
  CommandLine line({"/L"});
  StartUp();
  EXPECT_EQ(DoorSession.lastRecord, 32767);
}

// ---- The exit hook ----

TEST_F(SessionTest, ExitHookClearsTheStatusLineAndPutsTheCursorOnRow24) {
  DoorSession.callerName = "Local Usage";
  DoorSession.localMode = true;
  DrawStatusLine();
  ASSERT_NE(ScreenRowText(25), "");
  pc::GotoXY(30, 10);
  pc::SetTextAttr(0x4E);
  pc::SetExitHook(EarlierHook);
  DoorSession.previousExitHook = &EarlierHook;

  DoorExitHook();

  EXPECT_EQ(ScreenRowText(25), "");
  EXPECT_EQ(pc::CursorScreenRow(), 24);
  EXPECT_EQ(pc::CursorScreenColumn(), 1);
  EXPECT_EQ(pc::TextAttr(), pc::kLightGrey);
  pc::GotoXY(1, 25);
  EXPECT_EQ(pc::CursorScreenRow(), 25) << "the window is the whole screen again";
  EXPECT_EQ(pc::CurrentExitHook(), &EarlierHook);
}

TEST_F(SessionTest, ExitHookClosesTheFilesThatAreOpenAndPassesOverTheOthers) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  CommandLine line({"/L"});
  StartUp();
  pc::Rewrite(DoorSession.topTenFile);
  ASSERT_EQ(pc::IOResult(), 0);
  pc::WriteLine(DoorSession.topTenFile, "kept in the buffer until the close");

  DoorExitHook();

  EXPECT_EQ(ReadFile("SFVORLEX.TOP"), "kept in the buffer until the close\r\n");
  EXPECT_FALSE(DoorSession.questionFile.open);
  EXPECT_EQ(DoorSession.topTenFile.mode, pc::TextMode::kClosed);
  EXPECT_EQ(pc::IOResult(), 0) << "the failures of the unopened files were read and dropped";
}

TEST_F(SessionTest, HaltFromAnyDepthRunsTheDoorsHookFirstThenTheEarlierOne) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  CommandLine line({"/L"});
  static bool screenClearedFirst = false;
  screenClearedFirst = false;
  hooksRun = 0;
  pc::SetExitHook([] {
    ++hooksRun;
    screenClearedFirst = ScreenRowText(25).empty() && pc::CursorScreenRow() == 24;
  });
  StartUp();
  DoorSession.callerName = "Local Usage";
  DrawStatusLine();

  EXPECT_EQ(HaltCode([] { pc::Halt(7); }), 7);
  EXPECT_EQ(hooksRun, 1);
  EXPECT_TRUE(screenClearedFirst);
  EXPECT_FALSE(DoorSession.questionFile.open);
}

// ---- The whole visit ----

class VisitTest : public SessionTest {
 protected:
  // The visit from start to halt; the exit code.
  std::optional<int> Visit(const std::vector<std::string>& parameters) {
    CommandLine line(parameters);
    return HaltCode([] { RunSession(); });
  }
};

TEST_F(VisitTest, QuitAtTheFirstQuestionSaysGoodbyeAndEndsWith0) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  machine.idleStepMs = 10;
  machine.steps = {{"[y/n]", "n"}, {"Enter Answer", "q"}};

  EXPECT_EQ(Visit({"/L"}), 0);

  EXPECT_EQ(machine.StepsDone(), 2u);
  const int thanks = RowOf("Thank you for playing Vorlex!");
  ASSERT_NE(thanks, 0);
  EXPECT_EQ(RowOf(">>>>>>>>>> VORLEX <<<<<<<<<<"), thanks - 7) << "the second title box comes right before";
  EXPECT_EQ(RowOf("Returning to SPITFIRE"), 0) << "a local visit";
  EXPECT_EQ(RowOf("You have used all your allotted time!"), 0);
  EXPECT_EQ(RowOf("Try again when you have time"), 0);
  EXPECT_EQ(ScreenRowText(25), "") << "the status line is gone";
  EXPECT_EQ(pc::CursorScreenRow(), 24);
  EXPECT_FALSE(DoorSession.questionFile.open);
  EXPECT_EQ(DoorSession.minutesAllowed, 20) << "local use without a drop file";
}

struct GoodbyeCase {
  const char* name;
  std::vector<std::string> parameters;
  std::string timeLimits;
  std::vector<std::string> goodbye;  // the lines before "Thank you for playing Vorlex!"
  int16_t minutesAllowed;
};
void PrintTo(const GoodbyeCase& c, std::ostream* os) { *os << c.name; }

class GoodbyeTest : public VisitTest, public ::testing::WithParamInterface<GoodbyeCase> {};

// Nobody answers: the ANSI question runs out, then every question times out.
TEST_P(GoodbyeTest, ClosingMessagesFitHowTheVisitEnded) {
  const GoodbyeCase& c = GetParam();
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  if (!c.timeLimits.empty()) WriteFile("SFVORLEX.LMT", c.timeLimits);
  machine.idleStepMs = 50;

  EXPECT_EQ(Visit(c.parameters), 0);

  EXPECT_EQ(DoorSession.minutesAllowed, c.minutesAllowed);
  const int thanks = RowOf("Thank you for playing Vorlex!");
  ASSERT_NE(thanks, 0);
  const int first = thanks - static_cast<int>(c.goodbye.size());
  for (size_t i = 0; i < c.goodbye.size(); ++i) EXPECT_EQ(ScreenRowText(first + static_cast<int>(i)), c.goodbye[i]);
  EXPECT_EQ(ScreenRowText(first - 1), "\xC0" + std::string(47, '\xC4') + "\xD9") << "the title box comes before";
  EXPECT_EQ(RowOf("Returning to SPITFIRE"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, GoodbyeTest,
    ::testing::Values(
        GoodbyeCase{"ThirteenTimeouts", {"/L", "/D0"}, "", {"Try again when you have time to play the game!"}, 20},
        GoodbyeCase{"TwoMinutesFromTheStart", {"/L"}, "10,2\r\n", {"You have used all your allotted time!"}, 2},
        GoodbyeCase{"NoMinutesBecomeTen", {"/L", "/D0"}, "10,0\r\n", {"Try again when you have time to play the game!"},
                    10}),
    [](const ::testing::TestParamInfo<GoodbyeCase>& info) { return std::string(info.param.name); });

// ---- A caller on the serial line ----

namespace remote {

// SFDOORS.DAT for a caller at 2400 bps on the COM port.
std::string DropFile(int comPort) {
  const std::vector<std::string> lines = {"0",  "Remote Caller", "555-1234", "Springfield", "2400", std::to_string(comPort),
                                          "0",  "0",             "SECRET",   "FALSE",       "10",   "0",
                                          "0",  "30",            "0",        "0",           "xx",   "yy",
                                          "FALSE", "2400"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kCom1Vector = 0x0C;
constexpr uint8_t kIrq4Bit = 1 << 4;
void HandlerBeforeTheDoor() {}

struct EndCase {
  const char* name;
  void (*atAnswerPrompt)(test::ScriptedMachine& m, test::ScriptedLine& line);
  int exitCode;
  std::vector<std::string> sent;     // texts the caller received
  std::vector<std::string> notSent;  // texts the caller never received
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RemoteVisitTest : public VisitTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RemoteVisitTest, PlaysOverTheLineAndLeavesThePortAsFound) {
  const EndCase& c = GetParam();
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  WriteFile("SFDOORS.DAT", DropFile(1));
  test::ScriptedLine& line = machine.AttachLine(1);
  pc::PortOut(kCom1 + hw::kMcr, hw::kMcrOut1);
  pc::PortOut(kCom1 + hw::kIer, hw::kIerMs);
  pc::SetIntVec(kCom1Vector, HandlerBeforeTheDoor);
  const uint8_t maskBefore = pc::PortIn(hw::kPicMasterData);
  ASSERT_NE(maskBefore & kIrq4Bit, 0) << "IRQ 4 masked, as the BIOS leaves it";
  machine.idleStepMs = 10;
  // Each prompt is answered once it is wholly on the caller's screen and the door waits.
  int step = 0;
  machine.onIdle = [&](test::ScriptedMachine& m) {
    const std::string prompt = step == 0 ? "[y/n] " : "<Q>uit to SPITFIRE]? ";
    if (step > 1 || line.sent.size() < prompt.size() ||
        line.sent.compare(line.sent.size() - prompt.size(), prompt.size(), prompt) != 0)
      return;
    if (step++ == 0) {
      line.Offer("n");
    } else {
      c.atAnswerPrompt(m, line);
    }
  };

  EXPECT_EQ(Visit({}), c.exitCode);

  for (const std::string& text : c.sent) EXPECT_NE(line.sent.find(text), std::string::npos) << text;
  for (const std::string& text : c.notSent) EXPECT_EQ(line.sent.find(text), std::string::npos) << text;
  EXPECT_EQ(line.sent.find("UART detected"), std::string::npos) << "the sysop's message";
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kMcr), hw::kMcrOut1 | hw::kMcrDtr) << "DTR raised";
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kIer), hw::kIerMs);
  EXPECT_EQ(pc::GetIntVec(kCom1Vector), &HandlerBeforeTheDoor);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), maskBefore);
  EXPECT_FALSE(SerialDriver.Installed);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RemoteVisitTest,
    ::testing::Values(
        EndCase{"CallerQuits",
                [](test::ScriptedMachine&, test::ScriptedLine& line) { line.Offer("q"); },
                0,
                {">>>>>>>>>> VORLEX <<<<<<<<<<", "Thank you for playing Vorlex!",
                 "Returning to SPITFIRE.  Please stand by..."},
                {}},
        EndCase{"SysopSendsTheCallerBack",
                [](test::ScriptedMachine& m, test::ScriptedLine&) { m.TypeScan(pc::kScanShiftF1); },
                1,
                {"\r\n\r\nYour Sysop is returning you to SPITFIRE!\r\n"},
                {"Thank you for playing Vorlex!"}},
        EndCase{"CarrierLost",
                [](test::ScriptedMachine&, test::ScriptedLine& line) { line.inputs.dcd = false; },
                0,
                {"Enter Answer"},
                {"Thank you for playing Vorlex!", "Returning to SPITFIRE"}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The longest name the door takes keeps every line the caller gets within 79 columns, the
// answer prompt with its echo too.
TEST_F(VisitTest, TheSysopsNameForTheBbsReachesTheCallerWithinTheLine) {
  const std::string name(42, 'R');
  test::ScopedEnv setting("VORLEX_BBS_NAME", (name + "REST").c_str());
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  WriteFile("SFDOORS.DAT", DropFile(1));
  test::ScriptedLine& line = machine.AttachLine(1);
  machine.idleStepMs = 10;
  const std::string prompt = "Enter Answer: [1,2,3,4,<Q>uit to " + name + "]? ";
  int step = 0;
  machine.onIdle = [&](test::ScriptedMachine&) {
    const std::string waitFor = step == 0 ? "[y/n] " : prompt;
    if (step > 1 || line.sent.size() < waitFor.size() ||
        line.sent.compare(line.sent.size() - waitFor.size(), waitFor.size(), waitFor) != 0)
      return;
    line.Offer(step++ == 0 ? "n" : "q");
  };

  EXPECT_EQ(Visit({}), 0);

  EXPECT_NE(line.sent.find(prompt), std::string::npos);
  EXPECT_NE(line.sent.find("Returning to " + name + ".  Please stand by..."), std::string::npos);
  EXPECT_NE(line.sent.find(">>>>>>> VORLEX FOR " + name + " BBS <<<<<<"), std::string::npos);
  EXPECT_EQ(line.sent.find("SPITFIRE"), std::string::npos);
  EXPECT_LE(prompt.size() + 1, 79u);
  for (int row = 1; row <= 24; ++row) EXPECT_LT(ScreenRowText(row).size(), 80u) << "row " << row;
}

TEST_F(VisitTest, ACallerOnAPortWithoutAnAddressEndsTheVisitBeforeAnyPortIsTouched) {
  WriteFile("SFVORLEX.DAT", kOneQuestion);
  WriteFile("SFDOORS.DAT", DropFile(5));
  machine.headless = true;
  for (int port = 1; port <= 4; ++port) machine.AttachLine(port);

  EXPECT_EQ(Visit({}), 1);

  EXPECT_NE(RowOf("Vorlex: COM5 has no serial port"), 0);
  EXPECT_EQ(machine.sysopMessages, std::vector<std::string>{"Vorlex: COM5 has no serial port"});
  EXPECT_EQ(pc::CursorScreenRow(), 24) << "the exit hook ran";
  for (int i = 0; i < pc::kSerialPorts; ++i) EXPECT_FALSE(machine.GetBoard().UartInUse(i)) << "COM" << i + 1;
}

}  // namespace remote

}  // namespace
