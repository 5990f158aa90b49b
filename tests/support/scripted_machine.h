#pragma once
// A machine for unit tests: a clock the test sets and advances, a keyboard that holds the
// keys the test typed, ports the test plays, and an exit that becomes a value the test reads.
// The screen is the platform's real one (pc::ScreenCell reads it).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/idle_release.h"
#include "platform/machine.h"

namespace test {

// Thrown by ScriptedMachine::Exit: the door halted with this code.
struct Halted {
  int code;
};

class ScriptedMachine : public pc::Machine {
 public:
  ScriptedMachine();  // installs itself; resets the screen, keyboard, exit chain and file mode
  ~ScriptedMachine() override;  // puts the host machine back

  // The clock, in hundredths of a second since midnight, and the date.
  void SetTime(int hour, int minute, int second, int hundredths = 0);
  void AdvanceSeconds(double seconds);
  int32_t SecondsNow() const { return static_cast<int32_t>(hundredths_ / 100); }
  pc::DosDate date;
  // Hundredths the clock moves forward each time the door polls and finds nothing
  // (Idle); 0 keeps it still.
  int64_t idleStepHundredths = 0;
  // Called on every Idle, after the step; a test can type keys or change the time there.
  std::function<void(ScriptedMachine&)> onIdle;
  int idleCalls = 0;
  // Times a run of empty polls grew long enough for the Linux machine to block.
  int releases = 0;

  // Keys: an ordinary character, or an extended key by its scan code.
  void Type(const std::string& text);
  void TypeScan(uint8_t scanCode);
  size_t KeysLeft() const { return keys_.size(); }

  // Ports: values read back, writes recorded.
  std::map<uint16_t, uint8_t> portValues;
  std::vector<std::pair<uint16_t, uint8_t>> portWrites;

  uint16_t dosVersion = 5;  // major in the low byte, minor in the high byte
  bool colourDisplay = true;
  bool headless = false;
  std::vector<std::string> sysopMessages;

  void Serve() override {}
  void Idle() override;
  void Activity() override { idleRun_.Activity(); }
  pc::TimeOfDay Time() override;
  pc::DosDate Date() override { return date; }
  void Delay(uint32_t milliseconds) override;
  bool KeyWaiting() override { return !keys_.empty(); }
  uint16_t TakeKey() override;
  uint8_t PortIn(uint16_t port) override;
  void PortOut(uint16_t port, uint8_t value) override;
  uint16_t DosVersion() override { return dosVersion; }
  bool ColourDisplay() override { return colourDisplay; }
  bool Headless() override { return headless; }
  void SysopMessage(std::string_view line) override { sysopMessages.emplace_back(line); }
  [[noreturn]] void Exit(int code) override { throw Halted{code}; }

 private:
  int64_t hundredths_ = 12 * 3600 * 100;
  pc::IdleRun idleRun_;
  std::deque<uint16_t> keys_;
  pc::Machine* previous_ = nullptr;
};

// The screen's text on one row (1-based), trailing blanks removed, CP437 bytes as they are.
std::string ScreenRowText(int row);

}  // namespace test
