#pragma once
// The serial driver's operations that the rest of the door calls.

#include <cstdint>

#include "platform/dos/pstring.h"

// Clears the driver's state; called before the door's first step.
void SerialResetState();
// Opens comPort at SerialRate and reports the UART type on the local screen.
void SerialStart();
// Closes the port; with restore set, the UART's registers go back as they were found.
void SerialShutdown(bool restore);
void FlushTransmit();
void FlushReceive();
bool SerialDataAvailable();
uint8_t SerialReadByte();
void SendString(const PString& text);
// The carrier of a COM port as its modem status register shows it; a port without a UART
// address reports none.
bool PortCarrier(uint8_t port);
