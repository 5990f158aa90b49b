// The modem at the far end of a line: carrier, the hang-up on DTR, the escape to command mode
// after the guard time, and the commands the door sends it.

#include <cstdint>
#include <string>

#include "tests/unit/lines/line_fixture.h"

namespace {

using lines_test::Clock;
using lines_test::FdSetting;
using lines_test::kMilli;
using lines_test::kSecond;
using lines_test::LineOnSocket;
using lines_test::now;
using lines_test::WriteAll;

constexpr char kEscape = 1;
const std::string kEscapes(3, kEscape);

class Modem : public LineOnSocket {
 protected:
  // After the guard time, three escape characters 20 ms apart, as the door sends them.
  void Escape() {
    now += kSecond;
    for (char c : kEscapes) {
      line.Send(static_cast<uint8_t>(c));
      now += 20 * kMilli;
    }
  }
};

TEST_F(Modem, CarrierIsUpFromTheOpenAndDropsForGoodWhenTheCallerHangsUp) {
  OpenPair();
  hw::ModemInputs status = line.ModemStatus();
  EXPECT_TRUE(status.dcd);
  EXPECT_TRUE(status.dsr);
  EXPECT_TRUE(status.cts);
  EXPECT_FALSE(status.ri);
  close(peer);
  peer = -1;
  EXPECT_TRUE(line.Pump());
  EXPECT_FALSE(line.ModemStatus().dcd);
  EXPECT_TRUE(line.IsOpen());
  line.SetModemOutputs(false, true);
  line.SetModemOutputs(true, true);
  EXPECT_FALSE(line.Pump());
  EXPECT_FALSE(line.ModemStatus().dcd);
}

TEST_F(Modem, CarrierDropsWhenTheCallerHangsUpWhileRtsIsLow) {
  OpenPair();
  line.SetModemOutputs(true, false);
  WriteAll(peer, "unread");
  close(peer);
  peer = -1;
  line.Pump();
  EXPECT_FALSE(line.ModemStatus().dcd);
}

struct DtrCase {
  int64_t lowMillis;
  bool nodtr;
  bool raisedAgain;  // DTR back up at the end, or still low when the line is pumped
  bool hangsUp;
};

const DtrCase kDtrCases[] = {
    {99, false, false, false},  {100, false, false, true},  {99, false, true, false},
    {100, false, true, true},   {500, false, true, true},   {10000, true, false, false},
    {10000, true, true, false},
};

TEST_F(Modem, DtrHeldLowFor100MillisecondsHangsUp) {
  for (const DtrCase& c : kDtrCases) {
    SCOPED_TRACE(testing::Message() << c.lowMillis << " ms, nodtr " << c.nodtr << ", raised "
                                    << c.raisedAgain);
    if (peer >= 0) close(peer);
    line.Close();
    now = 0;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer = ends[1];
    lines_test::SetNonBlocking(peer);
    pc::LineSetting setting = FdSetting(ends[0]);
    setting.nodtr = c.nodtr;
    Open(setting);

    now = 5 * kSecond;
    line.SetModemOutputs(false, true);
    EXPECT_EQ(line.NextDeadline(), c.nodtr ? pc::Line::kNoDeadline : now + 100 * kMilli);
    now += c.lowMillis * kMilli;
    if (c.raisedAgain)
      line.SetModemOutputs(true, true);
    else
      line.Pump();
    EXPECT_EQ(!line.ModemStatus().dcd, c.hangsUp);
    EXPECT_EQ(PeerSeesEnd(), c.hangsUp);
  }
}

TEST_F(Modem, ADtrNeverRaisedHangsUpNothing) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  peer = ends[1];
  lines_test::SetNonBlocking(peer);
  line.Configure(0, FdSetting(ends[0]), Clock);
  char why[lines_test::kWhyMax];
  ASSERT_TRUE(line.Open(why, sizeof why)) << why;
  now = 10 * kSecond;
  line.Pump();
  EXPECT_TRUE(line.ModemStatus().dcd);
  EXPECT_EQ(line.NextDeadline(), pc::Line::kNoDeadline);
}

