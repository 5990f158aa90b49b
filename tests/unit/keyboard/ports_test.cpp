// The I/O bus: port reads and writes reach the machine after it has been served.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ports.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr uint16_t kLineStatus = 0x3FD;
constexpr uint8_t kDataReady = 0x01;

// A machine whose serving lands a received byte, as a UART model's far end would.
class ArrivingByteMachine : public test::ScriptedMachine {
 public:
  void Serve() override {
    ++serves;
    portValues[kLineStatus] = static_cast<uint8_t>(portValues[kLineStatus] | kDataReady);
    writesWhenServed.push_back(portWrites.size());
  }
  int serves = 0;
  std::vector<size_t> writesWhenServed;
};

TEST(Ports, ReadSeesWhatServingBrought) {
  ArrivingByteMachine machine;
  machine.portValues[kLineStatus] = 0x60;
  EXPECT_EQ(pc::PortIn(kLineStatus), 0x61);
  EXPECT_EQ(machine.serves, 1);
}

TEST(Ports, WritesReachTheMachineInOrderEachAfterServing) {
  const std::pair<uint16_t, uint8_t> writes[] = {{0x3FB, 0x80}, {0x3F8, 0x0C}, {0x3F9, 0x00},
                                                 {0x3FB, 0x03}, {0x20, 0x20}};
  ArrivingByteMachine machine;
  for (const auto& [port, value] : writes) pc::PortOut(port, value);
  ASSERT_EQ(machine.portWrites.size(), std::size(writes));
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    EXPECT_EQ(machine.portWrites[i], writes[i]);
    EXPECT_EQ(machine.writesWhenServed[i], i);  // served before this write, after the last
  }
}

}  // namespace
