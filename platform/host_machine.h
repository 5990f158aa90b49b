#pragma once
// The plain host: the system clock in local time, a real sleep, no keyboard, an empty
// I/O bus, messages on standard error. The sysop's tools run on it; the door's Linux
// machine builds on it.

#include "platform/machine.h"

namespace pc {

class HostMachine : public Machine {
 public:
  void Serve() override {}
  void Idle() override {}
  TimeOfDay Time() override;
  DosDate Date() override;
  void Delay(uint32_t milliseconds) override;
  bool KeyWaiting() override { return false; }
  uint16_t TakeKey() override { return 0; }
  uint8_t PortIn(uint16_t port) override;
  void PortOut(uint16_t port, uint8_t value) override;
  uint16_t DosVersion() override { return 5; }
  bool ColourDisplay() override { return false; }
  bool Headless() override { return true; }
  void SysopMessage(std::string_view line) override;
  [[noreturn]] void Exit(int code) override;
};

}  // namespace pc