TEST_F(Modem, TheEscapeAfterTheGuardTimeAnswersZeroAtOnceAheadOfTheCallersData) {
  OpenPair();
  WriteAll(peer, "abc");
  line.Pump();
  SendText("x");
  Escape();
  ASSERT_TRUE(line.ReceiveReady());
  EXPECT_EQ(line.Receive(), '0');
  EXPECT_EQ(Received(), "abc");
  EXPECT_EQ(Sent(), "x" + kEscapes) << "the escape characters go on, as a modem sends them";
  EXPECT_TRUE(line.ModemStatus().dcd);
}

struct GuardCase {
  int64_t quietMillis;
  bool commandMode;
};

TEST_F(Modem, TheEscapeCountsOnlyAfterAtLeastOneSecondWithoutData) {
  const GuardCase cases[] = {{999, false}, {1000, true}, {5000, true}};
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.quietMillis);
    if (peer >= 0) close(peer);
    line.Close();
    now = 0;
    OpenPair();
    SendText("x");
    now += c.quietMillis * kMilli;
    SendText(kEscapes);
    SendText("ATH\r");
    EXPECT_EQ(Received(), c.commandMode ? "00" : "");
    EXPECT_EQ(line.ModemStatus().dcd, !c.commandMode);
    bool eof = false;
    EXPECT_EQ(Sent(&eof), c.commandMode ? "x" + kEscapes : "x" + kEscapes + "ATH\r");
    EXPECT_EQ(eof, c.commandMode);
  }
}

TEST_F(Modem, DataBetweenTheEscapeCharactersCancelsTheEscape) {
  OpenPair();
  now += kSecond;
  const std::string broken = "\x01\x01" "A\x01\x01\x01" "ATH\r";
  SendText(broken);
  EXPECT_EQ(Received(), "");
  EXPECT_TRUE(line.ModemStatus().dcd);
  EXPECT_EQ(Sent(), broken);
}

TEST_F(Modem, HangUpCommandsEndTheCallWithoutReachingTheCaller) {
  const char* const commands[] = {"ATH\r", "ath\r", "ATH0\r", "AT H\r"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    if (peer >= 0) close(peer);
    line.Close();
    now = 0;
    OpenPair();
    Escape();
    SendText(command);
    // The machine learns of the hang-up at its next pump, so that a waiting door is woken
    // for its carrier check rather than left asleep until its next whole second.
    EXPECT_TRUE(line.Pump());
    EXPECT_EQ(Received(), "00");
    EXPECT_FALSE(line.Pump());
    EXPECT_FALSE(line.ModemStatus().dcd);
    bool eof = false;
    EXPECT_EQ(Sent(&eof), kEscapes);
    EXPECT_TRUE(eof);
  }
}

TEST_F(Modem, OtherCommandsAnswerZeroAndAtoGoesBackOnLine) {
  OpenPair();
  Escape();
  EXPECT_EQ(Received(), "0");
  SendText("ATZ\r");
  EXPECT_EQ(Received(), "0");
  SendText("AT&D2S0=0\r");
  EXPECT_EQ(Received(), "0");
  SendText("hello\r");  // no AT: no command, no answer
  EXPECT_EQ(Received(), "");
  WriteAll(peer, "held");
  EXPECT_EQ(Received(), "") << "in command mode the caller's data waits";
  SendText("ATO\r");
  EXPECT_EQ(Received(), "held");
  SendText("back");
  EXPECT_EQ(Sent(), kEscapes + "back");
  EXPECT_TRUE(line.ModemStatus().dcd);
}

TEST_F(Modem, TheAnswerWaitsForRts) {
  OpenPair();
  line.SetModemOutputs(true, false);
  Escape();
  EXPECT_FALSE(line.ReceiveReady());
  line.SetModemOutputs(true, true);
  EXPECT_EQ(Received(), "0");
}

}  // namespace
