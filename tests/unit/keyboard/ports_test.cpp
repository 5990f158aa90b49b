// The I/O bus: every port access serves the machine first, a port no device answers reads
// as an empty bus does and ignores writes, and the bound devices answer at their addresses.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/hw/pic8259_registers.h"
#include "platform/hw/uart_registers.h"
#include "platform/pc/ports.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;

TEST(Ports, AReadSeesWhatServingBrought) {
  test::ScriptedMachine machine;
  test::ScriptedLine& line = machine.AttachLine(1);
  machine.onServe = [&line](test::ScriptedMachine&) {
    if (line.BytesOffered() == 0) line.Offer("A");
  };
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kLsr) & hw::kLsrDr, hw::kLsrDr);
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kRbr), 'A');
}

TEST(Ports, AnUnboundPortReadsAllOnesAndIgnoresWrites) {
  test::ScriptedMachine machine;
  machine.AttachLine(1);
  for (uint16_t port : {uint16_t{0x2F8}, uint16_t{0x2FF}, uint16_t{0x3E8}, uint16_t{0x2E8}, uint16_t{0x378},
                        uint16_t{0x3F7}, uint16_t{0x400}, uint16_t{0x22}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE("port " + std::to_string(port));
    pc::PortOut(port, 0x00);
    EXPECT_EQ(pc::PortIn(port), 0xFF);
  }
}

TEST(Ports, EachDeviceAnswersAtItsOwnAddresses) {
  test::ScriptedMachine machine;
  machine.AttachLine(2);
  pc::PortOut(kCom2 + hw::kScr, 0x5A);
  EXPECT_EQ(pc::PortIn(kCom2 + hw::kScr), 0x5A);
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kScr), 0xFF) << "COM1 has no UART";
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), hw::kAtMasterMask);
  EXPECT_EQ(pc::PortIn(hw::kPicSlaveData), hw::kAtSlaveMask);
  pc::PortOut(hw::kPicMasterData, 0xE7);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), 0xE7);
}

TEST(Ports, EachAccessIsServedFirst) {
  test::ScriptedMachine machine;
  std::vector<int64_t> servesAt;
  for (int i = 0; i < 3; ++i) {
    pc::PortOut(0x3FB, 0x80);
    servesAt.push_back(machine.serves);
    pc::PortIn(0x3FB);
    servesAt.push_back(machine.serves);
  }
  EXPECT_EQ(servesAt, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Ports, EachMachineStartsWithFreshDevices) {
  {
    test::ScriptedMachine machine;
    machine.AttachLine(1);
    pc::PortOut(kCom1 + hw::kScr, 0x77);
    pc::PortOut(hw::kPicMasterData, 0x00);
  }
  test::ScriptedMachine machine;
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kScr), 0xFF);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), hw::kAtMasterMask);
  machine.AttachLine(1);
  EXPECT_EQ(pc::PortIn(kCom1 + hw::kScr), 0x00);
}

}  // namespace
