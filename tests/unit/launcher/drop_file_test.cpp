// The launcher's reading of the drop files BBSes write, and the SFDOORS.DAT and line the
// door gets for each.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tools/vorlex_door/caller_name.h"
#include "tools/vorlex_door/drop_file.h"
#include "tools/vorlex_door/launch.h"

namespace {

using launcher::DropCaller;
using launcher::DropError;
using launcher::DropKind;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
    } else {
      line += text[i];
    }
  }
  EXPECT_TRUE(line.empty()) << "the door's SFDOORS.DAT ends without CR LF";
  return lines;
}

std::string Join(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Files as the BBSes write them: Spitfire's own twenty lines, Synchronet's thirty-two (LF line
// ends, the password on line 3), and the common DOOR32.SYS, DOOR.SYS and DORINFOn.DEF.
std::string Spitfire() {
  return Join({"7", "Ann Spitfire", "secret", "Ann", "14400", "2", "0", "0", "C:\\SF", " TRUE",
               "20", "0", "0", "25", "0", "0", "FALSE", "FALSE", "TRUE", "38400"},
              "\r\n");
}

std::string SynchronetSfdoors(const std::string& rate, const std::string& minutesLeft) {
  std::vector<std::string> lines = {"1", "Sam Sync", "hunter2", "Sam", rate, "0", minutesLeft,
                                    "45000", "/sbbs/node2/", "TRUE", "60", "0", "0", "240",
                                    "44000", "0", "FALSE", "FALSE", "FALSE", rate, "FALSE", "0",
                                    "0", "2", "5", "0", "0", "0", "0", "0", "555-0100",
                                    "Springfield"};
  return Join(lines, "\n");
}

std::string Door32(const std::string& type, const std::string& handle) {
  return Join({type, handle, "0", "Some BBS 1.0", "3", "Dee Real", "DeeHandle", "30", "41", "1",
               "4"},
              "\r\n");
}

std::string DoorSys(const std::string& port, const std::string& graphics) {
  std::vector<std::string> lines(52, "");
  lines[0] = port;
  lines[1] = "33600";
  lines[2] = "8";
  lines[3] = "6";
  lines[4] = "38400";
  lines[9] = "Bo Doorsys";
  lines[14] = "25";
  lines[17] = "3000";
  lines[18] = "50";
  lines[19] = graphics;
  return Join(lines, "\r\n");
}

std::string Dorinfo(const std::string& port, const std::string& graphics) {
  return Join({"Some BBS", "SYS", "OP", port, "19200 BAUD,N,8,1", "0", "CAL", "DORINFO",
               "Anytown", graphics, "15", "33", "-1"},
              "\r\n");
}

// What the door gets for the caller: its SFDOORS.DAT (lines 2, 5, 6, 10, 11, 14, and no
// password on line 3), the line, and the node the work folder is named for.
struct DoorGets {
  std::string name, rate, port, ansi, level, minutes;
  bool remote;
  std::string line;
  int node;
};

void ExpectVisit(const DropCaller& caller, const DoorGets& want) {
  EXPECT_EQ(caller.node, want.node);
  launcher::Visit visit = launcher::PlanVisit(caller, std::nullopt);
  EXPECT_EQ(visit.remote, want.remote);
  EXPECT_EQ(visit.line, want.line);
  std::vector<std::string> door = Lines(visit.sfdoors);
  ASSERT_EQ(door.size(), 20u);
  EXPECT_EQ(door[1], want.name);
  EXPECT_EQ(door[2], "") << "a password line reached the door's file";
  EXPECT_EQ(door[4], want.rate);
  EXPECT_EQ(door[5], want.port);
  EXPECT_EQ(door[9], want.ansi);
  EXPECT_EQ(door[10], want.level);
  EXPECT_EQ(door[13], want.minutes);
}

struct Case {
  const char* what;
  DropKind kind;
  const char* fileName;
  std::string bytes;
  DoorGets want;
};

TEST(LauncherDropFiles, EachKindGivesTheDoorItsCallerAndLine) {
  const std::vector<Case> cases = {
      {"Spitfire's own, remote on COM2", DropKind::Sfdoors, "SFDOORS.DAT", Spitfire(),
       {"Ann Spitfire", "14400", "2", " TRUE", "20", "25", true, "stdio", 0}},
      {"Synchronet's on a telnet node: minutes left from line 7, node from line 24",
       DropKind::Sfdoors, "SFDOORS.DAT", SynchronetSfdoors("38400", "57"),
       {"Sam Sync", "38400", "1", "TRUE", "60", "57", true, "stdio", 2}},
      {"Synchronet's for a local visit", DropKind::Sfdoors, "sfdoors.dat",
       SynchronetSfdoors("0", "57"), {"Sam Sync", "0", "1", "TRUE", "60", "57", false, "", 2}},
      {"DOOR32.SYS telnet with a socket handle", DropKind::Door32, "DOOR32.SYS", Door32("2", "5"),
       {"DeeHandle", "38400", "1", "TRUE", "30", "41", true, "fd:5,telnet", 4}},
      {"DOOR32.SYS telnet on standard input and output", DropKind::Door32, "door32.sys",
       Door32("2", "-1"), {"DeeHandle", "38400", "1", "TRUE", "30", "41", true, "stdio", 4}},
      {"DOOR32.SYS serial with a handle", DropKind::Door32, "DOOR32.SYS", Door32("1", "7"),
       {"DeeHandle", "38400", "1", "TRUE", "30", "41", true, "fd:7", 4}},
      {"DOOR32.SYS local", DropKind::Door32, "DOOR32.SYS", Door32("0", "0"),
       {"DeeHandle", "0", "1", "TRUE", "30", "41", false, "", 4}},
      {"DOOR.SYS on COM3 with graphics", DropKind::DoorSys, "DOOR.SYS", DoorSys("COM3:", "GR"),
       {"Bo Doorsys", "33600", "3", "TRUE", "25", "50", true, "stdio", 6}},
      {"DOOR.SYS local, no graphics", DropKind::DoorSys, "DOOR.SYS", DoorSys("COM0:", "NG"),
       {"Bo Doorsys", "0", "1", "FALSE", "25", "50", false, "", 6}},
      {"DORINFO3.DEF on COM1", DropKind::Dorinfo, "DORINFO3.DEF", Dorinfo("COM1", "1"),
       {"CAL DORINFO", "19200", "1", "TRUE", "15", "33", true, "stdio", 3}},
      {"DORINFOB.DEF, node 11, local", DropKind::Dorinfo, "DORINFOB.DEF", Dorinfo("COM0", "0"),
       {"CAL DORINFO", "0", "1", "FALSE", "15", "33", false, "", 11}},
      {"DORINFO0.DEF, node 10", DropKind::Dorinfo, "DORINFO0.DEF", Dorinfo("COM2", "0"),
       {"CAL DORINFO", "19200", "2", "FALSE", "15", "33", true, "stdio", 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(launcher::KindOfName(c.fileName), c.kind);
    DropError error;
    std::optional<DropCaller> caller = launcher::ParseDropFile(c.kind, c.bytes, c.fileName, c.fileName, error);
    ASSERT_TRUE(caller.has_value()) << error.message;
    ExpectVisit(*caller, c.want);
  }
}

// Drop files as the BBSes wrote them for a made test user (tests/data/dropfiles/).
TEST(LauncherDropFiles, FilesTheBbsesWroteGiveTheDoorTheirCaller) {
  struct BbsCase {
    const char* file;
    DoorGets want;
  };
  const std::vector<BbsCase> cases = {
      // ENiGMA½ writes fixed times (546 and 256 minutes) and the user's name, up to its first
      // blank, as both first and last name of DORINFOn.DEF.
      {"enigma/door32.sys", {"Ann Miller", "115200", "1", "TRUE", "30", "546", true, "stdio", 1}},
      {"enigma/DOOR.SYS", {"Ann Miller", "57600", "1", "TRUE", "30", "256", true, "stdio", 1}},
      {"enigma/DORINFO1.DEF", {"Ann Ann", "57600", "1", "TRUE", "30", "546", true, "stdio", 1}},
      // Synchronet, for a native door on standard input and output: its 32-line SFDOORS.DAT
      // and DOOR.SYS hold the user's password (lines 3 and 14), its DORINFO1.DEF has 12 lines
      // in capitals, and its DOOR32.SYS says comm type 0, a local visit.
      {"synchronet/SFDOORS.DAT", {"Test Caller", "38400", "1", "TRUE", "50", "239", true, "stdio", 1}},
      // Its DOOR.SYS has its chat handle, eight characters at most, as the alias of line 36.
      {"synchronet/DOOR.SYS", {"Test Cal", "38400", "1", "TRUE", "50", "239", true, "stdio", 1}},
      {"synchronet/DORINFO1.DEF", {"TEST CALLER", "38400", "1", "TRUE", "50", "239", true, "stdio", 1}},
      {"synchronet/DOOR32.SYS", {"Test Caller", "0", "1", "TRUE", "50", "239", false, "", 1}},
      // With I/O Method "Socket": comm type 2 and a socket that carries no telnet.
      {"synchronet/socket/DOOR32.SYS", {"Test Caller", "38400", "1", "TRUE", "50", "240", true, "fd:15", 1}},
  };
  for (const BbsCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string found;
    DropError error;
    std::optional<DropCaller> caller =
        launcher::ReadDropFile(std::string(VORLEX_TEST_DATA) + "/dropfiles/" + c.file, found, error);
    ASSERT_TRUE(caller.has_value()) << error.message;
    ExpectVisit(*caller, c.want);
  }
}

TEST(LauncherDropFiles, SpitfiresOwnFileGoesOnAsItIsButItsPassword) {
  DropError error;
  std::optional<DropCaller> caller =
      launcher::ParseDropFile(DropKind::Sfdoors, Spitfire(), "SFDOORS.DAT", "SFDOORS.DAT", error);
  ASSERT_TRUE(caller.has_value()) << error.message;
  std::vector<std::string> expected = Lines(Spitfire());
  expected[2] = "";
  EXPECT_EQ(Lines(launcher::PlanVisit(*caller, std::nullopt).sfdoors), expected);
}

TEST(LauncherDropFiles, AGivenLineMakesEvenALocalVisitRemoteAtARateTheDoorReadsAsRemote) {
  DropError error;
  std::optional<DropCaller> caller =
      launcher::ParseDropFile(DropKind::Door32, Door32("0", "0"), "DOOR32.SYS", "DOOR32.SYS", error);
  ASSERT_TRUE(caller.has_value()) << error.message;
  launcher::Visit visit = launcher::PlanVisit(*caller, std::string("connect:127.0.0.1:7000,raw"));
  EXPECT_TRUE(visit.remote);
  EXPECT_EQ(visit.line, "connect:127.0.0.1:7000,raw");
  EXPECT_EQ(Lines(visit.sfdoors)[4], "38400");
}

struct BadCase {
  const char* what;
  DropKind kind;
  std::string bytes;
  std::string message;  // the error after "FILE: "
};

TEST(LauncherDropFiles, AFileItCannotUseNamesTheLineAndWhatIsWrong) {
  std::vector<std::string> door32 = Lines(Door32("2", "-1"));
  auto door32With = [&](size_t line, const std::string& text) {
    std::vector<std::string> lines = door32;
    lines[line - 1] = text;
    return Join(lines, "\r\n");
  };
  std::vector<std::string> shortDoorSys = Lines(DoorSys("COM1:", "GR"));
  shortDoorSys.pop_back();
  const std::vector<BadCase> cases = {
      {"an empty file", DropKind::Door32, "", "line 1: missing: the file is empty"},
      {"a line missing", DropKind::DoorSys, Join(shortDoorSys, "\r\n"),
       "line 52: missing: DOOR.SYS has 52 lines, this file 51"},
      {"a time that is no number", DropKind::Door32, door32With(9, "lots"),
       "line 9: the time left is no number: \"lots\""},
      {"a number line left empty", DropKind::Door32, door32With(8, " "),
       "line 8: the security level is empty"},
      {"a number too large", DropKind::Door32, door32With(11, "99999999999"),
       "line 11: the node number is out of range: \"99999999999\""},
      {"a comm type no BBS writes", DropKind::Door32, door32With(1, "3"),
       "line 1: the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
      {"a name with control characters", DropKind::Door32, door32With(7, "Evil\x1b[2J"),
       "line 7: the handle holds control characters"},
      {"a line of 1 MB", DropKind::Door32, door32With(6, std::string(1 << 20, 'x')),
       "line 6: longer than 1024 characters"},
      {"no COM port", DropKind::DoorSys, [] {
         std::vector<std::string> lines = Lines(DoorSys("COM1:", "GR"));
         lines[0] = "modem";
         return Join(lines, "\r\n");
       }(),
       "line 1: the COM port is not COMn: \"modem\""},
      {"a graphics mode DOOR.SYS lacks", DropKind::DoorSys, DoorSys("COM1:", "colour"),
       "line 20: the graphics mode is not GR, NG, 7E or RIP: \"colour\""},
      {"Spitfire's ANSI flag neither true nor false", DropKind::Sfdoors, [] {
         std::vector<std::string> lines = Lines(Spitfire());
         lines[9] = "yes";
         return Join(lines, "\r\n");
       }(),
       "line 10: the ANSI flag is neither TRUE nor FALSE: \"yes\""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    DropError error;
    EXPECT_FALSE(launcher::ParseDropFile(c.kind, c.bytes, "F", "DORINFO1.DEF", error).has_value());
    EXPECT_EQ(error.message, "F: " + c.message);
  }
}

TEST(LauncherDropFiles, RandomBytesAreRefusedWithOneLine) {
  // A drawn file of every byte value, as a damaged or foreign file would be.
  unsigned seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    size_t length = 1 + (seed % 3000);
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      bytes += static_cast<char>(seed >> 16);
    }
    for (DropKind kind : {DropKind::Sfdoors, DropKind::Door32, DropKind::DoorSys, DropKind::Dorinfo}) {
      DropError error;
      EXPECT_FALSE(launcher::ParseDropFile(kind, bytes, "F", "DORINFO1.DEF", error).has_value());
      EXPECT_EQ(error.message.rfind("F: line ", 0), 0u) << error.message;
      EXPECT_EQ(error.message.find('\n'), std::string::npos);
    }
  }
}

TEST(LauncherDropFiles, NamesItReadsWithoutRegardToCase) {
  const std::vector<std::pair<const char*, std::optional<DropKind>>> names = {
      {"SFDOORS.DAT", DropKind::Sfdoors}, {"door32.sys", DropKind::Door32},
      {"Door.Sys", DropKind::DoorSys},    {"DORINFO.DEF", DropKind::Dorinfo},
      {"dorinfo12.def", DropKind::Dorinfo}, {"DORINFOA.DEF", DropKind::Dorinfo},
      {"DORINFOXY.DEF", std::nullopt},    {"SFMAIN.DAT", std::nullopt},
      {"DOOR32.SYS.bak", std::nullopt},   {"CHAIN.TXT", std::nullopt},
  };
  for (const auto& [name, kind] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(launcher::KindOfName(name), kind);
  }
}

// A table of names with what the door's SFDOORS.DAT shows other callers: control bytes of
// an 8-bit terminal and UTF-8 encoded C1 controls become "?", every other UTF-8 stays.
TEST(LauncherDropFiles, ANamesControlBytesNeverReachTheDoorsFile) {
  struct NameCase {
    const char* what;
    std::string name;
    std::string shown;
  };
  const std::vector<NameCase> cases = {
      {"CSI of an 8-bit terminal", "Dee\x9B" "2J", "Dee?2J"},
      {"every raw C1 byte", "\x80\x85\x9F", "???"},
      {"U+009B encoded in UTF-8: one mark", "Dee\xC2\x9B" "2J", "Dee?2J"},
      {"U+0080 and U+009F", "\xC2\x80-\xC2\x9F", "?-?"},
      {"a C1 byte inside a well-formed sequence stays (U+011B)", "Zden\xC4\x9Bk", "Zden\xC4\x9Bk"},
      {"UTF-8 of two, three and four bytes stays", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"U+00A0 and up in the C2 row stays", "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
      {"a lead byte cut short before a C1 byte", "\xE2\x9B", "\xE2?"},
      {"an overlong form is no sequence", "\xE0\x82\x9B", "\xE0??"},
      {"a surrogate is no sequence", "\xED\xA0\x80", "\xED\xA0?"},
      {"past U+10FFFF is no sequence", "\xF4\x90\x80\x80", "\xF4???"},
      {"a lead byte at the end", "Ann\xC3", "Ann\xC3"},
      {"bytes of an 8-bit set from 0xA0 up stay", "M\xFCller \xA9", "M\xFCller \xA9"},
      {"C0 controls and DEL", "a\x1b[2Jb\x7F", "a?[2Jb?"},
      {"plain ASCII", "Ann Miller", "Ann Miller"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(launcher::CleanCallerName(c.name), c.shown);
  }

  // Where the launcher writes the door's SFDOORS.DAT, from a file of its own making and from
  // Spitfire's passed on line for line.
  std::vector<std::string> door32 = Lines(Door32("2", "-1"));
  door32[6] = "Dee\x9B" "2J\xC2\x9B";
  DropError error;
  std::optional<DropCaller> caller =
      launcher::ParseDropFile(DropKind::Door32, Join(door32, "\r\n"), "DOOR32.SYS", "DOOR32.SYS", error);
  ASSERT_TRUE(caller.has_value()) << error.message;
  EXPECT_EQ(Lines(launcher::PlanVisit(*caller, std::nullopt).sfdoors)[1], "Dee?2J?");
  std::vector<std::string> spitfire = Lines(Spitfire());
  spitfire[1] = "Ann\x9B" "5m";
  caller = launcher::ParseDropFile(DropKind::Sfdoors, Join(spitfire, "\r\n"), "SFDOORS.DAT", "SFDOORS.DAT", error);
  ASSERT_TRUE(caller.has_value()) << error.message;
  EXPECT_EQ(Lines(launcher::PlanVisit(*caller, std::nullopt).sfdoors)[1], "Ann?5m");
}

// The door keeps names in the PC's character set: a UTF-8 name (ENiGMA½ writes its users' names
// so) reaches its SFDOORS.DAT as CP437, one byte a character, and shows in the top ten as the
// caller typed it.
TEST(LauncherDropFiles, AUtf8NameReachesTheDoorInCp437) {
  struct NameCase {
    const char* what;
    std::string name;
    std::string door;
  };
  const std::vector<NameCase> cases = {
      {"accented letters", "Jos\xC3\xA9 M\xC3\xBCller", "Jos\x82 M\x81ller"},
      {"a box-drawing line and a Greek letter", "\xE2\x94\x80\xCE\xB1", "\xC4\xE0"},
      {"a character the PC lacks", "\xE2\x82\xAC 5", "? 5"},
      {"a C1 control, encoded", "Dee\xC2\x9B" "2J", "Dee?2J"},
      {"bytes of an 8-bit set from 0xA0 up stay", "M\xFCller \xA9", "M\xFCller \xA9"},
      {"plain ASCII", "Ann Miller", "Ann Miller"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(launcher::CallerNameForDoor(c.name), c.door);
  }
  std::vector<std::string> door32 = Lines(Door32("2", "-1"));
  door32[6] = "Jos\xC3\xA9";
  DropError error;
  std::optional<DropCaller> caller =
      launcher::ParseDropFile(DropKind::Door32, Join(door32, "\r\n"), "DOOR32.SYS", "DOOR32.SYS", error);
  ASSERT_TRUE(caller.has_value()) << error.message;
  EXPECT_EQ(Lines(launcher::PlanVisit(*caller, std::nullopt).sfdoors)[1], "Jos\x82");
}

// One name for a caller wherever the BBS writes two: the alias (the name other callers see)
// unless the sysop asks for the real name, and the other when the one asked for is empty.
TEST(LauncherDropFiles, TheAliasWhereTheFileGivesOneTheRealNameOnAsking) {
  using launcher::NameChoice;
  std::vector<std::string> doorSys = Lines(DoorSys("COM1:", "GR"));
  doorSys[35] = "Bo's Alias";
  std::vector<std::string> doorSysNoAlias = Lines(DoorSys("COM1:", "GR"));
  std::vector<std::string> door32NoAlias = Lines(Door32("2", "-1"));
  door32NoAlias[6] = "";
  std::vector<std::string> door32NoReal = Lines(Door32("2", "-1"));
  door32NoReal[5] = "";
  std::vector<std::string> doorSysAliasOnly = doorSys;
  doorSysAliasOnly[9] = "";
  struct NameCase {
    const char* what;
    DropKind kind;
    std::string bytes;
    std::string alias;  // the name with the default choice
    std::string real;   // with --name real
  };
  const std::vector<NameCase> cases = {
      {"DOOR32.SYS: line 7, or line 6", DropKind::Door32, Door32("2", "-1"), "DeeHandle", "Dee Real"},
      {"DOOR32.SYS without a handle", DropKind::Door32, Join(door32NoAlias, "\r\n"), "Dee Real", "Dee Real"},
      {"DOOR32.SYS without a real name", DropKind::Door32, Join(door32NoReal, "\r\n"), "DeeHandle", "DeeHandle"},
      {"DOOR.SYS: line 36, or line 10", DropKind::DoorSys, Join(doorSys, "\r\n"), "Bo's Alias", "Bo Doorsys"},
      {"DOOR.SYS without an alias", DropKind::DoorSys, Join(doorSysNoAlias, "\r\n"), "Bo Doorsys", "Bo Doorsys"},
      {"DOOR.SYS with only an alias", DropKind::DoorSys, Join(doorSysAliasOnly, "\r\n"), "Bo's Alias",
       "Bo's Alias"},
      {"SFDOORS.DAT has one name", DropKind::Sfdoors, SynchronetSfdoors("38400", "57"), "Sam Sync", "Sam Sync"},
      {"DORINFOn.DEF has one name", DropKind::Dorinfo, Dorinfo("COM1", "1"), "CAL DORINFO", "CAL DORINFO"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    DropError error;
    std::optional<DropCaller> caller = launcher::ParseDropFile(c.kind, c.bytes, "F", "DORINFO1.DEF", error);
    ASSERT_TRUE(caller.has_value()) << error.message;
    EXPECT_EQ(caller->name, c.alias) << "the name the door gets unless asked";
    EXPECT_EQ(launcher::ChooseName(*caller, NameChoice::Alias), c.alias);
    EXPECT_EQ(launcher::ChooseName(*caller, NameChoice::Real), c.real);
  }
  doorSys[35] = "Bo\x1b[2J";
  DropError error;
  EXPECT_FALSE(launcher::ParseDropFile(DropKind::DoorSys, Join(doorSys, "\r\n"), "F", "DOOR.SYS", error));
  EXPECT_EQ(error.message, "F: line 36: the alias holds control characters");
  doorSysAliasOnly[35] = "";
  EXPECT_FALSE(launcher::ParseDropFile(DropKind::DoorSys, Join(doorSysAliasOnly, "\r\n"), "F", "DOOR.SYS", error));
  EXPECT_EQ(error.message, "F: line 10: the name and the alias (line 36) are empty");
}

TEST(LauncherCommandLine, OptionsThenTheDropFileThenTheDoorsOwnParameters) {
  using Ask = launcher::LaunchOptions::Ask;
  struct GoodCase {
    std::vector<std::string> args;
    Ask ask;
    std::string home;
    std::optional<std::string> line;
    std::string drop;
    std::vector<std::string> doorArgs;
  };
  const std::vector<GoodCase> good = {
      {{"--home", "/bbs/vorlex", "--line", "tty:/dev/ttyS1", "node1/DOOR.SYS", "/D15"},
       Ask::Launch, "/bbs/vorlex", "tty:/dev/ttyS1", "node1/DOOR.SYS", {"/D15"}},
      {{"--home=/bbs/vorlex", "--line=stdio,utf8", "DOOR.SYS"}, Ask::Launch, "/bbs/vorlex", "stdio,utf8", "DOOR.SYS", {}},
      {{"--", "-odd/DOOR.SYS", "--help"}, Ask::Launch, ".", std::nullopt, "-odd/DOOR.SYS", {"--help"}},
      {{"DOOR.SYS", "--version"}, Ask::Launch, ".", std::nullopt, "DOOR.SYS", {"--version"}},
      {{"--help"}, Ask::Help, ".", std::nullopt, "", {}},
      {{"-h", "DOOR.SYS"}, Ask::Help, ".", std::nullopt, "", {}},
      {{"--home", "/x", "--version"}, Ask::Version, "/x", std::nullopt, "", {}},
  };
  for (const GoodCase& c : good) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    launcher::LaunchOptions options;
    std::string error;
    ASSERT_TRUE(launcher::ParseLaunchCommandLine(c.args, options, error)) << error;
    EXPECT_EQ(options.ask, c.ask);
    EXPECT_EQ(options.home, c.home);
    EXPECT_EQ(options.line, c.line);
    EXPECT_EQ(options.drop, c.drop);
    EXPECT_EQ(options.doorArgs, c.doorArgs);
    EXPECT_EQ(options.charset, "auto");
    EXPECT_EQ(options.name, launcher::NameChoice::Alias);
    EXPECT_FALSE(options.bbsName.has_value());
  }

  launcher::LaunchOptions options;
  std::string error;
  ASSERT_TRUE(launcher::ParseLaunchCommandLine(
      {"--charset", "utf8", "--bbs-name=Night Owl", "--name", "real", "DOOR32.SYS", "/D15"}, options, error))
      << error;
  EXPECT_EQ(options.charset, "utf8");
  EXPECT_EQ(options.bbsName, "Night Owl");
  EXPECT_EQ(options.name, launcher::NameChoice::Real);
  EXPECT_EQ(options.drop, "DOOR32.SYS");
  options = launcher::LaunchOptions();
  ASSERT_TRUE(launcher::ParseLaunchCommandLine({"--who", "--home", "/srv/vorlex"}, options, error)) << error;
  EXPECT_EQ(options.ask, Ask::Who);
  EXPECT_EQ(options.home, "/srv/vorlex");
  EXPECT_EQ(launcher::DoorCommandLine("/opt/sfvorlex", {"/D15"}),
            (std::vector<std::string>{"/opt/sfvorlex", "/P", "C:\\SFVORLEX", "/D15"}));

  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "no drop file given"},
      {{"--home"}, "--home needs a value"},
      {{"--home="}, "--home needs a value"},
      {{"--line", ""}, "--line needs a value"},
      {{"--colour", "DOOR.SYS"}, "unknown option --colour"},
      {{"-x", "DOOR.SYS"}, "unknown option -x"},
      {{"--home", "/x"}, "no drop file given"},
      {{"--charset", "latin1", "DOOR.SYS"}, "--charset \"latin1\": expected auto, cp437 or utf8"},
      {{"--name=handle", "DOOR.SYS"}, "--name \"handle\": expected alias or real"},
      {{"--bbs-name", "", "DOOR.SYS"}, "--bbs-name needs a value"},
      {{"--who", "DOOR.SYS"}, "--who takes no drop file: DOOR.SYS"},
  };
  for (const auto& [args, message] : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    launcher::LaunchOptions ignored;
    std::string error = "left from before";
    EXPECT_FALSE(launcher::ParseLaunchCommandLine(args, ignored, error));
    EXPECT_EQ(error, message);
  }
}

// A --line value is checked as the door would take it, and reported under its own name.
TEST(LauncherCommandLine, ALineValueTheDoorCannotUseNamesTheOption) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stdio", ""},
      {"fd:2,telnet", ""},
      {"listen:2323", ""},
      {"tty:/dev/null", ""},
      {"bogus", "--line \"bogus\": expected stdio, fd:N,"},
      {"stdio,colour", "--line \"stdio,colour\": unknown option"},
      {"fd:977", "--line fd:977: the descriptor 977 is not open in this process"},
      {"tty:/dev/vorlex-nonexistent", "--line tty:/dev/vorlex-nonexistent: /dev/vorlex-nonexistent: No such file"},
  };
  for (const auto& [spec, message] : cases) {
    SCOPED_TRACE(spec);
    std::string error;
    EXPECT_EQ(launcher::CheckLineOption(spec, error), message.empty());
    EXPECT_EQ(error.substr(0, message.size()), message);
  }
}

// The launcher has the door ask the caller's terminal for its character set unless the sysop
// chose one: with --charset, or in the --line itself.
TEST(LauncherCommandLine, TheLineGetsTheCharsetUnlessItSaysOne) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"stdio", "auto", "stdio,charset=auto"},
      {"fd:5,telnet", "auto", "fd:5,telnet,charset=auto"},
      {"fd:5,telnet", "cp437", "fd:5,telnet,charset=cp437"},
      {"listen:127.0.0.1:2323", "utf8", "listen:127.0.0.1:2323,charset=utf8"},
      {"stdio,utf8", "auto", "stdio,utf8"},
      {"fd:5,telnet,charset=cp437", "auto", "fd:5,telnet,charset=cp437"},
      {"connect:h:1,charset=auto,raw", "utf8", "connect:h:1,charset=auto,raw"},
      {"tty:/dev/utf8", "auto", "tty:/dev/utf8,charset=auto"},
  };
  for (const auto& [line, charset, given] : cases) {
    SCOPED_TRACE(line + " with " + charset);
    EXPECT_EQ(launcher::WithCharset(line, charset), given);
  }
}

}  // namespace
