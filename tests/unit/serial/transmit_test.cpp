// The polled transmit path: every byte waits for an empty holding register and, with flow
// control on, for CTS; a caller who stops taking bytes is waited for 5 s, then 1 s, then in
// 100 ms polls that a local key or the caller's own data ends, with flow control off after.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/dos/dos.h"
#include "tests/unit/serial/serial_fixture.h"

namespace {

using serialtest::Base;
using serialtest::SerialTest;

TEST_F(SerialTest, WaitForCtsPollsEvery20Milliseconds) {
  test::ScriptedLine& line = machine.AttachLine(1);
  SerialStart(1, 2400);
  struct Case {
    int16_t steps;
    bool cts;
    int64_t ctsAtMs;  // CTS rises this long after the call, when cts is clear
    bool seen;
    int64_t tookMs;
  };
  const Case cases[] = {
      {1, true, 0, true, 20}, {0, true, 0, false, 0},   {-1, true, 0, false, 0},
      {3, false, -1, false, 60}, {250, false, 100, true, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " steps, CTS " << c.cts);
    line.inputs.cts = c.cts;
    const int64_t start = machine.NowMs();
    machine.onServe = [&](test::ScriptedMachine& m) {
      if (c.ctsAtMs >= 0 && m.NowMs() - start >= c.ctsAtMs) line.inputs.cts = true;
    };
    EXPECT_EQ(WaitForCts(c.steps), c.seen);
    EXPECT_EQ(machine.NowMs() - start, c.tookMs);
    machine.onServe = nullptr;
  }
}

// The caller stops taking bytes (CTS low) as "AB" is sent; what ends the wait comes at its
// moment after the send began. The waits hold as well on a machine that gives the CPU away
// when the door's looks find nothing (each block then lasting to the next whole second): the
// CTS polls pause between their looks and never block past the pause.
struct StallCase {
  const char* name;
  int64_t ctsAtMs;   // -1: never
  int64_t keyAtMs;   // a local key
  int64_t dataAtMs;  // a byte from the caller
  bool extendedKey;
  int64_t firstSentAtMs;
  bool flowControlAfter;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StallTest : public SerialTest, public ::testing::WithParamInterface<std::tuple<StallCase, bool>> {};

TEST_P(StallTest, TheWaitsEndAsTheirCauseComes) {
  const StallCase& c = std::get<0>(GetParam());
  machine.blockOnRelease = std::get<1>(GetParam());
  test::ScriptedLine& line = machine.AttachLine(1);
  SerialStart(1, 2400);
  line.inputs.cts = false;
  const int64_t start = machine.NowMs();
  std::vector<int64_t> sentAt;
  bool typed = false;
  bool offered = false;
  machine.onServe = [&](test::ScriptedMachine& m) {
    const int64_t t = m.NowMs() - start;
    while (sentAt.size() < line.sent.size()) sentAt.push_back(t);
    if (c.ctsAtMs >= 0 && t >= c.ctsAtMs) line.inputs.cts = true;
    if (c.keyAtMs >= 0 && t >= c.keyAtMs && !typed) {
      typed = true;
      if (c.extendedKey)
        m.TypeScan(pc::kScanF1);
      else
        m.Type("k");
    }
    if (c.dataAtMs >= 0 && t >= c.dataAtMs && !offered) {
      offered = true;
      line.Offer("d");
    }
  };

  SendString("AB");
  pc::InterruptsEnabled();

  EXPECT_EQ(line.sent, "AB");
  ASSERT_EQ(sentAt.size(), 2u);
  EXPECT_EQ(sentAt[0], c.firstSentAtMs);
  EXPECT_EQ(sentAt[1], c.firstSentAtMs) << "the second byte follows at once";
  EXPECT_EQ(SerialDriver.Settings.FlowControl, c.flowControlAfter);
  EXPECT_FALSE(pc::KeyPressed()) << "a key that ended the wait is discarded";
  EXPECT_EQ(machine.KeysLeft(), 0u);
  EXPECT_EQ(ReadAll(), c.dataAtMs >= 0 ? "d" : "") << "the caller's data stays for the door";
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StallTest,
    ::testing::Combine(
        ::testing::Values(StallCase{"CtsWithinFiveSeconds", 3000, -1, -1, false, 3020, true},
                          StallCase{"CtsInTheRecoverySecond", 5500, -1, -1, false, 5520, true},
                          StallCase{"CtsAfterTheRecoverySecond", 8000, -1, -1, false, 8020, true},
                          StallCase{"LocalKey", -1, 7010, -1, false, 7100, false},
                          StallCase{"LocalKeyLate", -1, 10010, -1, false, 10100, false},
                          StallCase{"ExtendedLocalKey", -1, 7030, -1, true, 7100, false},
                          StallCase{"KeyDuringTheFirstSixSecondsWaitsForThePoll", -1, 2000, -1, false, 6100, false},
                          StallCase{"CallersData", -1, -1, 7010, false, 7100, false},
                          StallCase{"CallersDataDuringTheFirstSixSeconds", -1, -1, 1500, false, 6100, false}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<StallCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_BlockingMachine" : "");
    });

// A caller who hangs up during a stall, while CTS stays low (a modem's line does not raise it
// for a call that is over): the door ends at the next look, exit code 0, nothing more sent.
TEST_F(SerialTest, ACarrierLostDuringAStallEndsTheDoorWithCode0) {
  for (int64_t lostAtMs : {0, 2000, 5500, 7010, 60000}) {
    SCOPED_TRACE(testing::Message() << "carrier lost " << lostAtMs << " ms into the stall");
    SerialResetState();
    test::ScriptedLine& line = machine.AttachLine(1);
    SerialStart(1, 2400);
    machine.blockOnRelease = true;
    line.inputs.cts = false;
    const int64_t start = machine.NowMs();
    machine.onServe = [&](test::ScriptedMachine& m) {
      if (m.NowMs() - start >= lostAtMs) line.inputs.dcd = false;
    };
    int code = -1;
    try {
      SendString("AB");
    } catch (const test::Halted& halted) {
      code = halted.code;
    } catch (const test::Runaway&) {
      ADD_FAILURE() << "the stall went on after the hang-up";
    }
    machine.onServe = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(line.sent, "");
    EXPECT_LE(machine.NowMs() - start, lostAtMs + 20) << "one CTS poll step after the hang-up";
  }
}

TEST_F(SerialTest, WithFlowControlOffBytesGoOutWithoutCts) {
  test::ScriptedLine& line = machine.AttachLine(1);
  SerialStart(1, 2400);
  SerialDriver.Settings.FlowControl = false;
  line.inputs.cts = false;
  const int64_t start = machine.NowMs();
  SendString("xyz");
  EXPECT_EQ(line.sent, "xyz");
  EXPECT_EQ(machine.NowMs(), start);
}

TEST_F(SerialTest, NothingToSendSendsNothing) {
  test::ScriptedLine& line = machine.AttachLine(1);
  SerialStart(1, 2400);
  SendString("");
  SendDirect("abc", 0);
  SendDirect("abc", -1);
  EXPECT_EQ(line.sent, "");
  SendDirect("abc", 2);
  EXPECT_EQ(line.sent, "ab");
}

// At the programmed rate each byte takes its time on the wire: a sender that did not wait
// for the holding register would overwrite bytes not yet sent.
class PacedSendTest : public SerialTest, public ::testing::WithParamInterface<hw::UartKind> {};

TEST_P(PacedSendTest, EveryByteWaitsForAnEmptyHoldingRegister) {
  test::ScriptedLine& line = machine.AttachLine(1, GetParam());
  line.paced = true;
  machine.idleStepMs = 1;
  SerialStart(1, 9600);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  SendString(text.c_str());
  while (line.sent.size() < text.size() && machine.NowMs() < 1000) pc::Delay(1);
  EXPECT_EQ(line.sent, text);
}

INSTANTIATE_TEST_SUITE_P(Parts, PacedSendTest,
                         ::testing::Values(hw::UartKind::k8250, hw::UartKind::k16450, hw::UartKind::k16550,
                                           hw::UartKind::k16550A));

TEST_F(SerialTest, TheTransmitEmptyInterruptNeverStaysOn) {
  machine.AttachLine(1);
  SerialStart(1, 2400);
  const uint16_t ier = Base(1) + hw::kIer;
  pc::DisableInterrupts();
  pc::PortOut(ier, pc::PortIn(ier) | hw::kIerThre);
  FlushTransmit();
  EXPECT_EQ(pc::PortIn(ier) & hw::kIerThre, 0) << "FlushTransmit";
  pc::PortOut(ier, pc::PortIn(ier) | hw::kIerThre);
  pc::EnableInterrupts();
  EXPECT_EQ(pc::PortIn(ier), hw::kIerRda | hw::kIerRls | hw::kIerMs) << "the handler, on its interrupt";
}

}  // namespace
