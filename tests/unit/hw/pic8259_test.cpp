// The PC/AT's pair of 8259A interrupt controllers: requests in, INT and vectors out, and the
// registers read back through OCW3 as a handler reads them.

#include "platform/hw/pic8259.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hw/pic8259_registers.h"

namespace {

using namespace hw;  // the port and command-word names

constexpr int kSlaveVectorStart = 0x70;

uint8_t Isr(PicPair& pic, uint16_t command) {
  pic.Write(command, kOcw3ReadIsr);
  return pic.Read(command);
}

uint8_t Irr(PicPair& pic, uint16_t command) {
  pic.Write(command, kOcw3ReadIrr);
  return pic.Read(command);
}

// A pair with every line unmasked.
PicPair Open() {
  PicPair pic;
  pic.Write(kPicMasterData, 0x00);
  pic.Write(kPicSlaveData, 0x00);
  return pic;
}

// The handler's end of interrupt: the slave first for a slave's vector, then the master.
void EndOfInterrupt(PicPair& pic, int vector) {
  if (vector >= kSlaveVectorStart) pic.Write(kPicSlaveCommand, kPicEoi);
  pic.Write(kPicMasterCommand, kPicEoi);
}

TEST(Pic8259, ResetLeavesThePairAsAnAtBiosProgramsIt) {
  PicPair pic;
  EXPECT_EQ(pic.Read(kPicMasterData), 0xB8) << "timer, keyboard, cascade and floppy open";
  EXPECT_EQ(pic.Read(kPicSlaveData), 0x9E) << "clock, coprocessor and hard disk open";
  EXPECT_EQ(pic.Read(kPicMasterCommand), 0x00) << "the command port reads IRR";
  struct Line {
    int irq;
    int vector;  // -1: masked
  };
  const Line kLines[] = {{0, 0x08}, {1, 0x09}, {3, -1},    {4, -1},   {6, 0x0E},
                         {8, 0x70}, {11, -1},  {13, 0x75}, {14, 0x76}};
  for (const Line& line : kLines) {
    SCOPED_TRACE("IRQ " + std::to_string(line.irq));
    PicPair fresh;
    fresh.SetIrq(line.irq, true);
    ASSERT_EQ(fresh.InterruptRequest(), line.vector >= 0);
    if (line.vector >= 0) {
      EXPECT_EQ(fresh.Acknowledge(), line.vector);
    }
  }
}

TEST(Pic8259, AMaskedRequestWaitsInIrrUntilUnmasked) {
  PicPair pic;
  pic.SetIrq(4, true);
  EXPECT_FALSE(pic.InterruptRequest());
  EXPECT_EQ(Irr(pic, kPicMasterCommand), 0x10);
  pic.Write(kPicMasterData, 0xB8 & ~0x10);
  ASSERT_TRUE(pic.InterruptRequest());
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  EXPECT_EQ(Irr(pic, kPicMasterCommand), 0x00);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x10);
  EXPECT_FALSE(pic.InterruptRequest());
}

TEST(Pic8259, FixedPriorityServesLowerNumbersFirstWithTheSlaveInPlaceOfIrq2) {
  struct Case {
    const char* name;
    std::vector<int> raised;
    std::vector<int> vectors;  // in the order served
  };
  const Case kCases[] = {
      {"master lines by number", {4, 3, 1}, {0x09, 0x0B, 0x0C}},
      {"slave lines rank between IRQ 1 and IRQ 3", {3, 11, 1}, {0x09, 0x73, 0x0B}},
      {"IRQ 8 ranks above IRQ 15", {15, 8}, {0x70, 0x77}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    PicPair pic = Open();
    for (int irq : test.raised) pic.SetIrq(irq, true);
    std::vector<int> served;
    while (pic.InterruptRequest() && served.size() < test.raised.size()) {
      served.push_back(pic.Acknowledge());
      EndOfInterrupt(pic, served.back());
    }
    EXPECT_EQ(served, test.vectors);
  }
}

TEST(Pic8259, AHigherRequestNestsAndALowerOneWaitsForTheEois) {
  PicPair pic = Open();
  pic.SetIrq(4, true);
  ASSERT_EQ(pic.Acknowledge(), 0x0C);
  pic.SetIrq(4, false);
  pic.SetIrq(4, true);
  EXPECT_FALSE(pic.InterruptRequest()) << "IRQ 4 again waits for the first one's EOI";
  pic.SetIrq(5, true);
  EXPECT_FALSE(pic.InterruptRequest()) << "IRQ 5 waits behind IRQ 4 in service";
  pic.SetIrq(3, true);
  ASSERT_TRUE(pic.InterruptRequest()) << "IRQ 3 interrupts IRQ 4's handler";
  EXPECT_EQ(pic.Acknowledge(), 0x0B);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x18);
  EXPECT_EQ(pic.Read(kPicMasterCommand), 0x18) << "the ISR selection stays";
  EXPECT_EQ(pic.Read(kPicMasterData), 0x00) << "the data port reads IMR whatever OCW3 says";

  pic.Write(kPicMasterCommand, kPicEoi);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x10) << "a non-specific EOI ends the highest: 3";
  EXPECT_FALSE(pic.InterruptRequest()) << "IRQ 5 still waits behind IRQ 4";
  EXPECT_EQ(Irr(pic, kPicMasterCommand), 0x30);
  pic.Write(kPicMasterCommand, kPicSpecificEoi | 4);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x00) << "the specific EOI ended 4";
  ASSERT_TRUE(pic.InterruptRequest());
  EXPECT_EQ(pic.Acknowledge(), 0x0C) << "the second IRQ 4";
}

