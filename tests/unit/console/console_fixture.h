#pragma once
// What the console tests share: a scripted machine that turns a wait that never ends into a
// failure, the door's state back at its program-start values, and screen helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "session/door_session.h"
#include "tests/support/scripted_machine.h"

namespace consoletest {

// Thrown when the door keeps calling the machine far longer than any case here needs.
struct Runaway {};

class GuardedMachine : public test::ScriptedMachine {
 public:
  static constexpr int64_t kServeLimit = 5'000'000;
  void Serve() override {
    if (++serves_ > kServeLimit) throw Runaway{};
  }

 private:
  int64_t serves_ = 0;
};

// The modem status register of COM1 and its carrier bit.
constexpr uint16_t kCom1Msr = 0x3FE;
constexpr uint8_t kDcd = 0x80;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorSession();
    stopOutput = false;
    pc::ResetKeyboard();
  }

  // A caller on COM1 with the carrier up or down. No bytes reach a caller in this build:
  // the remote cases look at the carrier check and the local mirror only.
  void RemoteCaller(bool carrier) {
    DoorSession.remote = true;
    DoorSession.comPort = 1;
    machine.portValues[kCom1Msr] = carrier ? kDcd : 0;
  }

  GuardedMachine machine;
};

// Seconds since midnight, with the midnight rule, from one reading to another.
inline int32_t SecondsBetween(int32_t from, int32_t to) { return to >= from ? to - from : to + 86400 - from; }

}  // namespace consoletest
