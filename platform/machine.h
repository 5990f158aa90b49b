#pragma once
// The virtual PC behind every platform call. Production installs the Linux machine; unit
// tests install a scripted one. Nothing here knows about the door.

#include <cstdint>
#include <string_view>

namespace pc {

struct TimeOfDay {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t dayOfWeek = 0;  // 0 is Sunday
};

class Machine {
 public:
  virtual ~Machine() = default;

  // Moves bytes between the outside world and the devices, redraws the sysop's screen,
  // delivers what is pending. Every platform call serves the machine first.
  virtual void Serve() = 0;
  // The door polled for input and found none. A machine may release the CPU here.
  virtual void Idle() = 0;
  // The door did work: the polls after it start a new idle run.
  virtual void Activity() {}

  // The system clock in local time.
  virtual TimeOfDay Time() = 0;
  virtual DosDate Date() = 0;
  // A pause that keeps the machine served.
  virtual void Delay(uint32_t milliseconds) = 0;

  // The BIOS keyboard queue: scan code in the high byte, character in the low byte.
  virtual bool KeyWaiting() = 0;
  virtual uint16_t TakeKey() = 0;

  // The I/O bus.
  virtual uint8_t PortIn(uint16_t port) = 0;
  virtual void PortOut(uint16_t port, uint8_t value) = 0;

  // DOS version as function 30h gives it: major version in the low byte, minor in the high.
  virtual uint16_t DosVersion() = 0;
  // Whether the sysop's display shows colour.
  virtual bool ColourDisplay() = 0;
  // No sysop's screen: what the door writes locally is seen by nobody.
  virtual bool Headless() { return false; }
  // A line meant for the sysop alone: on the sysop's screen, or standard error when headless.
  virtual void SysopMessage(std::string_view line) = 0;
  // Ends the process with the code, after the exit hooks have run.
  [[noreturn]] virtual void Exit(int code) = 0;
};

// The installed machine; a plain host machine (real clock, no keyboard, no screen) until
// one is installed.
Machine& TheMachine();
// Installs a machine and returns the one it replaces. nullptr goes back to the host machine.
Machine* InstallMachine(Machine* machine);

}  // namespace pc
