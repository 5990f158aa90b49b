#pragma once
// The door's driver for the PC's 8250-family UART: opening the caller's port and putting it
// back as it was found, the interrupt handler with its receive ring and RTS/CTS flow control,
// and the polled transmit path. All of its state is the one process-wide record SerialDriver.

#include <cstdint>

#include "platform/dos/pstring.h"
#include "platform/pc/cpu.h"

// The kind of part DetectUart found; kNone until it has run.
enum class UartType : uint8_t { kNone, k8250, k16450, k16550, k16550A };

// COM ports 1 to 8 have a slot in the tables; only 1 to 4 have an address and an IRQ.
constexpr int kSerialPortSlots = 8;

constexpr uint16_t kRingSize = 4096;
constexpr uint16_t kRingIndexMask = kRingSize - 1;
// The handler lowers RTS at or above the high mark; a read raises it at or below the low one.
constexpr int16_t kReceiveHighWater = 3995;
constexpr int16_t kReceiveLowWater = 3595;

struct SerialSettings {
  uint8_t PortNumber = 0;  // COM port 1..8
  uint32_t LineRate = 0;   // bits per second
  char Parity = 'N';       // 'N', 'E', 'O', 'M' or 'S'
  int16_t DataBits = 8;    // 7 or 8
  int16_t StopBits = 1;    // 1 or 2
  bool FlowControl = false;  // RTS/CTS
};

// The receive ring: the handler writes Head and adds to Count, the foreground writes Tail and
// subtracts from Count. One position always stays free, so it holds at most 4095 bytes.
struct RingBuffer {
  uint8_t Data[kRingSize] = {};
  uint16_t Head = 0;
  uint16_t Tail = 0;
  uint16_t Count = 0;
};

struct SerialDriverState {
  SerialSettings Settings;

  // Filled by BuildPortTables; index 0 is COM1.
  uint16_t PortBase[kSerialPortSlots] = {};
  uint8_t PortIrq[kSerialPortSlots] = {};
  uint8_t PortVector[kSerialPortSlots] = {};

  // The open port.
  bool Installed = false;  // UartHandler is in the port's interrupt vector
  uint8_t OpenedPort = 0;
  uint16_t Irq = 0;
  uint16_t Base = 0;
  uint8_t Vector = 0;
  UartType UartKind = UartType::kNone;
  bool RtsRaised = false;

  // What the open port held before the door, taken once per open-close cycle.
  bool RegistersSaved = false;
  uint8_t SavedMcr = 0;
  uint8_t SavedIer = 0;
  uint8_t SavedLcr = 0;
  uint8_t SavedDll = 0;
  uint8_t SavedDlm = 0;
  uint8_t SavedMaskBit = 0;  // the IRQ's bit of the controller's mask, kept in place
  pc::InterruptHandler SavedVector = nullptr;

  // The MCR of each other port on the same IRQ, muted while the door runs.
  uint8_t OtherMcr[kSerialPortSlots] = {};
  bool OtherMcrSaved[kSerialPortSlots] = {};

  RingBuffer Receive;
};

extern SerialDriverState SerialDriver;

// ---- Set-up and restore ----

// Back to the program-start state: nothing installed, nothing saved, the ring empty.
void SerialResetState();
// Opens the caller's COM port at the rate and shows the UART's kind to the sysop alone. A
// COM port without an address stops the door with exit code 1 before any port is touched.
void SerialStart(uint8_t port, uint32_t rate);
// Stores the rate, picks its divisor and (re)opens the port with the settings.
void SetLineRate(uint32_t rate);
// Data-bits code 0 is 7 data bits, 1 is 8; stop-bits code 1 is two stop bits, 0 one.
void OpenPort(uint8_t port, uint8_t divisorIndex, char parity, uint8_t dataBitsCode, uint8_t stopBitsCode);
void ProgramLine(uint8_t lineControl, uint8_t divisorIndex);
void DetectUart();
void DisableFifo();
void BuildPortTables();
// The vector of an IRQ: 0x08-0x0F on the master, 0x70-0x77 on the slave.
uint8_t IrqVector(uint16_t irq);
// Unhooks the handler and restores the port, with DTR raised; touches nothing when nothing
// is installed.
void ClosePort();
void SerialShutdown();
void SetDtr(bool on);
void PulseDtr();
void RaiseRts();

// ---- Interrupt service, receive ring and transmit ----

void UartHandler();
bool SerialDataAvailable();
// The oldest received byte; the caller has seen SerialDataAvailable true.
uint8_t SerialReadByte();
// Discards everything received and raises RTS, whatever the flow control.
void FlushReceive();
// Turns the transmit-empty interrupt off; nothing is ever queued.
void FlushTransmit();
// Polls CTS up to steps times, 20 ms apart; whether it was seen. A carrier found gone at
// any poll ends the door with exit code 0, as a lost carrier does.
bool WaitForCts(int16_t steps);
void CtsStallRecovery();
void SendDirect(const char* bytes, int count);
void SendString(const PString& text);

// The carrier of a COM port as its modem status register shows it, whether or not the port
// is open; a port without an address reports none.
bool PortCarrier(uint8_t port);
