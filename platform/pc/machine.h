#pragma once
// The virtual PC behind every platform call. Production installs the Linux machine; unit
// tests install a scripted one. Nothing here knows about the door.

#include <cstdint>
#include <string_view>

#include "platform/pc/board.h"
#include "platform/pc/clock.h"
#include "platform/pc/sysop.h"

namespace pc {

class Machine {
 public:
  virtual ~Machine() = default;

  // The host's share of serving (pc::Serve does the rest): moves bytes between the outside
  // world and the lines, redraws the sysop's screen.
  virtual void Service() = 0;
  // The door polled for input and found none. A machine may release the CPU here.
  virtual void Idle() = 0;
  // The door did work: the polls after it start a new idle run.
  virtual void Activity() {}

  // A monotonic clock in nanoseconds: the devices' time.
  virtual int64_t Nanoseconds() = 0;
  // The system clock in local time.
  virtual TimeOfDay Time() = 0;
  virtual DosDate Date() = 0;
  // A pause that keeps the machine served.
  virtual void Delay(uint32_t milliseconds) = 0;

  // The BIOS keyboard queue: scan code in the high byte, character in the low byte.
  virtual bool KeyWaiting() = 0;
  virtual uint16_t TakeKey() = 0;

  // DOS version as function 30h gives it: major version in the low byte, minor in the high.
  virtual uint16_t DosVersion() = 0;
  // Whether the sysop's display shows colour.
  virtual bool ColourDisplay() = 0;
  // No sysop's screen: what the door writes locally is seen by nobody.
  virtual bool Headless() { return false; }
  // A line meant for the sysop alone: on the sysop's screen, or standard error when headless;
  // and in the sysop's log, where there is one.
  virtual void SysopMessage(std::string_view line) = 0;
  // A line the door has shown the sysop on its own, for the sysop's log alone.
  virtual void LogSysopMessage(std::string_view /*line*/) {}
  // A line of the visit log: in the sysop's log when it is a file, on standard error when it is
  // standard error.
  virtual void LogVisitLine(std::string_view /*line*/) {}
  // The open line behind the COM port (1-4), as the host knows it.
  virtual bool DescribeCaller(int /*comPort*/, CallerLine& /*out*/) { return false; }
  // The node's state file, where the node keeps one.
  virtual void PublishNode(const NodeReport& /*report*/) {}
  // Ends the process with the code, after the exit hooks have run.
  [[noreturn]] virtual void Exit(int code) = 0;

  // The host's word that the caller hung up (SIGHUP on Linux) ends the door as a lost carrier
  // does, where the door next looks for input. While it is held off it ends nothing: the
  // machine keeps it and HungUp tells of it; letting go with one kept ends the door then.
  virtual void HoldHangUp(bool hold) { (void)hold; }
  virtual bool HungUp() { return false; }
  // The stop signal whose halt is under way (SIGHUP for a hang-up that was held off), 0 for none.
  virtual int EndingSignal() { return 0; }

  // The devices and the CPU's interrupt side.
  Board& GetBoard() { return board_; }

 private:
  Board board_;
};

// The installed machine; a plain host machine (real clock, no keyboard, no screen) until
// one is installed.
Machine& TheMachine();
// Installs a machine and returns the one it replaces. nullptr goes back to the host machine.
Machine* InstallMachine(Machine* machine);

}  // namespace pc
