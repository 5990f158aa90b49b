#include "console/hangup.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "tests/unit/console/console_fixture.h"

namespace {

using consoletest::ConsoleTest;

const std::string kEscapes = "\x01\x01\x01";
const std::string kAttempt = kEscapes + "ATH\r";

// The modem behind the line, as the test plays it at every platform call.
struct Modem {
  bool carrierAtStart = true;
  bool dropsOnDtr = false;
  bool answersOk = false;
  int hangsUpOnAth = 0;  // the ATH that ends the call; 0: none does
};

struct HangUpCase {
  const char* name;
  Modem modem;
  int hour, minute, second;
  std::string sent;
  bool pulsed;
  int64_t tookMs;  // -1: not looked at
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUpTest : public ConsoleTest, public ::testing::WithParamInterface<HangUpCase> {
 protected:
  void Play(const Modem& modem) {
    machine.onServe = [this, modem](test::ScriptedMachine& m) {
      while (sentAt.size() < line->sent.size()) sentAt.push_back(m.NowMs());
      if (!line->dtr) {
        pulsed = true;
        if (modem.dropsOnDtr) line->inputs.dcd = false;
      }
      const std::string& sent = line->sent;
      if (sent.size() > answeredAt && sent.size() >= 3 && sent.compare(sent.size() - 3, 3, kEscapes) == 0) {
        answeredAt = sent.size();
        if (modem.answersOk) line->Offer("0");
      }
      if (sent.size() > athAt && sent.size() >= 4 && sent.compare(sent.size() - 4, 4, "ATH\r") == 0) {
        athAt = sent.size();
        if (++aths == modem.hangsUpOnAth) line->inputs.dcd = false;
      }
    };
  }

  std::vector<int64_t> sentAt;
  size_t answeredAt = 0;
  size_t athAt = 0;
  int aths = 0;
  bool pulsed = false;
};

TEST_P(HangUpTest, TriesDtrThenTheModem) {
  const HangUpCase& c = GetParam();
  machine.SetTime(c.hour, c.minute, c.second);
  RemoteCaller(c.modem.carrierAtStart);
  machine.idleStepMs = c.tookMs >= 0 ? 0 : 10;  // timed cases: only the pauses move the clock
  Play(c.modem);
  const int64_t start = machine.NowMs();

  HangUp();

  EXPECT_EQ(line->sent, c.sent);
  EXPECT_EQ(pulsed, c.pulsed);
  EXPECT_TRUE(line->dtr) << "DTR is up again";
  if (c.tookMs >= 0) {
    EXPECT_EQ(machine.NowMs() - start, c.tookMs);
  }
  EXPECT_FALSE(SerialDataAvailable()) << "the ring is left empty";
}

INSTANTIATE_TEST_SUITE_P(
    Modems, HangUpTest,
    ::testing::Values(HangUpCase{"NoCarrierNoPulse", {false}, 12, 0, 0, "", false, 200},
                      HangUpCase{"PulseDropsTheCarrier", {true, true}, 12, 0, 0, "", true, 700},
                      HangUpCase{"ModemAnswersOkAndHangsUp", {true, false, true, 1}, 12, 0, 0, kAttempt, true, -1},
                      HangUpCase{"SilentModemHangsUpOnAth", {true, false, false, 1}, 12, 0, 0, kAttempt, true, -1},
                      HangUpCase{"SecondAthEndsTheCall", {true, false, false, 2}, 12, 0, 0, kAttempt + kAttempt, true, -1},
                      HangUpCase{"CarrierSurvivesBothAttempts", {true, false, true, 0}, 12, 0, 0, kAttempt + kAttempt,
                                 true, -1}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// With an OK the command follows the escapes at once; a silent modem gets it once the
// two-second reply wait of the whole-second clock has run out.
TEST_F(ConsoleTest, AthFollowsTheOkAtOnceOrTheReplyWait) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "OK" : "silent");
    RemoteCaller(true);
    machine.idleStepMs = 10;
    std::vector<int64_t> sentAt;
    machine.onServe = [&](test::ScriptedMachine& m) {
      while (sentAt.size() < line->sent.size()) {
        sentAt.push_back(m.NowMs());
        if (answers && line->sent.size() == 3) line->Offer("0");
      }
      if (line->sent.size() == 7) line->inputs.dcd = false;
    };
    line->sent.clear();
    HangUp();
    ASSERT_EQ(line->sent, kAttempt);
    const int64_t reply = sentAt[3] - sentAt[2];
    if (answers) {
      EXPECT_LE(reply, 20);
    } else {
      EXPECT_GE(reply, 1000);
      EXPECT_LE(reply, 2020);
    }
    EXPECT_EQ(sentAt[1] - sentAt[0], 20) << "10 ms after each character, 10 ms between escapes";
    EXPECT_EQ(sentAt[4] - sentAt[3], 10);
    EXPECT_LT(machine.NowMs() - sentAt.back(), 1100) << "the carrier is gone: no second guard time";
    machine.onServe = nullptr;
  }
}

TEST_F(ConsoleTest, ACallerWhoKeepsSendingHoldsTheDrainFiveSecondsAtMost) {
  machine.SetTime(23, 59, 58);
  RemoteCaller(true);
  machine.idleStepMs = 10;
  constexpr int64_t kTypingMs = 6000;
  for (int64_t ms = 0; ms < kTypingMs; ++ms) line->Offer("x", machine.NowMs() + ms);
  int32_t firstEscapeAt = -1;
  machine.onServe = [&](test::ScriptedMachine& m) {
    if (!line->sent.empty() && firstEscapeAt < 0) firstEscapeAt = m.SecondsNow();
    if (line->sent.size() == 7) line->inputs.dcd = false;
  };
  HangUp();
  EXPECT_EQ(firstEscapeAt, 5) << "drain to 00:00:03, a pause, then the guard time";
}

TEST_F(ConsoleTest, ModemCommandSendsItsCharactersAndACarriageReturn) {
  RemoteCaller(true);
  const int64_t start = machine.NowMs();
  ModemCommand("ATZ");
  EXPECT_EQ(line->sent, "ATZ\r");
  EXPECT_EQ(machine.NowMs() - start, 40);
  EXPECT_EQ(test::ScreenRowText(1), "") << "nothing on the local screen";
}

}  // namespace
