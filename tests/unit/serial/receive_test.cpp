// The receive side: the handler fills the ring, RTS follows the water marks, the foreground
// takes bytes out, and no interleaving of the two loses or doubles a byte or a count.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "tests/unit/serial/serial_fixture.h"

namespace {

using serialtest::Base;
using serialtest::SerialTest;
using serialtest::SetMcr;

constexpr uint8_t kMcrOpen = hw::kMcrDtr | hw::kMcrRts | hw::kMcrOut2;
constexpr uint8_t kMcrRtsLow = hw::kMcrDtr | hw::kMcrOut2;
constexpr int kRingHolds = kRingSize - 1;

struct PartCase {
  const char* name;
  hw::UartKind part;
};
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

const auto kParts = ::testing::Values(PartCase{"Uart8250", hw::UartKind::k8250}, PartCase{"Uart16450", hw::UartKind::k16450},
                                      PartCase{"Uart16550", hw::UartKind::k16550},
                                      PartCase{"Uart16550A", hw::UartKind::k16550A});
std::string PartName(const ::testing::TestParamInfo<PartCase>& info) { return info.param.name; }

class ReceiveTest : public SerialTest, public ::testing::WithParamInterface<PartCase> {
 protected:
  void Open() {
    line = &machine.AttachLine(1, GetParam().part);
    SerialStart(1, 2400);
  }
  test::ScriptedLine* line = nullptr;
};

TEST_P(ReceiveTest, TheRingHolds4095AndDropsTheNextUntilOneIsRead) {
  Open();
  SerialDriver.Settings.FlowControl = false;
  const std::string held = Pattern(kRingHolds);
  line->Offer(held + "X");
  Deliver(*line);
  EXPECT_EQ(SerialDriver.Receive.Count, kRingHolds);
  EXPECT_EQ(SerialDriver.Receive.Head, kRingHolds);
  EXPECT_EQ(SerialDriver.Receive.Tail, 0);

  EXPECT_EQ(SerialReadByte(), static_cast<uint8_t>(held[0]));
  line->Offer("Y");
  Deliver(*line);
  EXPECT_EQ(SerialDriver.Receive.Count, kRingHolds);
  EXPECT_EQ(SerialDriver.Receive.Head, 0) << "the head wrapped";
  EXPECT_EQ(ReadAll(), held.substr(1) + "Y") << "the X found the ring full";
  EXPECT_EQ(SerialDriver.Receive.Count, 0);
}

TEST_P(ReceiveTest, RtsFollowsTheWaterMarks) {
  Open();
  line->Offer(Pattern(kReceiveHighWater - 1));
  Deliver(*line);
  EXPECT_TRUE(line->rts);
  line->Offer("a");
  Deliver(*line);
  EXPECT_FALSE(line->rts) << "the byte that makes 3995";
  EXPECT_FALSE(SerialDriver.RtsRaised);

  SetMcr(1, kMcrOpen);
  line->Offer("b");
  Deliver(*line);
  EXPECT_FALSE(line->rts) << "every byte at or above the mark lowers it again";

  while (SerialDriver.Receive.Count > kReceiveLowWater + 1) SerialReadByte();
  EXPECT_FALSE(line->rts) << "3596 held";
  SerialReadByte();
  EXPECT_TRUE(line->rts) << "3595 held";
  EXPECT_TRUE(SerialDriver.RtsRaised);

  SetMcr(1, kMcrRtsLow);
  SerialReadByte();
  EXPECT_FALSE(line->rts) << "raised once, not at every read below the mark";
}

TEST_P(ReceiveTest, WithoutFlowControlRtsStaysUpUntilTheRingIsFull) {
  Open();
  SerialDriver.Settings.FlowControl = false;
  line->Offer(Pattern(kRingHolds));
  Deliver(*line);
  EXPECT_TRUE(line->rts);
  SetMcr(1, kMcrRtsLow);
  SerialDriver.RtsRaised = false;
  ReadAll();
  EXPECT_FALSE(line->rts) << "reads never raise it";
}

TEST_P(ReceiveTest, FlushReceiveEmptiesTheRingAndRaisesRtsWhateverTheFlowControl) {
  Open();
  SerialDriver.Settings.FlowControl = false;
  line->Offer("abc");
  Deliver(*line);
  SetMcr(1, kMcrRtsLow);
  SerialDriver.RtsRaised = false;

  FlushReceive();

  EXPECT_FALSE(SerialDataAvailable());
  EXPECT_EQ(SerialDriver.Receive.Head, 0);
  EXPECT_EQ(SerialDriver.Receive.Tail, 0);
  EXPECT_EQ(SerialDriver.Receive.Count, 0);
  EXPECT_TRUE(line->rts);
  EXPECT_TRUE(SerialDriver.RtsRaised);
}

// The caller sends a byte at every platform call, so the handler runs between any two port
// accesses of the foreground; RTS holds the line back while the ring is high.
TEST_P(ReceiveTest, EveryByteArrivesOnceWithTheHandlerBetweenAnyTwoAccesses) {
  Open();
  line->heldByRts = true;
  constexpr int kBytes = 12000;
  const std::string sent = Pattern(kBytes);
  int offered = 0;
  machine.onServe = [&](test::ScriptedMachine&) {
    if (offered < kBytes) line->Offer(sent.substr(offered++, 1));
  };
  std::string received;
  int mostHeld = 0;
  while (static_cast<int>(received.size()) < kBytes) {
    if (SerialDataAvailable()) {
      received.push_back(static_cast<char>(SerialReadByte()));
      if (received.size() % 64 == 0) SendString("k");
    } else {
      pc::InterruptsEnabled();
    }
    const RingBuffer& ring = SerialDriver.Receive;
    ASSERT_EQ(ring.Count, (ring.Head - ring.Tail) & kRingIndexMask) << "after " << received.size() << " bytes";
    mostHeld = std::max<int>(mostHeld, ring.Count);
  }
  EXPECT_EQ(received, sent);
  EXPECT_GE(mostHeld, kReceiveHighWater) << "the ring did reach its high mark";
  EXPECT_LE(mostHeld, kReceiveHighWater + 16) << "RTS held the line back (a FIFO's worth may follow)";
  EXPECT_EQ(line->sent, std::string(kBytes / 64, 'k'));
}

INSTANTIATE_TEST_SUITE_P(Parts, ReceiveTest, kParts, PartName);

// On a part without a FIFO a second byte overruns the first while interrupts are off; the
// handler acknowledges the line status and still stores the byte in RBR.
TEST_F(SerialTest, ALineErrorIsAcknowledgedAndItsByteStored) {
  test::ScriptedLine& line = machine.AttachLine(1, hw::UartKind::k8250);
  line.paced = true;
  SerialStart(1, 9600);
  pc::DisableInterrupts();
  line.Offer("AB");
  pc::InterruptsEnabled();
  machine.AdvanceMilliseconds(5);
  pc::InterruptsEnabled();
  pc::EnableInterrupts();
  EXPECT_EQ(ReadAll(), "B");
  EXPECT_EQ(pc::PortIn(Base(1) + hw::kLsr) & hw::kLsrErrors, 0) << "the overrun was read off";
}

TEST_F(SerialTest, DataAvailableComparesHeadAndTailNotTheCount) {
  machine.AttachLine(1);
  SerialStart(1, 2400);
  SerialDriver.Receive.Count = 5;
  EXPECT_FALSE(SerialDataAvailable());
  SerialDriver.Receive.Head = 1;
  SerialDriver.Receive.Count = 0;
  EXPECT_TRUE(SerialDataAvailable());
}

}  // namespace
