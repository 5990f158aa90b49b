#pragma once
// A real serial port behind a tty: line: its modem lines through the kernel's TIOCM calls, and
// the speed and format the door programmed into the UART.

#include <termios.h>

#include <cstdint>

namespace pc {

// The modem lines of a serial port, as TIOCM_* bits.
class ModemControl {
 public:
  virtual ~ModemControl() = default;
  // TIOCMGET. False, with errno set, for a device without modem lines (a pty answers ENOTTY).
  virtual bool Get(int fd, int& bits) = 0;
  // TIOCMBIS and TIOCMBIC.
  virtual bool Raise(int fd, int bits) = 0;
  virtual bool Lower(int fd, int bits) = 0;
};

// The kernel's.
ModemControl& SystemModemControl();

struct SerialSpeed {
  uint32_t bitsPerSecond;
  speed_t code;
};

// The standard speed nearest 115200 / divisor (0 divides by 65536, as the part does).
SerialSpeed NearestSpeed(uint32_t divisor);

// Modes for the visit: raw 8-bit input and output, the receiver on, the modem lines left to the
// line (CLOCAL, no CRTSCTS), and the speed, word length, stop bits and parity the divisor and
// the LCR give.
void SetSerialModes(struct termios& modes, uint32_t divisor, uint8_t lcr);

}  // namespace pc
