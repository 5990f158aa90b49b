#pragma once
// What the console tests share: a scripted machine that turns a wait that never ends into a
// failure, the door's state back at its program-start values, and screen helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/output.h"
#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/pc/cpu.h"
#include "serial/serial.h"
#include "state/door_session.h"
#include "tests/support/scripted_machine.h"

namespace consoletest {

using test::Runaway;

// A wait that never ends is stopped with Runaway instead of hanging the test.
class GuardedMachine : public test::ScriptedMachine {
 public:
  static constexpr int64_t kServeLimit = 5'000'000;
  GuardedMachine() { serveLimit = kServeLimit; }
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorSession();
    SerialResetState();
    stopOutput = false;
    pc::ResetKeyboard();
  }

  // A caller on COM1 with the carrier up or down: the port opened as a remote visit opens
  // it, the UART's far side played by the test, the sysop's UART message off the screen.
  void RemoteCaller(bool carrier) {
    DoorSession.remote = true;
    DoorSession.comPort = 1;
    if (line == nullptr) {
      line = &machine.AttachLine(1);
      SerialStart(1, 2400);
      pc::ResetScreen();
    }
    line->inputs.dcd = carrier;
  }

  // The caller's bytes, in the receive ring once this returns.
  void CallerSends(const std::string& bytes) {
    line->Offer(bytes);
    while (line->BytesOffered() > 0) pc::InterruptsEnabled();
  }

  GuardedMachine machine;
  test::ScriptedLine* line = nullptr;
};

// Seconds since midnight, with the midnight rule, from one reading to another.
inline int32_t SecondsBetween(int32_t from, int32_t to) { return to >= from ? to - from : to + 86400 - from; }

}  // namespace consoletest
