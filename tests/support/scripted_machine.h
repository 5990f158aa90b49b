#pragma once
// A machine for unit tests: a clock the test sets and advances, exact to the millisecond; a
// keyboard that holds the keys the test typed; the real board with its bus, 8259s and UARTs,
// whose far sides the test plays; and an exit that becomes a value the test reads. The
// screen is the platform's real one (pc::ScreenCell reads it).

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/idle_release.h"
#include "platform/hw/serial_line.h"
#include "platform/hw/uart.h"
#include "platform/pc/machine.h"

namespace test {

// Thrown by ScriptedMachine::Exit: the door halted with this code.
struct Halted {
  int code;
};

// Thrown when the door keeps calling the machine far longer than the test allows.
struct Runaway {};

class ScriptedMachine;

// The far end of a serial line as a test plays it: bytes offered from given moments, the
// modem's inputs set by the test, and a record of what the UART sent and set.
class ScriptedLine : public hw::SerialLine {
 public:
  explicit ScriptedLine(const ScriptedMachine& machine) : machine_(machine) {}

  // Bytes the far end offers from the machine's moment atMs (milliseconds on its monotonic
  // clock) on; 0 is at once.
  void Offer(const std::string& bytes, int64_t atMs = 0);
  size_t BytesOffered() const { return offered_.size(); }
  // A line that lets the UART take bytes only while RTS is up, as a connection held back by
  // flow control does.
  bool heldByRts = false;

  hw::ModemInputs inputs{true, true, true, false};  // DCD, CTS, DSR high: a caller on line
  bool dtr = false;
  bool rts = false;
  uint32_t divisor = 0;
  uint8_t lcr = 0;
  bool paced = false;
  std::string sent;

  void Send(uint8_t byte) override { sent.push_back(static_cast<char>(byte)); }
  bool ReceiveReady() override;
  uint8_t Receive() override;
  void SetModemOutputs(bool newDtr, bool newRts) override {
    dtr = newDtr;
    rts = newRts;
  }
  hw::ModemInputs ModemStatus() override { return inputs; }
  void SetFormat(uint32_t newDivisor, uint8_t newLcr) override {
    divisor = newDivisor;
    lcr = newLcr;
  }
  bool Paced() const override { return paced; }

 private:
  struct Offered {
    uint8_t byte;
    int64_t atMs;
  };
  const ScriptedMachine& machine_;
  std::deque<Offered> offered_;
};

class ScriptedMachine : public pc::Machine {
 public:
  // Installs itself; resets the screen, keyboard, exit chain, file mode, the I/O result, the
  // handle table, the file locks and the settings, so that nothing leaks from one test into
  // the next.
  ScriptedMachine();
  ~ScriptedMachine() override;  // puts the host machine back

  // The clock of the day (exact to the millisecond) and the date.
  void SetTime(int hour, int minute, int second, int hundredths = 0);
  void AdvanceSeconds(double seconds);
  void AdvanceMilliseconds(int64_t milliseconds);
  int32_t SecondsNow() const { return static_cast<int32_t>(dayMs_ / 1000); }
  // The monotonic clock the devices run on, in milliseconds since the machine started.
  int64_t NowMs() const { return elapsedMs_; }
  pc::DosDate date;
  // Milliseconds the clock moves forward each time the door polls and finds nothing (Idle);
  // 0 keeps it still.
  int64_t idleStepMs = 0;
  // Called on every Idle, after the step; a test can type keys or change the time there.
  std::function<void(ScriptedMachine&)> onIdle;
  int idleCalls = 0;
  // Empty polls at which the Linux machine would block: from the end of a run of them on,
  // until the door does work again.
  int releases = 0;
  // Each release blocks as the Linux machine's does when nothing comes: the clock jumps to
  // just past the next whole second (pc::IdleWaitMilliseconds). Nothing a test types or offers
  // cuts such a jump short: what comes meanwhile is there after it, late as a block made it.
  bool blockOnRelease = false;

