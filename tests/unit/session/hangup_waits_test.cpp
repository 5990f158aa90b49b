// A caller who hangs up while the door waits, at every wait of a visit: the ANSI question,
// an answer, the ENTER prompt after an entry, the ANSI question again after a round that
// enters nothing, and the transmit path held by a caller who stopped taking bytes. The door
// ends at once, exit code 0 as for every lost carrier, never after the wait's own time.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session/session.h"
#include "tests/unit/session/session_fixture.h"

namespace {

using sessiontest::CommandLine;
using sessiontest::QuestionRecordBytes;
using sessiontest::SessionTest;

constexpr const char* kAnsiPrompt = "     Do you want ANSI/GRAPHICS? [y/n] ";
constexpr const char* kAnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]? ";
constexpr const char* kEnterPrompt = "     Press your ENTER key to continue ";
// The time a wait may take to see the hang-up: a few of the machine's steps.
constexpr int64_t kAtOnceMs = 100;
constexpr int64_t kKeyAfterMs = 50;

// SFDOORS.DAT for a caller at 2400 bps on COM1 with 30 minutes.
std::string RemoteDropFile() {
  const std::vector<std::string> lines = {"0",  "Hanging Harry", "555-1234", "Springfield", "2400", "1",
                                          "0",  "0",             "SECRET",   "FALSE",       "10",   "0",
                                          "0",  "30",            "0",        "0",           "xx",   "yy",
                                          "FALSE", "2400"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

struct HangUpCase {
  const char* name;
  char answer;         // the caller's answer to each question: '2' is right, '1' wrong
  int answers;         // how many questions the caller answers before q
  const char* prompt;  // the prompt the caller hangs up at
  int occurrence;      // its first, second ... showing
  bool stopsReading;   // the caller answers that prompt, then takes no more bytes (CTS low)
  int64_t afterMs;     // how long after the prompt (or the answer) the line drops
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUpTest : public SessionTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, TheDoorEndsAtOnceWithCode0) {
  const HangUpCase& c = GetParam();
  WriteFile("SFVORLEX.DAT", QuestionRecordBytes("What comes after one?", "One", '2'));
  WriteFile("SFDOORS.DAT", RemoteDropFile());
  test::ScriptedLine& line = machine.AttachLine(1);
  machine.idleStepMs = 10;

  // The caller answers each prompt once it stands whole at the end of what it received and
  // the door waits; the line drops at its moment, between any two of the door's calls.
  size_t handledAt = 0;
  int answered = 0;
  int seen[3] = {};
  std::optional<int64_t> waitFrom;
  std::optional<int64_t> droppedAt;
  machine.onServe = [&](test::ScriptedMachine& m) {
    if (!waitFrom || droppedAt || m.NowMs() - *waitFrom < c.afterMs) return;
    line.inputs.dcd = false;
    droppedAt = m.NowMs();
  };
  machine.onIdle = [&](test::ScriptedMachine& m) {
    if (waitFrom || line.sent.size() == handledAt) return;
    const char* prompts[] = {kAnsiPrompt, kAnswerPrompt, kEnterPrompt};
    for (int kind = 0; kind < 3; ++kind) {
      const std::string prompt = prompts[kind];
      if (line.sent.size() < prompt.size() || line.sent.compare(line.sent.size() - prompt.size(), prompt.size(), prompt) != 0)
        continue;
      handledAt = line.sent.size();
      const bool hangUpHere = prompt == c.prompt && ++seen[kind] == c.occurrence;
      if (hangUpHere && !c.stopsReading) {
        waitFrom = m.NowMs();
        return;
      }
      // A moment later: keys that come before the wait's flush are dropped.
      const int64_t at = m.NowMs() + kKeyAfterMs;
      if (kind == 0) line.Offer("n", at);
      if (kind == 1) line.Offer(answered++ < c.answers ? std::string(1, c.answer) : "q", at);
      if (kind == 2) line.Offer("\r", at);
      if (hangUpHere) {
        line.inputs.cts = false;
        waitFrom = m.NowMs();
      }
      return;
    }
  };

  std::optional<int> code;
  try {
    CommandLine parameters({"/D5"});
    code = HaltCode([] { RunSession(); });
  } catch (const test::Runaway&) {
    machine.serveLimit = 0;
    FAIL() << "the door never ended after the hang-up";
  }

  ASSERT_TRUE(droppedAt.has_value()) << "the visit ended, exit code " << code.value_or(-1) << ", after " << answered
                                     << " answers without reaching the wait";
  EXPECT_EQ(code, 0);
  EXPECT_LE(machine.NowMs() - *droppedAt, kAtOnceMs) << "ended " << machine.NowMs() - *droppedAt << " ms after the hang-up";
  EXPECT_EQ(line.sent.find("Thank you for playing Vorlex!"), std::string::npos);
  if (c.stopsReading) {
    const std::string prompt = kAnswerPrompt;
    EXPECT_EQ(line.sent.compare(line.sent.size() - prompt.size(), prompt.size(), prompt), 0)
        << "the door sent on after the caller stopped taking bytes";
  }
  EXPECT_FALSE(SerialDriver.Installed) << "the exit hook restored the port";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, HangUpTest,
    ::testing::Values(HangUpCase{"AnsiQuestion", '2', 0, kAnsiPrompt, 1, false, 2000},
                      HangUpCase{"AnsiQuestionAtOnce", '2', 0, kAnsiPrompt, 1, false, 0},
                      HangUpCase{"Answer", '2', 0, kAnswerPrompt, 1, false, 2000},
                      HangUpCase{"AnswerLater", '2', 3, kAnswerPrompt, 3, false, 4000},
                      HangUpCase{"EnterPromptAfterAnEntry", '2', 20, kEnterPrompt, 1, false, 2000},
                      HangUpCase{"AnsiQuestionAfterARoundThatEntersNothing", '1', 20, kAnsiPrompt, 2, false, 30000},
                      HangUpCase{"StalledOutputInTheFirstFiveSeconds", '2', 5, kAnswerPrompt, 1, true, 2000},
                      HangUpCase{"StalledOutputInTheRecoverySecond", '2', 5, kAnswerPrompt, 1, true, 5500},
                      HangUpCase{"StalledOutputInThePolls", '2', 5, kAnswerPrompt, 1, true, 20000}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

}  // namespace
