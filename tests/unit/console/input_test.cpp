#include "console/input.h"

#include <gtest/gtest.h>

#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "tests/unit/console/console_fixture.h"

namespace {

using consoletest::ConsoleTest;
using consoletest::SecondsBetween;
using test::ScreenRowText;

// ---- PollInput and the sysop keys ----

struct Key {
  char character;
  uint8_t scan;  // non-zero: an extended key
};

struct PollCase {
  const char* name;
  std::vector<Key> typed;
  std::vector<char> results;  // one PollInput each
};
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollTest : public ConsoleTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, TakesOneLocalKeyPerCall) {
  const PollCase& c = GetParam();
  for (const Key& key : c.typed) {
    if (key.scan != 0)
      machine.TypeScan(key.scan);
    else
      machine.Type(std::string(1, key.character));
  }
  for (size_t i = 0; i < c.results.size(); ++i) {
    DoorSession.lastKey = '?';
    EXPECT_EQ(PollInput(), c.results[i]) << "call " << i;
    EXPECT_EQ(DoorSession.lastKey, c.results[i]) << "call " << i;
  }
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(ScreenRowText(1), "") << "a local visit writes nothing";
  EXPECT_EQ(pc::CursorScreenRow(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PollTest,
    ::testing::Values(PollCase{"Nothing", {}, {0}}, PollCase{"Letter", {{'a', 0}}, {'a', 0}},
                      PollCase{"TwoKeysTwoCalls", {{'a', 0}, {'\r', 0}}, {'a', '\r', 0}},
                      PollCase{"F1Alone", {{0, pc::kScanF1}}, {0}},
                      PollCase{"ShiftF9Local", {{0, pc::kScanShiftF9}, {'x', 0}}, {0, 'x'}},
                      PollCase{"OtherShiftKey", {{0, pc::kScanShiftF10}}, {0}}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

std::optional<int> PollForHalt() {
  try {
    PollInput();
  } catch (const test::Halted& halted) {
    return halted.code;
  }
  return std::nullopt;
}

TEST_F(ConsoleTest, ShiftF1LocalEndsWithCode1AndWritesNothing) {
  machine.TypeScan(pc::kScanShiftF1);
  EXPECT_EQ(PollForHalt(), 1);
  for (int row = 1; row <= pc::kScreenRows; ++row) EXPECT_EQ(ScreenRowText(row), "") << row;
  EXPECT_EQ(pc::CursorScreenRow(), 1);
}

TEST_F(ConsoleTest, ShiftF1RemoteSaysGoodbyeThenEndsWithCode1) {
  RemoteCaller(true);
  machine.TypeScan(pc::kScanShiftF1);
  EXPECT_EQ(PollForHalt(), 1);
  EXPECT_EQ(ScreenRowText(1), "");
  EXPECT_EQ(ScreenRowText(2), "");
  EXPECT_EQ(ScreenRowText(3), "Your Sysop is returning you to SPITFIRE!");
  EXPECT_EQ(pc::CursorScreenRow(), 4);
  EXPECT_EQ(line->sent, "\r\n\r\nYour Sysop is returning you to SPITFIRE!\r\n");
}

TEST_F(ConsoleTest, ShiftF9RemoteWritesOneEmptyLineAndGoesOn) {
  RemoteCaller(true);
  machine.idleStepMs = 10;
  machine.TypeScan(pc::kScanShiftF9);
  EXPECT_EQ(PollInput(), 0);
  EXPECT_EQ(pc::CursorScreenRow(), 2);
  EXPECT_EQ(ScreenRowText(1), "");
  EXPECT_EQ(line->sent, "\r\n\x01\x01\x01" "ATH\r\x01\x01\x01" "ATH\r") << "a modem that keeps the line: both attempts";
}

TEST_F(ConsoleTest, ALocalKeyAndAReceivedCharacterGoInOnePoll) {
  RemoteCaller(true);
  machine.Type("a");
  CallerSends("b");
  EXPECT_EQ(PollInput(), 'b');
  EXPECT_EQ(machine.KeysLeft(), 0u);
  EXPECT_FALSE(SerialDataAvailable());
  EXPECT_EQ(PollInput(), 0);
}

TEST_F(ConsoleTest, FlushInputDropsTheCallersTypeAheadToo) {
  RemoteCaller(true);
  machine.Type("a");
  CallerSends("bcd");
  FlushInput();
  EXPECT_EQ(machine.KeysLeft(), 0u);
  EXPECT_FALSE(SerialDataAvailable());
}

TEST_F(ConsoleTest, FlushInputDropsEveryPendingKey) {
  machine.Type("abc");
  machine.TypeScan(pc::kScanF1);
  machine.Type("d");
  FlushInput();
  EXPECT_FALSE(pc::KeyPressed());
  EXPECT_EQ(machine.KeysLeft(), 0u);
}

// ---- TimedChoice ----

// Keys typed into the wait once the clock has run the given seconds past its start.
struct TypedAt {
  int afterSeconds;
  std::string keys;
};

struct ChoiceCase {
  const char* name;
  int16_t answerSeconds;
  int hour, minute, second, hundredths;
  std::string typedBefore;
  std::vector<TypedAt> typed;
  char expected;
  int endsAfterSeconds;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class TimedChoiceTest : public ConsoleTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(TimedChoiceTest, WaitsForAnAllowedKeyOrTheTime) {
  const ChoiceCase& c = GetParam();
  DoorSession.answerSeconds = c.answerSeconds;
  machine.SetTime(c.hour, c.minute, c.second, c.hundredths);
  const int32_t start = machine.SecondsNow();
  machine.Type(c.typedBefore);
  machine.idleStepMs = 10;
  size_t next = 0;
  machine.onIdle = [&](test::ScriptedMachine& m) {
    if (next < c.typed.size() && SecondsBetween(start, m.SecondsNow()) >= c.typed[next].afterSeconds)
      m.Type(c.typed[next++].keys);
  };

  char choice = '?';
  TimedChoice(choice, "1234Q");
  EXPECT_EQ(choice, c.expected);
  EXPECT_EQ(SecondsBetween(start, machine.SecondsNow()), c.endsAfterSeconds);
  EXPECT_EQ(machine.KeysLeft(), 0u) << "every key typed was consumed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimedChoiceTest,
    ::testing::Values(
        ChoiceCase{"LowerCaseQ", 10, 12, 0, 0, 0, "", {{3, "q"}}, 'Q', 3},
        ChoiceCase{"Digit", 10, 12, 0, 0, 0, "", {{2, "4"}}, '4', 2},
        ChoiceCase{"FiveAndEnterGoOn", 10, 12, 0, 0, 0, "", {{1, "5"}, {2, "\r"}, {4, "2"}}, '2', 4},
        ChoiceCase{"OtherLettersGoOn", 10, 12, 0, 0, 0, "", {{1, "x"}, {2, "Z"}, {5, "3"}}, '3', 5},
        ChoiceCase{"NotAllowedThenNothing", 10, 12, 0, 0, 0, "", {{1, "5\r"}}, 0, 11},
        ChoiceCase{"NothingTyped", 10, 12, 0, 0, 0, "", {}, 0, 11},
        ChoiceCase{"KeysBeforeTheWaitAreFlushed", 10, 12, 0, 0, 0, "1", {}, 0, 11},
        ChoiceCase{"ZeroSecondsEndsAtTheNextSecond", 0, 12, 0, 0, 50, "", {}, 0, 1},
        ChoiceCase{"AnswerAcrossMidnight", 10, 23, 59, 58, 0, "", {{4, "1"}}, '1', 4}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, TheCallersAnswerEndsTheWait) {
  RemoteCaller(true);
  machine.idleStepMs = 10;
  const int32_t start = machine.SecondsNow();
  int sent = 0;
  machine.onIdle = [&](test::ScriptedMachine& m) {
    const int32_t after = SecondsBetween(start, m.SecondsNow());
    if (sent == 0 && after >= 1) line->Offer(std::string(1, "5q"[sent++]));
    if (sent == 1 && after >= 2) line->Offer(std::string(1, "5q"[sent++]));
  };
  char choice = '?';
  TimedChoice(choice, "1234Q");
  EXPECT_EQ(choice, 'Q');
  EXPECT_EQ(SecondsBetween(start, machine.SecondsNow()), 2);
}

TEST_F(ConsoleTest, WaitFromBeforeMidnightEndsSixSecondsAfterIt) {
  DoorSession.answerSeconds = 10;
  machine.SetTime(23, 59, 55);
  machine.idleStepMs = 10;
  char choice = '?';
  TimedChoice(choice, "1234Q");
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(machine.SecondsNow(), 6);
}

// The machine gives the CPU away as the Linux machine does, each block ending just past the
// next whole second, and nothing is typed: the wait takes answerSeconds to answerSeconds + 1
// seconds whatever the answer time, local or remote. A remote wait looks at the carrier as
// well as the keys in every pass, two looks that may each block: the second must not let a
// whole second pass before the wait reads the clock again. Which of the two blocks first
// depends on the looks before the wait (one more here, as a stop-key look is).
struct AnswerTimeCase {
  int16_t answerSeconds;
  bool remote;
  int startMs;  // into the second the wait starts in
  bool lookBefore;
};

TEST_F(ConsoleTest, AnUnansweredWaitTakesTheAnswerTimeToOneSecondMoreLocalOrRemote) {
  std::vector<AnswerTimeCase> cases;
  for (int16_t seconds : {0, 1, 2, 3, 4, 5, 10, 15})
    for (bool remote : {false, true})
      for (int startMs : {5, 500, 995})
        for (bool lookBefore : {false, true}) cases.push_back({seconds, remote, startMs, lookBefore});
  machine.blockOnRelease = true;
  for (const AnswerTimeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "/D" << c.answerSeconds << (c.remote ? " remote" : " local") << ", "
                                    << c.startMs << " ms into the second" << (c.lookBefore ? ", a look before" : ""));
    DoorSession.answerSeconds = c.answerSeconds;
    if (c.remote) {
      RemoteCaller(true);
    } else {
      DoorSession.remote = false;
    }
    machine.SetTime(12, 0, 0);
    machine.AdvanceMilliseconds(c.startMs);
    PutText("]? ");  // the prompt, as the round writes it right before the wait
    if (c.lookBefore) pc::KeyPressed();
    const int64_t start = machine.NowMs();
    char choice = '?';
    TimedChoice(choice, "1234Q");
    const int64_t tookMs = machine.NowMs() - start;
    EXPECT_EQ(choice, 0);
    EXPECT_GE(tookMs, c.answerSeconds * 1000);
    // Just past the whole second that ends it: the release wakes a millisecond after it turns.
    EXPECT_LE(tookMs, (c.answerSeconds + 1) * 1000 - c.startMs + 2);
    EXPECT_EQ(machine.SecondsNow(), 12 * 3600 + c.answerSeconds + 1);
  }
}

TEST_F(ConsoleTest, CarrierLostDuringTheWaitEndsTheDoorWithCode0) {
  RemoteCaller(true);
  machine.idleStepMs = 10;
  const int32_t start = machine.SecondsNow();
  machine.onIdle = [&](test::ScriptedMachine& m) {
    if (m.SecondsNow() - start >= 3) line->inputs.dcd = false;
  };
  char choice = '?';
  try {
    TimedChoice(choice, "1234Q");
    FAIL() << "TimedChoice returned";
  } catch (const test::Halted& halted) {
    EXPECT_EQ(halted.code, 0);
  }
  EXPECT_EQ(machine.SecondsNow() - start, 3);
}

// ---- Carrier detection ----

struct CarrierCase {
  const char* name;
  uint8_t comPort;
  int dcdPort;  // the one COM port whose far side raises DCD; 0: no UART on the bus at all
  bool carrier;
};
void PrintTo(const CarrierCase& c, std::ostream* os) { *os << c.name; }

class CarrierTest : public ConsoleTest, public ::testing::WithParamInterface<CarrierCase> {};

TEST_P(CarrierTest, ReadsDcdAtTheBasePlus6OfThePort) {
  const CarrierCase& c = GetParam();
  DoorSession.comPort = c.comPort;
  if (c.dcdPort != 0) {
    for (int port = 1; port <= 4; ++port) machine.AttachLine(port).inputs.dcd = port == c.dcdPort;
  }
  EXPECT_EQ(CarrierDetect(), c.carrier);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, CarrierTest,
    ::testing::Values(CarrierCase{"Com1Up", 1, 1, true}, CarrierCase{"Com1Down", 1, 2, false},
                      CarrierCase{"Com2Up", 2, 2, true}, CarrierCase{"Com3Up", 3, 3, true},
                      CarrierCase{"Com4Up", 4, 4, true}, CarrierCase{"Com2LooksAtItsOwnPort", 2, 1, false},
                      CarrierCase{"Com4LooksAtItsOwnPort", 4, 3, false},
                      CarrierCase{"Port0HasNoUart", 0, 0, false}, CarrierCase{"Port5HasNoUart", 5, 0, false},
                      CarrierCase{"Port255HasNoUart", 255, 0, false}),
    [](const ::testing::TestParamInfo<CarrierCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, CarrierCheckHaltsOnlyARemoteVisitWithoutCarrier) {
  struct Case {
    bool remote;
    bool carrier;
    bool halts;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, true, false}, Case{true, false, true}}) {
    ResetDoorSession();
    if (c.remote) RemoteCaller(c.carrier);
    std::optional<int> code;
    try {
      EXPECT_TRUE(CarrierCheck());
    } catch (const test::Halted& halted) {
      code = halted.code;
    }
    EXPECT_EQ(code.has_value(), c.halts) << "remote " << c.remote << " carrier " << c.carrier;
    if (code) {
      EXPECT_EQ(*code, 0);
    }
  }
}

}  // namespace
