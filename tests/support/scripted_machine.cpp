#include "tests/support/scripted_machine.h"

#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "platform/keyboard.h"

namespace test {

namespace {
constexpr int64_t kDayHundredths = 86400LL * 100;
}

ScriptedMachine::ScriptedMachine() {
  date.year = 2026;
  date.month = 12;
  date.day = 22;
  date.dayOfWeek = 2;
  previous_ = pc::InstallMachine(this);
  pc::ResetExitChain();
  pc::ResetScreen();
  pc::ResetKeyboard();
  pc::SetFileModeByte(2);
}

ScriptedMachine::~ScriptedMachine() { pc::InstallMachine(previous_); }

void ScriptedMachine::SetTime(int hour, int minute, int second, int hundredths) {
  hundredths_ = ((hour * 60LL + minute) * 60 + second) * 100 + hundredths;
}

void ScriptedMachine::AdvanceSeconds(double seconds) {
  hundredths_ = (hundredths_ + static_cast<int64_t>(seconds * 100 + 0.5)) % kDayHundredths;
}

void ScriptedMachine::Idle() {
  ++idleCalls;
  if (idleRun_.EmptyPoll()) {
    ++releases;
    idleRun_.Activity();
  }
  hundredths_ = (hundredths_ + idleStepHundredths) % kDayHundredths;
  if (onIdle) onIdle(*this);
}

pc::TimeOfDay ScriptedMachine::Time() {
  int64_t h = hundredths_;
  pc::TimeOfDay t;
  t.hundredths = static_cast<uint8_t>(h % 100);
  h /= 100;
  t.second = static_cast<uint8_t>(h % 60);
  h /= 60;
  t.minute = static_cast<uint8_t>(h % 60);
  t.hour = static_cast<uint8_t>(h / 60);
  return t;
}

void ScriptedMachine::Delay(uint32_t milliseconds) {
  hundredths_ = (hundredths_ + milliseconds / 10) % kDayHundredths;
}

void ScriptedMachine::Type(const std::string& text) {
  for (unsigned char c : text) keys_.push_back(c);
}

void ScriptedMachine::TypeScan(uint8_t scanCode) { keys_.push_back(static_cast<uint16_t>(scanCode << 8)); }

uint16_t ScriptedMachine::TakeKey() {
  idleRun_.Activity();
  if (keys_.empty()) return 0;
  uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

uint8_t ScriptedMachine::PortIn(uint16_t port) {
  auto it = portValues.find(port);
  return it == portValues.end() ? 0xFF : it->second;
}

void ScriptedMachine::PortOut(uint16_t port, uint8_t value) { portWrites.emplace_back(port, value); }

std::string ScreenRowText(int row) {
  std::string text;
  for (int column = 1; column <= pc::kScreenColumns; ++column)
    text.push_back(static_cast<char>(pc::ScreenCell(row, column).character));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace test
