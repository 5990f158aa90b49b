// The board beside its devices: a UART's line is opened at the program's first access to
// it, and a loop that only reads one status register counts as waiting.

#include <gtest/gtest.h>

#include <vector>

#include "platform/hw/uart_registers.h"
#include "platform/pc/machine.h"
#include "platform/pc/ports.h"
#include "platform/pc/serve.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;

TEST(Board, AUartIsInUseFromTheProgramsFirstAccessToIt) {
  test::ScriptedMachine machine;
  machine.AttachLine(1);
  machine.AttachLine(2);
  const pc::Board& board = pc::TheMachine().GetBoard();
  pc::PortIn(0x80);
  pc::PortIn(0x21);
  EXPECT_FALSE(board.UartInUse(0) || board.UartInUse(1)) << "other ports leave the UARTs alone";
  pc::PortOut(kCom2 + hw::kLcr, hw::kLcrDlab);
  EXPECT_TRUE(board.UartInUse(1));
  EXPECT_FALSE(board.UartInUse(0));
  pc::PortIn(kCom1 + hw::kMsr);
  EXPECT_TRUE(board.UartInUse(0));
}

TEST(Board, AnUntouchedUartTakesNothingFromItsLine) {
  test::ScriptedMachine machine;
  test::ScriptedLine& line = machine.AttachLine(1);
  line.Offer("abc");
  for (int i = 0; i < 10; ++i) pc::PortIn(0x80);
  EXPECT_EQ(line.BytesOffered(), 3u);
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kRbr), 'a');
}

TEST(Board, ReadingOneStatusRegisterOverAndOverIsWaiting) {
  test::ScriptedMachine machine;
  test::ScriptedLine& line = machine.AttachLine(1);
  line.inputs.cts = false;
  pc::PortIn(kCom1 + hw::kMsr);  // takes the change of CTS: the value stays the same from here
  const int before = machine.idleCalls;
  for (int i = 0; i < 50; ++i) pc::PortIn(kCom1 + hw::kMsr);
  const int waiting = machine.idleCalls - before;
  EXPECT_EQ(waiting, 50 - pc::Board::kWaitingReads + 1) << "each read from the run's end on";

  // Sending text reads the modem status twice (the carrier, then CTS) and the line status
  // before each character it writes: that is work, never waiting, however long the text.
  line.inputs.cts = true;
  const int busyBefore = machine.idleCalls;
  for (int i = 0; i < 50; ++i) {
    pc::PortIn(kCom1 + hw::kMsr);
    pc::PortIn(kCom1 + hw::kMsr);
    pc::PortIn(kCom1 + hw::kLsr);
    pc::PortOut(kCom1 + hw::kThr, 'x');
  }
  EXPECT_EQ(machine.idleCalls, busyBefore);
  EXPECT_EQ(line.sent, std::string(50, 'x'));
}

// The Linux machine's lines change only in its host work, so it lets the board skip a step
// that would find nothing new; any access, and the host's word, bring the next step.
TEST(Board, AStepWithNothingDoneSinceTheLastMayWaitForAnAccessOrHostWork) {
  test::ScriptedMachine machine;
  test::ScriptedLine& line = machine.AttachLine(1);
  pc::Board& board = pc::TheMachine().GetBoard();
  pc::PortOut(kCom1 + hw::kFcr, hw::kFcrEnable);  // COM1 in use, room for the bytes
  pc::Serve();

  line.Offer("a");
  pc::Serve();
  EXPECT_EQ(line.BytesOffered(), 0u) << "every serve steps by default";

  board.SetStepInterval(1'000'000'000);  // the scripted clock stands still meanwhile
  pc::Serve();
  line.Offer("b");
  pc::Serve();
  EXPECT_EQ(line.BytesOffered(), 1u) << "nothing done since the last step: skipped";
  board.NoteHostWork();
  pc::Serve();
  EXPECT_EQ(line.BytesOffered(), 0u) << "host work brings the next step";

  pc::PortOut(kCom1 + hw::kThr, 'x');
  pc::Serve();
  EXPECT_EQ(line.sent, "x") << "an access brings the next step";
}

}  // namespace
