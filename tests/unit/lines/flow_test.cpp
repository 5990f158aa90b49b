// Flow control on a line: RTS holds the caller back in the connection, CTS holds the door back
// while the caller does not read, and nothing is lost in between.

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/hw/uart.h"
#include "platform/hw/uart_registers.h"
#include "tests/unit/lines/line_fixture.h"

namespace {

using lines_test::FdSetting;
using lines_test::LineOnSocket;
using lines_test::now;
using lines_test::ReadAvailable;
using lines_test::WriteAll;

constexpr int kSmallSocketBuffer = 4096;

// Bytes that repeat no short pattern, so that a lost or doubled byte shows where it happened.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

class Flow : public LineOnSocket {
 protected:
  // The line's end of the pair sends into a small socket buffer, so that a caller who stops
  // reading fills it soon.
  void OpenSmallPair() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &kSmallSocketBuffer, sizeof kSmallSocketBuffer);
    peer = ends[1];
    lines_test::SetNonBlocking(peer);
    lineFd = ends[0];
    Open(FdSetting(lineFd));
  }
};

TEST_F(Flow, WithRtsLowTheCallersBytesStayInTheConnection) {
  OpenPair();
  line.SetModemOutputs(true, false);
  WriteAll(peer, "hello");
  EXPECT_FALSE(line.Pump());
  EXPECT_FALSE(line.ReceiveReady());
  int waiting = 0;
  ASSERT_EQ(ioctl(lineFd, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 5);
  line.SetModemOutputs(true, true);
  EXPECT_EQ(Received(), "hello");
}

TEST_F(Flow, BytesAlreadyReadWaitForRtsToo) {
  OpenPair();
  WriteAll(peer, "abc");
  line.Pump();
  line.SetModemOutputs(true, false);
  EXPECT_FALSE(line.ReceiveReady());
  line.SetModemOutputs(true, true);
  EXPECT_EQ(Received(), "abc");
}

TEST_F(Flow, TheWaitAsksForInputOnlyWhileTheLineMayReadAndForOutputWhileItWaits) {
  OpenPair();
  struct pollfd wait[pc::Line::kWaitDescriptorsMax];
  ASSERT_EQ(line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax), 1);
  EXPECT_EQ(wait[0].fd, lineFd);
  EXPECT_EQ(wait[0].events, POLLIN);
  line.Send('x');
  ASSERT_EQ(line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax), 1);
  EXPECT_EQ(wait[0].events, POLLIN | POLLOUT);
  line.SetModemOutputs(true, false);
  ASSERT_EQ(line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax), 1);
  EXPECT_EQ(wait[0].events, POLLOUT);
  line.Flush();
  ASSERT_EQ(line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax), 1);
  EXPECT_EQ(wait[0].events, 0) << "still there for a hang-up";
  close(peer);
  peer = -1;
  line.Pump();
  EXPECT_EQ(line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax), 0);
}

TEST_F(Flow, ACallerWhoStopsReadingHoldsTheDoorBackWithCtsAndLosesNothing) {
  OpenSmallPair();
  const std::string text = Pattern(1 << 20);
  size_t sent = 0;
  while (line.ModemStatus().cts) {
    ASSERT_LT(sent, text.size()) << "CTS never dropped";
    line.Send(static_cast<uint8_t>(text[sent++]));
    if (sent % 256 == 0) line.Pump();
  }
  EXPECT_GE(sent, pc::Line::kSendHighWater);
  std::string received;
  for (int round = 0; round < 10000 && !line.ModemStatus().cts; ++round) {
    received += ReadAvailable(peer);
    line.Pump();
  }
  EXPECT_TRUE(line.ModemStatus().cts);
  for (int round = 0; round < 10000 && received.size() < sent; ++round) {
    line.Pump();
    received += ReadAvailable(peer);
  }
  EXPECT_EQ(received.size(), sent);
  EXPECT_TRUE(received == text.substr(0, sent)) << "the bytes came out of order or changed";
}