TEST(Pic8259, ASlaveRequestPutsBothChipsInServiceUntilBothEois) {
  PicPair pic;
  pic.Write(kPicSlaveData, 0x9E & ~0x08);
  pic.SetIrq(11, true);
  ASSERT_TRUE(pic.InterruptRequest());
  EXPECT_EQ(Irr(pic, kPicMasterCommand), 0x04) << "the slave's INT on the master's IR2";
  EXPECT_EQ(pic.Acknowledge(), 0x73);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x04);
  EXPECT_EQ(Isr(pic, kPicSlaveCommand), 0x08);
  pic.Write(kPicSlaveCommand, kPicEoi);
  EXPECT_EQ(Isr(pic, kPicSlaveCommand), 0x00);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x04) << "the master's IR2 stays until its own EOI";
  pic.Write(kPicMasterCommand, kPicEoi);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x00);
  EXPECT_FALSE(pic.InterruptRequest());
}

TEST(Pic8259, InitializationCommandWordsReprogramAChip) {
  PicPair pic;
  pic.SetIrq(1, true);
  pic.Write(kPicMasterCommand, kIcw1Select | kIcw1Icw4Needed);
  EXPECT_EQ(pic.Read(kPicMasterData), 0x00) << "ICW1 clears the mask";
  pic.Write(kPicMasterData, 0x20);
  pic.Write(kPicMasterData, kAtMasterIcw3);
  pic.Write(kPicMasterData, kIcw4Mode8086);
  EXPECT_EQ(pic.Read(kPicMasterData), 0x00) << "the ICWs did not touch the mask";
  EXPECT_FALSE(pic.InterruptRequest()) << "ICW1 reset the edge sense: IRQ 1 stays high";
  pic.SetIrq(1, true);
  EXPECT_FALSE(pic.InterruptRequest()) << "a level held high is no new edge";
  pic.SetIrq(1, false);
  pic.SetIrq(1, true);
  ASSERT_TRUE(pic.InterruptRequest());
  EXPECT_EQ(pic.Acknowledge(), 0x21) << "the new base";

  pic.Write(kPicMasterCommand, kIcw1Select | kIcw1Single | kIcw1Icw4Needed);
  pic.Write(kPicMasterData, 0x40);
  pic.Write(kPicMasterData, kIcw4Mode8086);  // single: no ICW3
  pic.Write(kPicMasterData, 0xFE);
  EXPECT_EQ(pic.Read(kPicMasterData), 0xFE) << "the fourth byte is the mask again";
}

TEST(Pic8259, ARequestLatchedByItsEdgeOutlivesTheLineFallingBeforeInta) {
  PicPair pic = Open();
  pic.SetIrq(4, true);
  pic.SetIrq(4, false);
  ASSERT_TRUE(pic.InterruptRequest());
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  pic.Write(kPicMasterCommand, kPicEoi);
  pic.SetIrq(3, true);
  ASSERT_EQ(pic.Acknowledge(), 0x0B);
  pic.Write(kPicMasterCommand, kPicEoi);
  pic.SetIrq(3, true);
  EXPECT_FALSE(pic.InterruptRequest()) << "one edge, one request";
}

TEST(Pic8259, WithNothingToServeIntaAnswersTheSpuriousIr7) {
  PicPair pic = Open();
  EXPECT_EQ(pic.Acknowledge(), 0x0F);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x00) << "a spurious IR7 is not put in service";

  pic.SetIrq(11, true);
  pic.Write(kPicSlaveData, 0x08);  // masked after the master latched the slave's INT
  ASSERT_TRUE(pic.InterruptRequest());
  EXPECT_EQ(pic.Acknowledge(), 0x77) << "the slave's spurious IR7";
  EXPECT_EQ(Isr(pic, kPicSlaveCommand), 0x00);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x04);
}

TEST(Pic8259, RotationAutoEoiAndPollMode) {
  PicPair pic = Open();
  pic.Write(kPicMasterCommand, kOcw2SetPriority | 4);
  pic.SetIrq(3, true);
  pic.SetIrq(5, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0D) << "IRQ 4 lowest: IRQ 5 ranks first";
  pic.Write(kPicMasterCommand, kOcw2RotateOnNonSpecificEoi);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x00);
  pic.SetIrq(5, false);
  pic.SetIrq(5, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B) << "rotated: IRQ 5 is now lowest";
  pic.Write(kPicMasterCommand, kPicSpecificEoi | 3);

  pic.Write(kPicMasterCommand, kOcw3Select | kOcw3Poll);
  EXPECT_EQ(pic.Read(kPicMasterCommand), kPollRequest | 5) << "poll: request flag and level";
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x20) << "the poll read served it";
  pic.Write(kPicMasterCommand, kPicEoi);

  pic.Write(kPicMasterCommand, kIcw1Select | kIcw1Icw4Needed);
  pic.Write(kPicMasterData, kAtMasterVectors);
  pic.Write(kPicMasterData, kAtMasterIcw3);
  pic.Write(kPicMasterData, kIcw4Mode8086 | kIcw4AutoEoi);
  pic.SetIrq(0, true);
  EXPECT_EQ(pic.Acknowledge(), 0x08);
  EXPECT_EQ(Isr(pic, kPicMasterCommand), 0x00) << "auto-EOI leaves nothing in service";
}

}  // namespace
