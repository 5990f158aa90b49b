#include "tests/support/scripted_machine.h"

#include <csignal>

#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/halt.h"
#include "platform/dos/locks.h"
#include "platform/dos/textfile.h"
#include "platform/host/settings.h"
#include "platform/pc/serve.h"

namespace test {

namespace {
constexpr int64_t kDayMs = 86400LL * 1000;
}

bool ScriptedLine::ReceiveReady() {
  if (offered_.empty() || offered_.front().atMs > machine_.NowMs()) return false;
  return !heldByRts || rts;
}

uint8_t ScriptedLine::Receive() {
  if (offered_.empty()) return 0;
  const uint8_t byte = offered_.front().byte;
  offered_.pop_front();
  return byte;
}

void ScriptedLine::Offer(const std::string& bytes, int64_t atMs) {
  for (unsigned char c : bytes) offered_.push_back(Offered{c, atMs});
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
  pc::CloseAllHandles();
  pc::ReleaseAllLocks();
  pc::AllowUnnamedFiles(true);
  pc::IOResult();
  pc::MutableSettings() = pc::MachineSettings{};
}

ScriptedMachine::~ScriptedMachine() {
  for (int i = 0; i < pc::kSerialPorts; ++i) GetBoard().RemoveUart(i);
  pc::CloseAllHandles();
  pc::ReleaseAllLocks();
  pc::AllowUnnamedFiles(true);
  pc::InstallMachine(previous_);
}

void ScriptedMachine::SetTime(int hour, int minute, int second, int hundredths) {
  dayMs_ = ((hour * 60LL + minute) * 60 + second) * 1000 + hundredths * 10LL;
}

void ScriptedMachine::AdvanceMilliseconds(int64_t milliseconds) {
  dayMs_ = (dayMs_ + milliseconds) % kDayMs;
  elapsedMs_ += milliseconds;
}

void ScriptedMachine::AdvanceSeconds(double seconds) {
  AdvanceMilliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
}

void ScriptedMachine::Service() {
  ++serves;
  if (serveLimit > 0 && serves > serveLimit) throw Runaway{};
  if (onServe) onServe(*this);
}

void ScriptedMachine::TakeHangUp() {
  if (stopPending_ != 0 && endingSignal_ == 0) {
    endingSignal_ = stopPending_;
    stopPending_ = 0;
    pc::Halt(1);
  }
  if (!hangUpPending_) return;
  hangUpPending_ = false;
  if (hangUpHeld_) {
    hungUp_ = true;
    return;
  }
  if (endingSignal_ != 0) return;
  endingSignal_ = SIGHUP;
  pc::Halt(0);
}

void ScriptedMachine::HoldHangUp(bool hold) {
  hangUpHeld_ = hold;
  if (hold || !hungUp_) return;
  hungUp_ = false;
  if (endingSignal_ != 0) return;
  endingSignal_ = SIGHUP;
  pc::Halt(0);
}

bool ScriptedMachine::DescribeCaller(int comPort, pc::CallerLine& out) {
  if (comPort < 1 || comPort > pc::kSerialPorts || !GetBoard().HasUart(comPort - 1)) return false;
  out = callerLine;
  return true;
}

void ScriptedMachine::Idle() {
  TakeHangUp();
  ++idleCalls;
  // As on the Linux machine, a wait that found nothing leaves the run long.
  if (idleRun_.EmptyPoll()) {
    ++releases;
    if (blockOnRelease) {
      AdvanceMilliseconds(pc::IdleWaitMilliseconds(static_cast<long>(dayMs_ % 1000 * 1000)));
      idleRun_.TimedOut();
    }
  }
  AdvanceMilliseconds(idleStepMs);
  if (onIdle) onIdle(*this);
}

pc::TimeOfDay ScriptedMachine::Time() {
  idleRun_.ClockRead();
  int64_t ms = dayMs_;
  pc::TimeOfDay t;
  t.hundredths = static_cast<uint8_t>(ms % 1000 / 10);
  ms /= 1000;
  t.second = static_cast<uint8_t>(ms % 60);
  ms /= 60;
  t.minute = static_cast<uint8_t>(ms % 60);
  t.hour = static_cast<uint8_t>(ms / 60);
  return t;
}

// Served at its end too, as the Linux machine's pause is: what arrived meanwhile is in.
void ScriptedMachine::Delay(uint32_t milliseconds) {
  AdvanceMilliseconds(milliseconds);
  pc::Serve();
  idleRun_.Paused();
  TakeHangUp();
}

void ScriptedMachine::Type(const std::string& text) {
  for (unsigned char c : text) keys_.push_back(c);
}

void ScriptedMachine::TypeScan(uint8_t scanCode) { keys_.push_back(static_cast<uint16_t>(scanCode << 8)); }

uint16_t ScriptedMachine::TakeKey() {
  TakeHangUp();
  idleRun_.Activity();
  if (keys_.empty()) return 0;
  uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

ScriptedLine& ScriptedMachine::AttachLine(int port, hw::UartKind kind) {
  lines_.emplace_back(*this);
  ScriptedLine& line = lines_.back();
  GetBoard().InstallUart(port - 1, kind, &line);
  return line;
}

std::string ScreenRowText(int row) {
  std::string text;
  for (int column = 1; column <= pc::kScreenColumns; ++column)
    text.push_back(static_cast<char>(pc::ScreenCell(row, column).character));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace test
