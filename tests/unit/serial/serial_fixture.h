#pragma once
// What the serial driver's tests share: a scripted machine whose UARTs' far sides the test
// plays, the driver back at its program-start state, and the UART's registers read and set
// the way a program before the door would have left them.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/hw/pic8259_registers.h"
#include "platform/hw/uart_registers.h"
#include "platform/pc/board.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"
#include "serial/serial.h"
#include "tests/support/scripted_machine.h"

namespace serialtest {

inline uint16_t Base(int port) { return pc::kSerialBase[port - 1]; }
inline uint8_t Vector(int port) { return static_cast<uint8_t>(hw::kAtMasterVectors + pc::kSerialIrq[port - 1]); }
inline uint8_t MasterBit(int port) { return static_cast<uint8_t>(1u << pc::kSerialIrq[port - 1]); }

struct UartRegisters {
  uint8_t ier = 0;
  uint8_t lcr = 0;
  uint8_t mcr = 0;
  uint8_t dll = 0;
  uint8_t dlm = 0;
  bool operator==(const UartRegisters&) const = default;
};
inline void PrintTo(const UartRegisters& r, std::ostream* os) {
  *os << "IER " << int{r.ier} << " LCR " << int{r.lcr} << " MCR " << int{r.mcr} << " DLL " << int{r.dll}
      << " DLM " << int{r.dlm};
}

// Read with DLAB clear, as every state here leaves it.
inline UartRegisters ReadRegisters(int port) {
  const uint16_t base = Base(port);
  UartRegisters r;
  r.lcr = pc::PortIn(base + hw::kLcr);
  r.ier = pc::PortIn(base + hw::kIer);
  r.mcr = pc::PortIn(base + hw::kMcr);
  pc::PortOut(base + hw::kLcr, r.lcr | hw::kLcrDlab);
  r.dll = pc::PortIn(base + hw::kDll);
  r.dlm = pc::PortIn(base + hw::kDlm);
  pc::PortOut(base + hw::kLcr, r.lcr);
  return r;
}

inline void WriteRegisters(int port, const UartRegisters& r) {
  const uint16_t base = Base(port);
  pc::PortOut(base + hw::kLcr, r.lcr | hw::kLcrDlab);
  pc::PortOut(base + hw::kDll, r.dll);
  pc::PortOut(base + hw::kDlm, r.dlm);
  pc::PortOut(base + hw::kLcr, r.lcr);
  pc::PortOut(base + hw::kIer, r.ier);
  pc::PortOut(base + hw::kMcr, r.mcr);
}

constexpr uint8_t kLcrSevenBits = 0x02;  // word-length pattern 10
constexpr uint8_t kLcrEightBits = hw::kLcrWordLength;

// What another program left on a port: 300 bps 7E1, only the modem-status interrupt on, OUT1
// set and DTR low.
constexpr UartRegisters kLeftBefore{hw::kIerMs, hw::kLcrParity | hw::kLcrEvenParity | kLcrSevenBits, hw::kMcrOut1, 0x80, 0x01};

inline void PreviousHandler() {}

inline uint8_t Mcr(int port) { return pc::PortIn(Base(port) + hw::kMcr); }
inline void SetMcr(int port, uint8_t value) { pc::PortOut(Base(port) + hw::kMcr, value); }

class SerialTest : public ::testing::Test {
 protected:
  static constexpr int64_t kServeLimit = 20'000'000;

  void SetUp() override {
    SerialResetState();
    machine.serveLimit = kServeLimit;
  }

  // Lets the machine run, a platform call at a time, until the line has given every byte.
  void Deliver(test::ScriptedLine& on) {
    while (on.BytesOffered() > 0) pc::InterruptsEnabled();
    pc::InterruptsEnabled();
  }

  // Bytes 0, 1, 2 ... as a caller would send them, wrapping at 251 so that no run of the
  // ring lines up with the byte values.
  static std::string Pattern(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i % 251));
    return bytes;
  }

  std::string ReadAll() {
    std::string bytes;
    while (SerialDataAvailable()) bytes.push_back(static_cast<char>(SerialReadByte()));
    return bytes;
  }

  test::ScriptedMachine machine;
};

}  // namespace serialtest
