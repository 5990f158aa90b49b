#pragma once
// The plain host: the system clock in local time, a real sleep, no keyboard, an empty
// I/O bus, messages on standard error. The sysop's tools run on it; the door's Linux
// machine builds on it.

#include "platform/pc/machine.h"

namespace pc {

class HostMachine : public Machine {
 public:
  void Service() override {}
  void Idle() override {}
  int64_t Nanoseconds() override;
  TimeOfDay Time() override;
  DosDate Date() override;
  void Delay(uint32_t milliseconds) override;
  bool KeyWaiting() override { return false; }
  uint16_t TakeKey() override { return 0; }
  uint16_t DosVersion() override { return 5; }
  bool ColourDisplay() override { return false; }
  bool Headless() override { return true; }
  void SysopMessage(std::string_view line) override;
  [[noreturn]] void Exit(int code) override;
};

}  // namespace pc
