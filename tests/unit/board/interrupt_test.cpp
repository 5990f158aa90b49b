// The CPU's interrupt side on the board: a handler hooked through the vector table runs at
// the door's calls into the machine, only while the 8259 lets the request through, the
// UART's OUT2 gates it onto the bus and the interrupt flag is set; it runs with the flag
// clear, never inside itself, and a halt from inside it leaves the board to the exit hooks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/halt.h"
#include "platform/hw/pic8259_registers.h"
#include "platform/hw/uart_registers.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/ports.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kCom1Vector = 0x0C;  // IRQ 4 on the master, whose vectors start at 0x08
constexpr uint8_t kIrq4Bit = 1 << 4;

void Unmask(bool unmasked) {
  const uint8_t mask = pc::PortIn(hw::kPicMasterData);
  pc::PortOut(hw::kPicMasterData, static_cast<uint8_t>(unmasked ? mask & ~kIrq4Bit : mask | kIrq4Bit));
}

struct HandlerLog {
  std::string received;
  int calls = 0;
  std::vector<bool> flagInside;
  bool nested = false;
  bool inside = false;
  bool halt = false;
};
HandlerLog handlerLog;

// The shape of a serial handler: read IIR until it says nothing is pending, take the bytes,
// end the interrupt at the master.
void ReceiveHandler() {
  if (handlerLog.inside) handlerLog.nested = true;
  handlerLog.inside = true;
  ++handlerLog.calls;
  handlerLog.flagInside.push_back(pc::InterruptsEnabled());
  while ((pc::PortIn(kCom1 + hw::kIir) & hw::kIirNoInterrupt) == 0) {
    while (pc::PortIn(kCom1 + hw::kLsr) & hw::kLsrDr)
      handlerLog.received.push_back(static_cast<char>(pc::PortIn(kCom1 + hw::kRbr)));
  }
  pc::PortOut(hw::kPicMasterCommand, hw::kOcw2NonSpecificEoi);
  handlerLog.inside = false;
  if (handlerLog.halt) pc::Halt(3);
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handlerLog = HandlerLog{};
    line = &machine.AttachLine(1, hw::UartKind::k8250);
    pc::SetIntVec(kCom1Vector, ReceiveHandler);
    pc::PortOut(kCom1 + hw::kIer, hw::kIerRda);
    pc::PortOut(kCom1 + hw::kMcr, hw::kMcrDtr | hw::kMcrRts | hw::kMcrOut2);
    Unmask(true);
  }

  // Lets the clock run a millisecond at a time, with a platform call at each.
  void RunMilliseconds(int count) {
    for (int i = 0; i < count; ++i) {
      machine.AdvanceMilliseconds(1);
      pc::PortIn(0x80);
    }
  }

  test::ScriptedMachine machine;
  test::ScriptedLine* line = nullptr;
};

TEST_F(InterruptTest, ABurstArrivesInterruptByInterrupt) {
  const std::string burst = "HELLO";
  for (size_t i = 0; i < burst.size(); ++i) line->Offer(burst.substr(i, 1), machine.NowMs() + 1 + 2 * i);
  std::vector<int> callsAfterEachStep;
  for (int i = 0; i < 12; ++i) {
    RunMilliseconds(1);
    callsAfterEachStep.push_back(handlerLog.calls);
  }
  EXPECT_EQ(handlerLog.received, burst);
  EXPECT_EQ(callsAfterEachStep, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5}));
  EXPECT_FALSE(handlerLog.nested);
  EXPECT_EQ(handlerLog.flagInside, std::vector<bool>(5, false)) << "the handler runs with the flag clear";
  EXPECT_TRUE(pc::InterruptsEnabled()) << "and the flag is back afterwards";
}