  // Called at every serve, that is before every platform call and so between any two port
  // accesses of the foreground; a test can offer bytes or change modem lines there.
  std::function<void(ScriptedMachine&)> onServe;
  int64_t serves = 0;
  // More serves than this throw Runaway; 0 for no limit.
  int64_t serveLimit = 0;

  // Keys: an ordinary character, or an extended key by its scan code.
  void Type(const std::string& text);
  void TypeScan(uint8_t scanCode);
  size_t KeysLeft() const { return keys_.size(); }

  // A UART of the kind at COM port (1-4), its far side played by the returned line.
  ScriptedLine& AttachLine(int port, hw::UartKind kind = hw::UartKind::k16550A);

  uint16_t dosVersion = 5;  // major in the low byte, minor in the high byte
  bool colourDisplay = true;
  bool headless = false;
  std::vector<std::string> sysopMessages;
  // Lines the door showed on its screen and gave the sysop's log alone.
  std::vector<std::string> loggedMessages;
  // Lines of the visit log.
  std::vector<std::string> visitLines;
  // What the door published for the node's state file, a report at a time.
  struct Published {
    std::string caller;
    std::string drop;
    int32_t minutesLeft;
    int comPort;
  };
  std::vector<Published> published;
  // What DescribeCaller tells of the line on any COM port that has one attached.
  pc::CallerLine callerLine;

  void Service() override;
  void Idle() override;
  void Activity() override { idleRun_.Activity(); }
  int64_t Nanoseconds() override { return elapsedMs_ * 1'000'000; }
  pc::TimeOfDay Time() override;  // a clock read, as the idle run hears of it
  pc::DosDate Date() override { return date; }
  void Delay(uint32_t milliseconds) override;
  bool KeyWaiting() override { return !keys_.empty(); }
  uint16_t TakeKey() override;
  uint16_t DosVersion() override { return dosVersion; }
  bool ColourDisplay() override { return colourDisplay; }
  bool Headless() override { return headless; }
  void SysopMessage(std::string_view line) override { sysopMessages.emplace_back(line); }
  void LogSysopMessage(std::string_view line) override { loggedMessages.emplace_back(line); }
  void LogVisitLine(std::string_view line) override { visitLines.emplace_back(line); }
  bool DescribeCaller(int comPort, pc::CallerLine& out) override;
  void PublishNode(const pc::NodeReport& report) override {
    published.push_back({std::string(report.caller), std::string(report.drop), report.minutesLeft, report.comPort});
  }
  int EndingSignal() override { return endingSignal_; }
  [[noreturn]] void Exit(int code) override { throw Halted{code}; }

  // The host's word that the caller hung up (SIGHUP), taken as the Linux machine takes it: at
  // the door's next empty poll, key taken or pause the door ends as a lost carrier ends it
  // (exit code 0), unless it holds hang-ups off; then the word is kept for HungUp, and letting
  // go ends the door.
  void SignalHangUp() { hangUpPending_ = true; }
  // A stop signal other than the hang-up (SIGTERM, SIGINT, SIGQUIT), taken where the hang-up
  // is: the door ends with exit code 1, held off or not.
  void SignalStop(int signal) { stopPending_ = signal; }
  bool HangUpHeld() const { return hangUpHeld_; }
  void HoldHangUp(bool hold) override;
  bool HungUp() override { return hungUp_; }

 private:
  int64_t dayMs_ = 12 * 3600 * 1000;
  int64_t elapsedMs_ = 0;
  pc::IdleRun idleRun_;
  std::deque<uint16_t> keys_;
  std::deque<ScriptedLine> lines_;
  pc::Machine* previous_ = nullptr;
  bool hangUpPending_ = false;
  bool hangUpHeld_ = false;
  bool hungUp_ = false;
  int stopPending_ = 0;
  int endingSignal_ = 0;

  void TakeHangUp();
};

// The screen's text on one row (1-based), trailing blanks removed, CP437 bytes as they are.
std::string ScreenRowText(int row);

}  // namespace test