TEST_F(Flow, ADoorThatIgnoresCtsOverrunsTheFullBufferAndTheLineGoesOnAfterIt) {
  OpenSmallPair();
  const std::string text = Pattern(256 * 1024);
  for (size_t i = 0; i < text.size(); ++i) {
    line.Send(static_cast<uint8_t>(text[i]));
    if (i % 1024 == 0) line.Pump();
  }
  std::string received;
  for (int round = 0; round < 1000; ++round) {
    line.Pump();
    received += ReadAvailable(peer);
  }
  EXPECT_GE(received.size(), pc::Line::kSendBufferSize);
  EXPECT_LT(received.size(), text.size());
  EXPECT_TRUE(received == text.substr(0, received.size())) << "what came through is not the start";
  SendText("tail");
  EXPECT_EQ(Sent(), "tail");
}

// A door's receive ring behind a 16550A: it lowers RTS at its high mark and raises it at its
// low mark, and takes a few bytes a round while the caller floods.
TEST_F(Flow, ATenMegabyteFloodReachesASlowDoorWholeAndInOrder) {
  constexpr size_t kFlood = 10 * 1000 * 1000;
  constexpr size_t kDoorHigh = 1536;
  constexpr size_t kDoorLow = 512;
  constexpr size_t kTakenPerRound = 200;
  constexpr size_t kWriteMax = 64 * 1024;
  constexpr long kRoundsMax = 10 * kFlood / kTakenPerRound;
  const std::string flood = Pattern(kFlood);
  OpenPair();
  hw::Uart uart(hw::UartKind::k16550A);
  uart.Attach(&line);
  uart.Write(hw::kLcr, hw::kLcrDlab, now);
  uart.Write(hw::kDll, 1, now);
  uart.Write(hw::kDlm, 0, now);
  uart.Write(hw::kLcr, hw::kLcr8N1, now);
  uart.Write(hw::kFcr, hw::kFcrEnable | hw::kFcrTrigger14, now);
  const uint8_t rtsUp = hw::kMcrDtr | hw::kMcrRts | hw::kMcrOut2;
  const uint8_t rtsDown = hw::kMcrDtr | hw::kMcrOut2;
  uart.Write(hw::kMcr, rtsUp, now);

  std::deque<uint8_t> door;
  size_t written = 0;
  size_t checked = 0;
  size_t doorPeak = 0;
  bool rts = true;
  int rtsDrops = 0;
  long rounds = 0;
  while (checked < kFlood) {
    ASSERT_LT(++rounds, kRoundsMax) << "stuck at byte " << checked;
    if (written < kFlood) {
      const size_t chunk = std::min(kWriteMax, kFlood - written);
      const ssize_t n = write(peer, flood.data() + written, chunk);
      if (n > 0) written += static_cast<size_t>(n);
    }
    line.Pump();
    for (;;) {
      uart.Step(now);
      const uint8_t lsr = uart.Read(hw::kLsr, now);
      ASSERT_EQ(lsr & hw::kLsrOe, 0) << "overrun at byte " << checked + door.size();
      if ((lsr & hw::kLsrDr) == 0) break;
      door.push_back(uart.Read(hw::kRbr, now));
      if (rts && door.size() >= kDoorHigh) {
        uart.Write(hw::kMcr, rtsDown, now);
        rts = false;
        ++rtsDrops;
      }
    }
    doorPeak = std::max(doorPeak, door.size());
    for (size_t i = 0; i < kTakenPerRound && !door.empty(); ++i, ++checked) {
      ASSERT_EQ(door.front(), static_cast<uint8_t>(flood[checked])) << "at byte " << checked;
      door.pop_front();
    }
    if (!rts && door.size() <= kDoorLow) {
      uart.Write(hw::kMcr, rtsUp, now);
      rts = true;
    }
  }
  EXPECT_GT(rtsDrops, 0);
  EXPECT_LE(doorPeak, kDoorHigh + hw::Uart::kFifoSize);
  uart.Attach(nullptr);
}

// The echo of a key is not held back until the door next looks for a key: the first byte
// after a quiet spell goes out at once, what follows it within the spell with the next flush.
TEST_F(LineOnSocket, TheFirstByteAfterAQuietSpellGoesOutAtOnce) {
  OpenPair();
  now = 5 * lines_test::kMilli;
  SendText("1");
  EXPECT_EQ(ReadAvailable(peer), "1");
  now += lines_test::kMilli / 2;
  SendText("\r\nNext question");
  EXPECT_EQ(ReadAvailable(peer), "") << "every byte of a busy spell sent alone";
  EXPECT_EQ(Sent(), "\r\nNext question");
  now += 2 * lines_test::kMilli;
  SendText("2");
  EXPECT_EQ(ReadAvailable(peer), "2");
}

}  // namespace

