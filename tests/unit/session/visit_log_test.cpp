// The visit log: the line of a visit's start and of its end, for every way a visit ends, and
// the node's reports for "who is on".

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bios/keyboard.h"
#include "session/session.h"
#include "tests/unit/platform_files/temp_folder.h"
#include "tests/unit/session/session_fixture.h"
#include "vorlex_version.h"

namespace {

using sessiontest::CommandLine;
using sessiontest::QuestionRecordBytes;
using sessiontest::SessionTest;

const std::string kRightIsOne = QuestionRecordBytes("Which is the first?", "One", '1');
const std::string kVersion = std::string("Vorlex ") + kVorlexVersion;

// SFDOORS.DAT for a caller at 2400 bps on COM1 with 30 minutes.
std::string RemoteDropFile() {
  const std::vector<std::string> lines = {"0", "Remote Caller", "", "", "2400", "1", "0", "0", "", "FALSE",
                                          "10", "0", "0", "30", "0", "0", "", "", "FALSE", "2400"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The plain bulletin with these percentages, highest first, and default lines after them.
std::string Bulletin(const std::vector<int>& percents) {
  std::string text = ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<\r\n             - Top Ten Review -\r\n";
  for (size_t i = 0; i < 10; ++i) {
    if (i < percents.size()) {
      char line[64];
      std::snprintf(line, sizeof line, "%3d%% %30s..01-02-03\r\n", percents[i], "EARLIER CALLER");
      std::string entry = line;
      for (size_t c = 5; c < 35 && entry[c] == ' '; ++c) entry[c] = '.';
      text += entry;
    } else {
      text += "  0% .................YOUR NAME COULD BE HERE\r\n";
    }
  }
  return text;
}

// A prompt on the cursor's row, and what happens there: keys typed at the sysop's keyboard, or
// something done to the machine or the caller's line.
struct Step {
  std::string prompt;
  std::string keys;
  void (*act)(test::ScriptedMachine& machine, test::ScriptedLine* line) = nullptr;
};

std::vector<Step> Answers(int count, const std::string& key) {
  return std::vector<Step>(static_cast<size_t>(count), Step{"Enter Answer", key});
}

std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

struct EndCase {
  const char* name;
  bool remote;
  std::vector<std::string> parameters;
  std::string timeLimits;  // SFVORLEX.LMT, when not empty
  std::vector<int> bulletin;
  bool readOnlyBulletin;
  std::vector<Step> steps;
  int exitCode;
  std::string start;  // the start line's text after "visit start: "; empty: no start line
  std::string end;    // the end line's text after "visit end: "
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const std::string kLocalStart = "caller \"Local Usage\", drop file none, local, 20 minutes, " + kVersion;
const std::string kRemoteStart = "caller \"Remote Caller\", drop file SFDOORS.DAT, line telnet 127.0.0.1:5555, "
                                 "charset utf8 (terminal), 2400 bps, 30 minutes, " + kVersion;

void DropCarrier(test::ScriptedMachine&, test::ScriptedLine* line) { line->inputs.dcd = false; }
void HangUpSignal(test::ScriptedMachine& machine, test::ScriptedLine*) { machine.SignalHangUp(); }
void TermSignal(test::ScriptedMachine& machine, test::ScriptedLine*) { machine.SignalStop(SIGTERM); }
void ShiftF1(test::ScriptedMachine& machine, test::ScriptedLine*) { machine.TypeScan(pc::kScanShiftF1); }
void ShiftF9(test::ScriptedMachine& machine, test::ScriptedLine*) { machine.TypeScan(pc::kScanShiftF9); }

const Step kNoAnsi{"[y/n]", "n"};

class VisitLogTest : public SessionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(VisitLogTest, StartAndEndSayHowTheVisitWent) {
  const EndCase& c = GetParam();
  WriteFile("SFVORLEX.DAT", kRightIsOne);
  if (!c.timeLimits.empty()) WriteFile("SFVORLEX.LMT", c.timeLimits);
  if (!c.bulletin.empty()) WriteFile("SFVORLEX.TOP", Bulletin(c.bulletin));
  if (c.readOnlyBulletin) {
    WriteFile("SFVORLEX.TOP", Bulletin({}));
    chmod("SFVORLEX.TOP", 0444);
  }
  test::ScriptedLine* line = nullptr;
  if (c.remote) {
    WriteFile("SFDOORS.DAT", RemoteDropFile());
    line = &machine.AttachLine(1);
    machine.callerLine = pc::CallerLine{};
    std::snprintf(machine.callerLine.kind, sizeof machine.callerLine.kind, "telnet");
    std::snprintf(machine.callerLine.address, sizeof machine.callerLine.address, "127.0.0.1:5555");
    machine.callerLine.utf8 = true;
    machine.callerLine.charsetFrom = pc::CharsetFrom::kTerminal;
    // The modem hangs up when DTR drops, as a caller's modem set to AT&D2 does.
    machine.onServe = [line, raised = false](test::ScriptedMachine&) mutable {
      if (line->dtr) raised = true;
      if (raised && !line->dtr) line->inputs.dcd = false;
    };
  }
  machine.idleStepMs = 10;
  // A step is taken at its prompt, and the next one no sooner than the cursor has left that
  // row: the door looks for stop keys with the prompt still on it, before it echoes the answer.
  size_t next = 0;
  bool armed = true;
  machine.onIdle = [&](test::ScriptedMachine& m) {
    if (next >= c.steps.size()) return;
    const Step& step = c.steps[next];
    const bool atPrompt = test::ScreenRowText(pc::CursorScreenRow()).find(step.prompt) != std::string::npos;
    if (!atPrompt) armed = true;
    if (!atPrompt || !armed) return;
    armed = false;
    ++next;
    m.Type(step.keys);
    if (step.act != nullptr) step.act(m, line);
  };

  CommandLine parameters(c.parameters);
  EXPECT_EQ(HaltCode([] { RunSession(); }), c.exitCode);

  EXPECT_EQ(next, c.steps.size()) << "every step was taken";
  std::vector<std::string> expected;
  if (!c.start.empty()) expected.push_back("visit start: " + c.start);
  expected.push_back("visit end: " + c.end);
  EXPECT_EQ(machine.visitLines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, VisitLogTest,
    ::testing::Values(
        EndCase{"Quit", false, {"/L"}, "", {}, false, {kNoAnsi, {"Enter Answer", "q"}}, 0, kLocalStart,
                "exit 0, quit, no answers"},
        EndCase{"QuitAfterTwentyTakesTheFirstPlace", true, {}, "", {}, false,
                Then(Then({kNoAnsi}, Answers(20, "1")), {{"Enter Answer", "q"}, {"ENTER", "\r"}}), 0, kRemoteStart,
                "exit 0, quit, score 100% (20 of 20), top ten place 1"},
        EndCase{"QuitAfterTwentyBelowTheTiesThatWereThere", false, {"/L"}, "", {100, 100, 95, 95, 90}, false,
                Then(Then(Then({kNoAnsi}, Answers(19, "1")), Answers(1, "2")), {{"Enter Answer", "q"}, {"ENTER", "\r"}}),
                0, kLocalStart, "exit 0, quit, score 95% (19 of 20), top ten place 5"},
        EndCase{"QuitAfterTwentyWithoutAPlace", false, {"/L"}, "", std::vector<int>(10, 100), false,
                Then(Then({kNoAnsi}, Answers(20, "1")), {{"Enter Answer", "q"}, {"[y/n]", "n"}}), 0, kLocalStart,
                "exit 0, quit, score 100% (20 of 20), no top ten place"},
        EndCase{"TimeUsedUp", false, {"/L"}, "10,2\r\n", {}, false, {kNoAnsi}, 0,
                "caller \"Local Usage\", drop file none, local, 2 minutes, " + kVersion,
                "exit 0, time used up, no answers"},
        EndCase{"Timeouts", false, {"/L", "/D0"}, "", {}, false, {kNoAnsi}, 0, kLocalStart,
                "exit 0, 13 timeouts in a row, score 0% (0 of 13), too few answers for the top ten"},
        EndCase{"CallerHangsUp", true, {}, "", {}, false,
                Then(Then({kNoAnsi}, Answers(2, "1")), {{"Enter Answer", "", DropCarrier}}), 0, kRemoteStart,
                "exit 0, caller hung up, score 100% (2 of 2), too few answers for the top ten"},
        EndCase{"TheHostSaysTheCallerHungUp", true, {}, "", {}, false,
                {kNoAnsi, {"Enter Answer", "", HangUpSignal}}, 0, kRemoteStart, "exit 0, caller hung up, no answers"},
        EndCase{"ShiftF1", true, {}, "", {}, false, Then(Then({kNoAnsi}, Answers(1, "2")), {{"Enter Answer", "", ShiftF1}}),
                1, kRemoteStart,
                "exit 1, sent back by the sysop (Shift-F1), score 0% (0 of 1), too few answers for the top ten"},
        EndCase{"ShiftF9", true, {}, "", {}, false, {kNoAnsi, {"Enter Answer", "", ShiftF9}}, 0, kRemoteStart,
                "exit 0, hung up by the sysop (Shift-F9), no answers"},
        EndCase{"Sigterm", true, {}, "", {}, false, {kNoAnsi, {"Enter Answer", "", TermSignal}}, 1, kRemoteStart,
                "exit 1, signal SIGTERM, no answers"},
        // A bulletin the door may read but not write: no table to show (so no ANSI question),
        // and the update's lock refused.
        EndCase{"FatalIoError", false, {"/L"}, "", {}, true, Then(Answers(20, "1"), {{"Enter Answer", "q"}}), 5,
                kLocalStart,
                "exit 5, fatal error 5 (access denied), score 100% (20 of 20), no top ten place"},
        EndCase{"NoDropFile", false, {}, "", {}, false, {}, 1, "", "exit 1, no drop file, no answers"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AVisitWithoutItsQuestionsEndsBeforeItStarts) {
  CommandLine parameters({"/L"});

  EXPECT_EQ(HaltCode([] { RunSession(); }), 1);

  EXPECT_EQ(machine.visitLines, std::vector<std::string>{"visit end: exit 1, no questions (SFVORLEX.DAT), no answers"});
}

TEST_F(SessionTest, TheLaunchersDropFileIsTheOneTheStartNames) {
  test::ScopedEnv drop("VORLEX_DROP", "DOOR32.SYS");
  WriteFile("SFVORLEX.DAT", kRightIsOne);
  WriteFile("SFDOORS.DAT", RemoteDropFile());
  machine.AttachLine(1);
  machine.idleStepMs = 10;
  machine.steps = {{"[y/n]", "n"}, {"Enter Answer", "q"}};
  CommandLine parameters({});

  EXPECT_EQ(HaltCode([] { RunSession(); }), 0);

  ASSERT_FALSE(machine.visitLines.empty());
  EXPECT_EQ(machine.visitLines[0].rfind("visit start: caller \"Remote Caller\", drop file DOOR32.SYS, line ", 0), 0u)
      << machine.visitLines[0];
}

// The node tells who is on at the start and again at every question, its minutes left as the
// clock runs: every question here waits out its ten seconds.
TEST_F(SessionTest, TheNodeReportsAtTheStartAndAtEveryQuestion) {
  WriteFile("SFVORLEX.DAT", kRightIsOne);
  WriteFile("SFDOORS.DAT", RemoteDropFile());
  machine.AttachLine(1);
  machine.idleStepMs = 50;
  machine.steps = {{"[y/n]", "n"}};
  for (int i = 0; i < 13; ++i) machine.steps.push_back({"Enter Answer", ""});
  CommandLine parameters({});

  EXPECT_EQ(HaltCode([] { RunSession(); }), 0);

  ASSERT_EQ(machine.published.size(), 1u + 13u) << "the start and each of the 13 questions";
  for (const auto& report : machine.published) {
    EXPECT_EQ(report.caller, "Remote Caller");
    EXPECT_EQ(report.drop, "SFDOORS.DAT");
    EXPECT_EQ(report.comPort, 1);
  }
  EXPECT_EQ(machine.published.front().minutesLeft, 30);
  for (size_t i = 1; i < machine.published.size(); ++i)
    EXPECT_LE(machine.published[i].minutesLeft, machine.published[i - 1].minutesLeft);
  EXPECT_LE(machine.published.back().minutesLeft, 28) << "twelve timeouts of ten seconds and more";
}

}  // namespace
