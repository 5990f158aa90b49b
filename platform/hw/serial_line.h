#pragma once
// The far end of a UART's serial line: what the device model needs of a connection.

#include <cstdint>

namespace hw {

struct ModemInputs {
  bool dcd = false;
  bool cts = false;
  bool dsr = false;
  bool ri = false;
};

// The far end of a serial line as a UART sees it: a modem and a connection behind it.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // A byte the UART has finished sending.
  virtual void Send(uint8_t byte) = 0;
  // Whether the far end has a byte for the UART right now, and taking it.
  virtual bool ReceiveReady() = 0;
  virtual uint8_t Receive() = 0;
  // The UART's modem-control outputs (already forced inactive in loopback).
  virtual void SetModemOutputs(bool dtr, bool rts) = 0;
  virtual ModemInputs ModemStatus() = 0;
  // The line format the door programmed: divisor (0 treated as 65536 by the part) and LCR.
  virtual void SetFormat(uint32_t divisor, uint8_t lcr) {
    (void)divisor;
    (void)lcr;
  }
  // Paced: bytes take the bit times of the programmed rate both ways. Unpaced: the line is
  // as fast as the connection.
  virtual bool Paced() const { return false; }
};

}  // namespace hw
