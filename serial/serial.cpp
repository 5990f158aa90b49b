#include "serial/serial.h"

#include "platform/dos/halt.h"
#include "platform/pc/ports.h"
#include "platform/pc/sysop.h"

namespace {

constexpr int kAddressedPorts = 4;
constexpr uint16_t kPortBase[kAddressedPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t kMsrOffset = 6;
constexpr uint8_t kMsrDcd = 0x80;

}  // namespace

// This build has no UART driver yet: every visit is local. A drop file that asks for a
// caller on the serial line stops the door before anything is sent, with a message for
// the sysop, rather than playing to nobody. The port is therefore never open, and the
// other operations have nothing to act on.

void SerialResetState() {}

void SerialStart() {
  pc::SysopMessage("Vorlex: this build serves local visits only; the serial line is not available.");
  pc::Halt(1);
}

void SerialShutdown(bool) {}
void FlushTransmit() {}
void FlushReceive() {}
bool SerialDataAvailable() { return false; }
uint8_t SerialReadByte() { return 0; }
void SendString(const PString&) {}

bool PortCarrier(uint8_t port) {
  if (port < 1 || port > kAddressedPorts) return false;
  return (pc::PortIn(kPortBase[port - 1] + kMsrOffset) & kMsrDcd) != 0;
}
