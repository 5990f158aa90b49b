#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "state/door_session.h"
#include "session/session.h"
#include "tests/unit/session/session_fixture.h"

namespace {

using sessiontest::CommandLine;

struct CommandCase {
  const char* name;
  std::vector<std::string> parameters;
  int16_t answerSeconds;
  bool localMode;
  std::string displayBase;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {
 protected:
  void SetUp() override { ResetDoorSession(); }
};

TEST_P(CommandLineTest, ReadsEachParameterInItsTurn) {
  const CommandCase& c = GetParam();
  CommandLine line(c.parameters);
  ReadCommandLine();
  EXPECT_EQ(DoorSession.answerSeconds, c.answerSeconds);
  EXPECT_EQ(DoorSession.localMode, c.localMode);
  EXPECT_EQ(DoorSession.displayBase.View(), c.displayBase);
}

const std::string kLongFolder = "C:\\" + std::string(72, 'A') + "\\";

INSTANTIATE_TEST_SUITE_P(
    Parameters, CommandLineTest,
    ::testing::Values(
        CommandCase{"NoParameters", {}, 10, false, ""},
        CommandCase{"LowerCaseD15", {"/d15"}, 15, false, ""},
        CommandCase{"DAlone", {"/D"}, 10, false, ""},
        CommandCase{"DX", {"/DX"}, 10, false, ""},
        CommandCase{"NumberFromTheThirdCharacter", {"X/D15"}, 10, false, ""},
        CommandCase{"LaterDWins", {"/D15", "/D"}, 10, false, ""},
        CommandCase{"NegativeSeconds", {"/D-5"}, -5, false, ""},
        CommandCase{"PlusSign", {"/D+7"}, 7, false, ""},
        CommandCase{"LowSixteenBits", {"/D70000"}, 4464, false, ""},
        CommandCase{"BeyondThirtyTwoBits", {"/D99999999999"}, 10, false, ""},
        CommandCase{"TrailingLetters", {"/D15S"}, 10, false, ""},
        CommandCase{"SlashL", {"/l"}, 10, true, ""},
        CommandCase{"LocalWord", {"local"}, 10, true, ""},
        CommandCase{"LocalInsideAWord", {"XLOCALX"}, 10, true, ""},
        CommandCase{"DisplayPath", {"/P", "C:\\SF\\DISPLAY\\DORBUL1.TXT"}, 10, false, "C:\\SF\\DISPLAY\\DORBUL1"},
        CommandCase{"NameCutTo8", {"/P", "C:\\SF\\DISPLAY\\BULLETINFIL.TXT"}, 10, false, "C:\\SF\\DISPLAY\\BULLETIN"},
        CommandCase{"PathWithLocalIsLocal", {"/P", "C:\\LOCAL\\BUL"}, 10, true, "C:\\LOCAL\\BUL"},
        CommandCase{"LowerCaseP", {"/p", "c:\\sf\\bul.txt"}, 10, false, "C:\\SF\\BUL"},
        CommandCase{"PXIsNoP", {"/PX", "C:\\SF\\BUL"}, 10, false, ""},
        CommandCase{"PLast", {"/L", "/P"}, 10, true, ""},
        CommandCase{"PThenEmpty", {"/P", ""}, 10, false, ""},
        CommandCase{"DriveColon", {"/P", "C:BUL.TXT"}, 10, false, "C:BUL"},
        CommandCase{"FolderCutTo67", {"/P", kLongFolder + "XYZ.TXT"}, 10, false,
                    "C:\\" + std::string(64, 'A') + "XYZ"},
        CommandCase{"LinuxPath", {"/P", "/srv/bbs/display/dorbul1"}, 10, false, "/SRV/BBS/DISPLAY/DORBUL1"},
        CommandCase{"LinuxFoldersAreNoSwitches", {"/D15", "/P", "/srv/lib/display/bul.txt"}, 15, false,
                    "/SRV/LIB/DISPLAY/BUL"},
        CommandCase{"LinuxPathWithLocal", {"/P", "/srv/local/bul"}, 10, true, "/SRV/LOCAL/BUL"},
        CommandCase{"SwitchesAfterThePathCount", {"/P", "/srv/bul", "/D20", "/L"}, 20, true, "/SRV/BUL"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

}  // namespace