struct StopCase {
  const char* name;
  void (*stop)();
  void (*resume)();
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class DeliveryStopTest : public InterruptTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DeliveryStopTest, NothingIsDeliveredUntilTheWayIsOpenAgain) {
  const StopCase& c = GetParam();
  c.stop();
  line->Offer("A");
  RunMilliseconds(5);
  EXPECT_EQ(handlerLog.calls, 0);
  EXPECT_EQ(handlerLog.received, "");

  c.resume();
  EXPECT_EQ(handlerLog.calls, 1) << "delivered at the call that opened the way";
  EXPECT_EQ(handlerLog.received, "A");
}

INSTANTIATE_TEST_SUITE_P(
    Gates, DeliveryStopTest,
    ::testing::Values(
        StopCase{"MaskBit", [] { Unmask(false); }, [] { Unmask(true); }},
        StopCase{"Out2",
                 [] { pc::PortOut(kCom1 + hw::kMcr, hw::kMcrDtr | hw::kMcrRts); },
                 [] { pc::PortOut(kCom1 + hw::kMcr, hw::kMcrDtr | hw::kMcrRts | hw::kMcrOut2); }},
        StopCase{"InterruptFlag", [] { pc::DisableInterrupts(); }, [] { pc::EnableInterrupts(); }},
        StopCase{"ReceiveInterruptOff", [] { pc::PortOut(kCom1 + hw::kIer, 0); },
                 [] { pc::PortOut(kCom1 + hw::kIer, hw::kIerRda); }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(InterruptTest, WithoutEndOfInterruptTheNextRequestWaits) {
  pc::SetIntVec(kCom1Vector, [] {
    ++handlerLog.calls;
    while (pc::PortIn(kCom1 + hw::kLsr) & hw::kLsrDr) pc::PortIn(kCom1 + hw::kRbr);
  });
  line->Offer("A");
  RunMilliseconds(1);
  line->Offer("B", machine.NowMs() + 1);
  RunMilliseconds(3);
  EXPECT_EQ(handlerLog.calls, 1) << "IRQ 4 is still in service";
  pc::PortOut(hw::kPicMasterCommand, hw::kOcw2NonSpecificEoi);
  line->Offer("C", machine.NowMs() + 1);
  RunMilliseconds(3);
  EXPECT_EQ(handlerLog.calls, 2);
}

// A test can fire the handler between any two port accesses of the foreground.
TEST_F(InterruptTest, AByteOfferedAtAServeIsTakenBeforeTheNextAccess) {
  int accesses = 0;
  machine.onServe = [&](test::ScriptedMachine&) {
    if (++accesses == 3) line->Offer("Z");
  };
  pc::PortIn(0x80);
  pc::PortIn(0x80);
  EXPECT_EQ(handlerLog.received, "");
  pc::PortIn(0x80);
  EXPECT_EQ(handlerLog.received, "Z") << "delivered at the serve of the third access, before the access";
}

TEST_F(InterruptTest, AHaltInsideTheHandlerLeavesTheBoardToTheExitHooks) {
  static bool flagInHook = false;
  static bool inHandlerInHook = true;
  pc::SetExitHook([] {
    flagInHook = pc::InterruptsEnabled();
    inHandlerInHook = pc::TheMachine().GetBoard().InHandler();
  });
  handlerLog.halt = true;
  line->Offer("X");
  try {
    RunMilliseconds(1);
    FAIL() << "no halt";
  } catch (const test::Halted& halted) {
    EXPECT_EQ(halted.code, 3);
  }
  EXPECT_TRUE(flagInHook) << "the flag as the interrupted foreground had it";
  EXPECT_FALSE(inHandlerInHook);
  EXPECT_FALSE(pc::TheMachine().GetBoard().InHandler());
}

TEST_F(InterruptTest, AnUnhookedVectorIsEndedAndLeavesTheControllerFree) {
  pc::SetIntVec(kCom1Vector, nullptr);
  line->Offer("A");
  RunMilliseconds(1);
  pc::PortOut(hw::kPicMasterCommand, hw::kOcw3ReadIsr);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterCommand), 0) << "nothing left in service";
}

}  // namespace
