// DOS services: program parameters, the version, the clock and the pause through the
// machine, and the random-number generator.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/scripted_machine.h"

namespace {

class DosServices : public ::testing::Test {
 protected:
  test::ScriptedMachine machine;
};

TEST_F(DosServices, ParametersAreTheProgramsArguments) {
  char program[] = "sfvorlex";
  char local[] = "/L";
  char delay[] = "/D15";
  char* argv[] = {program, local, delay, nullptr};
  pc::SetProgramArgs(3, argv);
  EXPECT_EQ(pc::ParamCount(), 2);
  EXPECT_EQ(pc::ParamStr(0), "sfvorlex");
  EXPECT_EQ(pc::ParamStr(1), "/L");
  EXPECT_EQ(pc::ParamStr(2), "/D15");
  EXPECT_EQ(pc::ParamStr(3), "");
  EXPECT_EQ(pc::ParamStr(-1), "");

  pc::SetProgramArgs(1, argv);
  EXPECT_EQ(pc::ParamCount(), 0);
  EXPECT_EQ(pc::ParamStr(1), "");
}

TEST_F(DosServices, VersionComesFromTheMachine) {
  struct VersionCase {
    uint16_t version;
    uint8_t major;
  };
  const VersionCase cases[] = {{0x1E03, 3}, {0x0A02, 2}, {0x0005, 5}, {0x0006, 6}};
  for (const VersionCase& c : cases) {
    machine.dosVersion = c.version;
    EXPECT_EQ(pc::DosVersion(), c.version);
    EXPECT_EQ(pc::DosMajorVersion(), c.major);
  }
}

TEST_F(DosServices, ClockAndPauseGoThroughTheMachine) {
  machine.SetTime(23, 59, 58, 50);
  machine.date.year = 1991;
  machine.date.month = 6;
  machine.date.day = 15;
  machine.date.dayOfWeek = 6;
  const pc::TimeOfDay t = pc::GetTime();
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(t.hundredths, 50);
  const pc::DosDate d = pc::GetDate();
  EXPECT_EQ(d.year, 1991);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 15);
  EXPECT_EQ(d.dayOfWeek, 6);

  machine.SetTime(10, 0, 0);
  pc::Delay(1500);
  EXPECT_EQ(machine.SecondsNow(), 10 * 3600 + 1);
  EXPECT_EQ(pc::GetTime().hundredths, 50);
}

std::vector<uint32_t> Draws(uint32_t range, int count) {
  std::vector<uint32_t> values;
  for (int i = 0; i < count; ++i) values.push_back(pc::Random(range));
  return values;
}

TEST_F(DosServices, RandomStaysBelowItsRange) {
  pc::SetRandSeed(12345);
  const uint32_t ranges[] = {1, 2, 3, 7, 247, 32768, 0x80000001u, 0xFFFFFFFFu};
  for (uint32_t range : ranges) {
    SCOPED_TRACE(range);
    for (uint32_t value : Draws(range, 2000)) ASSERT_LT(value, range);
  }
  EXPECT_EQ(pc::Random(0), 0u);
}

// With a range of three quarters of 2^32, taking a 32-bit number modulo the range would
// make the lowest third of the values twice as likely as the rest.
TEST_F(DosServices, RandomIsEvenAcrossTheRange) {
  pc::SetRandSeed(7);
  constexpr int kDraws = 30000;
  const uint32_t range = 0xC0000000u;
  int lowThird = 0;
  for (uint32_t value : Draws(range, kDraws)) lowThird += value < range / 3;
  EXPECT_NEAR(static_cast<double>(lowThird) / kDraws, 1.0 / 3, 0.02);

  constexpr uint32_t kSmallRange = 6;
  int counts[kSmallRange] = {};
  for (uint32_t value : Draws(kSmallRange, kDraws)) ++counts[value];
  for (int count : counts) EXPECT_NEAR(static_cast<double>(count) / kDraws, 1.0 / 6, 0.015);
}

TEST_F(DosServices, RandomizeSeedsFromTheTimeOfDay) {
  machine.SetTime(8, 30, 15, 42);
  pc::Randomize();
  const std::vector<uint32_t> first = Draws(1000, 20);
  machine.SetTime(8, 30, 15, 42);
  pc::Randomize();
  EXPECT_EQ(Draws(1000, 20), first);
  machine.SetTime(8, 30, 15, 43);
  pc::Randomize();
  EXPECT_NE(Draws(1000, 20), first);

  pc::SetRandSeed(99);
  const std::vector<uint32_t> seeded = Draws(1000, 20);
  pc::SetRandSeed(99);
  EXPECT_EQ(Draws(1000, 20), seeded);
}

}  // namespace
