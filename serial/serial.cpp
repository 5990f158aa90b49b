#include "serial/serial.h"

#include "platform/halt.h"
#include "platform/machine.h"

// This build has no UART driver yet: every visit is local. A drop file that asks for a
// caller on the serial line stops the door before anything is sent, with a message for
// the sysop, rather than playing to nobody. The port is therefore never open, and the
// other operations have nothing to act on.

void SerialResetState() {}

void SerialStart() {
  pc::TheMachine().SysopMessage("Vorlex: this build serves local visits only; the serial line is not available.");
  pc::Halt(1);
}

void SerialShutdown(bool) {}
void FlushTransmit() {}
void FlushReceive() {}
bool SerialDataAvailable() { return false; }
uint8_t SerialReadByte() { return 0; }
void SendString(const PString&) {}
