#pragma once
// Register offsets and bits of the 8250 family (8250, 16450, 16550, 16550A), named as the
// National datasheets name them.

#include <cstdint>

namespace hw {

// Offsets from the base port. Offsets 0 and 1 are the divisor latch while LCR DLAB is set.
constexpr uint8_t kRbr = 0;  // read: receiver buffer
constexpr uint8_t kThr = 0;  // write: transmitter holding register
constexpr uint8_t kDll = 0;  // divisor latch, low byte
constexpr uint8_t kIer = 1;
constexpr uint8_t kDlm = 1;  // divisor latch, high byte
constexpr uint8_t kIir = 2;  // read
constexpr uint8_t kFcr = 2;  // write, 16550 and 16550A
constexpr uint8_t kLcr = 3;
constexpr uint8_t kMcr = 4;
constexpr uint8_t kLsr = 5;
constexpr uint8_t kMsr = 6;
constexpr uint8_t kScr = 7;
constexpr uint8_t kRegisterSelect = 0x07;  // the part decodes address lines A0-A2 only

// Interrupt enable register.
constexpr uint8_t kIerRda = 0x01;  // received data available (and the FIFO time-out)
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerRls = 0x04;  // receiver line status
constexpr uint8_t kIerMs = 0x08;   // modem status
constexpr uint8_t kIerImplemented = 0x0F;

// Interrupt identification register.
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirRda = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirTimeout = 0x0C;
constexpr uint8_t kIirFifoBits = 0xC0;       // FIFO enabled, as a 16550A reports it
// FIFO enabled, as a 16550 reports it: bit 6 stays 0, which is how detection code tells the
// part, whose FIFO is unreliable, from a 16550A.
constexpr uint8_t kIirFifoBits16550 = 0x80;

// FIFO control register.
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearRx = 0x02;
constexpr uint8_t kFcrClearTx = 0x04;
constexpr uint8_t kFcrDmaMode = 0x08;
constexpr uint8_t kFcrTriggerMask = 0xC0;
constexpr uint8_t kFcrTrigger1 = 0x00;
constexpr uint8_t kFcrTrigger4 = 0x40;
constexpr uint8_t kFcrTrigger8 = 0x80;
constexpr uint8_t kFcrTrigger14 = 0xC0;

// Line control register.
constexpr uint8_t kLcrWordLength = 0x03;  // 5 + this many data bits
constexpr uint8_t kLcrStopBits = 0x04;    // 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t kLcrParity = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcr8N1 = 0x03;

// Modem control register.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;
constexpr uint8_t kMcrImplemented = 0x1F;

// Line status register.
constexpr uint8_t kLsrDr = 0x01;
constexpr uint8_t kLsrOe = 0x02;
constexpr uint8_t kLsrPe = 0x04;
constexpr uint8_t kLsrFe = 0x08;
constexpr uint8_t kLsrBi = 0x10;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kLsrRxFifoError = 0x80;
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

// Modem status register: deltas in the low nibble, the inputs in the high one.
constexpr uint8_t kMsrDcts = 0x01;
constexpr uint8_t kMsrDdsr = 0x02;
constexpr uint8_t kMsrTeri = 0x04;  // trailing edge of RI: RI went from on to off
constexpr uint8_t kMsrDdcd = 0x08;
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

// The PC serial adapter's crystal, and the part's 16 clocks per bit.
constexpr int64_t kUartClockHz = 1843200;
constexpr int64_t kClocksPerBit = 16;
constexpr uint32_t kDivisorZero = 65536;  // what a divisor latch of 0 divides by

}  // namespace hw
