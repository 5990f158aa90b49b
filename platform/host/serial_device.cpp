#include "platform/host/serial_device.h"

#include <sys/ioctl.h>

#include <cstdlib>

#include "platform/hw/uart_registers.h"

namespace pc {

namespace {

constexpr int64_t kUartBaseRate = hw::kUartClockHz / hw::kClocksPerBit;  // divisor 1

constexpr SerialSpeed kStandardSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

constexpr tcflag_t kWordLengths[] = {CS5, CS6, CS7, CS8};  // by LCR bits 0-1

class KernelModemControl : public ModemControl {
 public:
  bool Get(int fd, int& bits) override { return ioctl(fd, TIOCMGET, &bits) == 0; }
  bool Raise(int fd, int bits) override { return ioctl(fd, TIOCMBIS, &bits) == 0; }
  bool Lower(int fd, int bits) override { return ioctl(fd, TIOCMBIC, &bits) == 0; }
};

}  // namespace

ModemControl& SystemModemControl() {
  static KernelModemControl control;
  return control;
}

// Nearest by |speed - base / divisor|, compared as |speed * divisor - base| for the one divisor.
SerialSpeed NearestSpeed(uint32_t divisor) {
  const int64_t d = divisor == 0 ? hw::kDivisorZero : divisor;
  SerialSpeed best = kStandardSpeeds[0];
  int64_t bestDistance = INT64_MAX;
  for (const SerialSpeed& speed : kStandardSpeeds) {
    const int64_t distance = std::llabs(static_cast<int64_t>(speed.bitsPerSecond) * d - kUartBaseRate);
    if (distance < bestDistance) {
      best = speed;
      bestDistance = distance;
    }
  }
  return best;
}

void SetSerialModes(struct termios& modes, uint32_t divisor, uint8_t lcr) {
  cfmakeraw(&modes);
  modes.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  modes.c_cflag |= CREAD | CLOCAL | kWordLengths[lcr & hw::kLcrWordLength];
  if (lcr & hw::kLcrStopBits) modes.c_cflag |= CSTOPB;
  if (lcr & hw::kLcrParity) {
    modes.c_cflag |= PARENB;
    if (!(lcr & hw::kLcrEvenParity)) modes.c_cflag |= PARODD;
    // Stick parity: odd sticks at mark, even at space, as termios's CMSPAR with PARODD reads.
    if (lcr & hw::kLcrStickParity) modes.c_cflag |= CMSPAR;
  }
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  const speed_t speed = NearestSpeed(divisor).code;
  cfsetispeed(&modes, speed);
  cfsetospeed(&modes, speed);
}

}  // namespace pc
