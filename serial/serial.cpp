#include "serial/serial.h"

#include <string_view>

#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/dos/halt.h"
#include "platform/hw/pic8259_registers.h"
#include "platform/hw/uart_registers.h"
#include "platform/pc/ports.h"
#include "platform/pc/sysop.h"
#include "platform/pc/timeslice.h"

SerialDriverState SerialDriver;

namespace {

constexpr int kAddressedSerialPorts = 4;
// The divisor index that no listed rate selects: divisor 1, 115200 bps.
constexpr uint8_t kFastestDivisorIndex = 9;

constexpr uint32_t kCtsPollStepMs = 20;
// WaitForCts steps: the transmit path's wait (5 s), the stall recovery's (1 s), its polls (100 ms).
constexpr int16_t kCtsSendWaitSteps = 250;
constexpr int16_t kCtsRecoveryWaitSteps = 50;
constexpr int16_t kCtsPollSteps = 5;
constexpr uint32_t kDtrPulseMs = 500;

constexpr uint16_t kPortBaseTable[kSerialPortSlots] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0, 0, 0, 0};
constexpr uint8_t kPortIrqTable[kSerialPortSlots] = {4, 3, 4, 3, 0, 0, 0, 0};

constexpr uint16_t kFirstSlaveIrq = 8;
constexpr uint8_t kMasterVectorBase = hw::kAtMasterVectors;
constexpr uint8_t kSlaveVectorBase = hw::kAtSlaveVectors - kFirstSlaveIrq;

// Rates 110 to 57600 select indexes 0 to 8; every entry is 115200 / rate.
constexpr int kListedRates = 9;
constexpr uint32_t kListedRate[kListedRates] = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
constexpr uint16_t kDivisor[kFastestDivisorIndex + 1] = {1047, 384, 96, 48, 24, 12, 6, 3, 2, 1};
constexpr int kByteBits = 8;
constexpr uint16_t kLowByte = 0x00FF;

constexpr uint8_t kFifoOnTrigger8 = hw::kFcrEnable | hw::kFcrTrigger8;
constexpr uint8_t kFifoOff = 0;
// Bits 2-1 of IIR name the cause; a FIFO part's time-out bit 3 is served as received data.
constexpr uint8_t kIirCause = 0x06;
constexpr uint8_t kScratchProbe = 0x7B;

constexpr uint8_t kLcrSevenBits = 0x02;
constexpr uint8_t kLcrEightBits = hw::kLcrWordLength;
constexpr uint8_t kLcrOddParity = hw::kLcrParity;
constexpr uint8_t kLcrEvenParity = hw::kLcrParity | hw::kLcrEvenParity;
constexpr uint8_t kLcrMarkParity = hw::kLcrParity | hw::kLcrStickParity;
constexpr uint8_t kLcrSpaceParity = hw::kLcrParity | hw::kLcrEvenParity | hw::kLcrStickParity;

constexpr uint8_t kMcrOpen = hw::kMcrDtr | hw::kMcrRts | hw::kMcrOut2;
constexpr uint8_t kIerOpen = hw::kIerRda | hw::kIerRls | hw::kIerMs;
constexpr uint8_t kIerOff = 0;
// The unmask is written again while the bit reads set, up to this many more times.
constexpr int kUnmaskRetries = 10;

// The POST diagnostic port, which nothing reads: a write there is the PC's customary bus pause.
constexpr uint16_t kIoDelayPort = 0x80;

constexpr char kDetectedMark = '\xFE';
constexpr int kExitNoPort = 1;
constexpr int kExitCarrierLost = 0;

uint16_t Register(uint8_t offset) { return static_cast<uint16_t>(SerialDriver.Base + offset); }

bool OnSlave(uint16_t irq) { return irq >= kFirstSlaveIrq; }

uint16_t MaskPort(uint16_t irq) { return OnSlave(irq) ? hw::kPicSlaveData : hw::kPicMasterData; }

uint8_t MaskBit(uint16_t irq) {
  return static_cast<uint8_t>(1u << (OnSlave(irq) ? irq - kFirstSlaveIrq : irq));
}

bool HasFifo(UartType kind) { return kind == UartType::k16550 || kind == UartType::k16550A; }

void IoDelay() { pc::PortOut(kIoDelayPort, 0); }

// IER and MCR change one bit at a time: read, change, pause, write back.
void ChangeBits(uint8_t offset, uint8_t bits, bool on) {
  const uint8_t value = pc::PortIn(Register(offset));
  IoDelay();
  pc::PortOut(Register(offset), static_cast<uint8_t>(on ? value | bits : value & ~bits));
}

uint8_t DivisorIndex(uint32_t rate) {
  for (uint8_t i = 0; i < kListedRates; ++i)
    if (rate == kListedRate[i]) return i;
  return kFastestDivisorIndex;
}

uint8_t LineControl(char parity, uint8_t dataBitsCode, uint8_t stopBitsCode) {
  uint8_t value = 0;
  switch (parity) {
    case 'E':
      value = kLcrEvenParity;
      break;
    case 'O':
      value = kLcrOddParity;
      break;
    case 'M':
      value = kLcrMarkParity;
      break;
    case 'S':
      value = kLcrSpaceParity;
      break;
    default:
      break;
  }
  value |= dataBitsCode == 0 ? kLcrSevenBits : kLcrEightBits;
  if (stopBitsCode == 1) value |= hw::kLcrStopBits;
  return value;
}

void SaveRegisters() {
  SerialDriverState& d = SerialDriver;
  d.SavedMcr = pc::PortIn(Register(hw::kMcr));
  d.SavedIer = pc::PortIn(Register(hw::kIer));
  d.SavedLcr = pc::PortIn(Register(hw::kLcr));
  pc::PortOut(Register(hw::kLcr), d.SavedLcr | hw::kLcrDlab);
  d.SavedDlm = pc::PortIn(Register(hw::kDlm));
  d.SavedDll = pc::PortIn(Register(hw::kDll));
  pc::PortOut(Register(hw::kLcr), d.SavedLcr & ~hw::kLcrDlab);
  d.SavedMaskBit = pc::PortIn(MaskPort(d.Irq)) & MaskBit(d.Irq);
  d.RegistersSaved = true;
}

// A mask bit that will not clear stays set, unreported.
void UnmaskIrq() {
  const uint16_t port = MaskPort(SerialDriver.Irq);
  const uint8_t bit = MaskBit(SerialDriver.Irq);
  uint8_t mask = pc::PortIn(port);
  int writes = 0;
  do {
    pc::PortOut(port, mask & ~bit);
    ++writes;
    mask = pc::PortIn(port);
  } while ((mask & bit) != 0 && writes <= kUnmaskRetries);
}

// Other ports on the open port's IRQ would drive the same line: their OUT2 goes off.
void MuteSharingPorts() {
  SerialDriverState& d = SerialDriver;
  for (int j = 0; j < kSerialPortSlots; ++j) {
    if (j == d.OpenedPort - 1 || d.PortIrq[j] != d.Irq || d.OtherMcrSaved[j]) continue;
    const uint16_t mcr = static_cast<uint16_t>(d.PortBase[j] + hw::kMcr);
    d.OtherMcr[j] = pc::PortIn(mcr);
    d.OtherMcrSaved[j] = true;
    pc::PortOut(mcr, d.OtherMcr[j] & ~hw::kMcrOut2);
  }
}

void RestoreRegisters() {
  SerialDriverState& d = SerialDriver;
  d.SavedMcr |= hw::kMcrDtr;
  pc::PortOut(Register(hw::kMcr), d.SavedMcr);
  pc::PortOut(Register(hw::kIer), d.SavedIer);
  pc::PortOut(Register(hw::kLcr), d.SavedLcr | hw::kLcrDlab);
  pc::PortOut(Register(hw::kDlm), d.SavedDlm);
  pc::PortOut(Register(hw::kDll), d.SavedDll);
  pc::PortOut(Register(hw::kLcr), d.SavedLcr & ~hw::kLcrDlab);
  d.RegistersSaved = false;
}

std::string_view KindText(UartType kind) {
  switch (kind) {
    case UartType::k8250:
      return "8250";
    case UartType::k16450:
      return "16450";
    default:
      return "16550";
  }
}

// For the sysop alone: the caller never sees it.
void TellSysop(std::string_view line) {
  pc::CrtWrite(line);
  pc::CrtLineEnd();
}

void ReportNoPort(uint8_t port) {
  const PString line = PString("Vorlex: COM") + PString::FromInt(port) + " has no serial port";
  TellSysop(line.View());
  pc::SysopEcho(line.View());
}

void ReportUartKind() {
  const std::string_view detected = " UART detected.";
  PString line;
  line += kDetectedMark;
  line += ' ';
  line += KindText(SerialDriver.UartKind);
  line += detected;
  TellSysop(line.View());
  // Standard error and the log are read as UTF-8: the PC's small square there is U+25A0.
  PString text("\u25A0 ");
  text += KindText(SerialDriver.UartKind);
  text += detected;
  pc::SysopEcho(text.View());
}

void DiscardLocalKeys() {
  while (pc::KeyPressed()) pc::ReadKey();
}

}  // namespace

// ---- Set-up and restore ----

void SerialResetState() { SerialDriver = SerialDriverState(); }

void SerialStart(uint8_t port, uint32_t rate) {
  SerialDriverState& d = SerialDriver;
  if (port < 1 || port > kAddressedSerialPorts) {
    ReportNoPort(port);
    pc::Halt(kExitNoPort);
  }
  d.Settings.Parity = 'N';
  d.Settings.DataBits = 8;
  d.Settings.StopBits = 1;
  d.Settings.PortNumber = port;
  d.Settings.FlowControl = true;
  d.RtsRaised = true;
  BuildPortTables();
  d.Installed = false;
  d.Receive.Count = 0;
  SetLineRate(rate);
  RaiseRts();
  FlushTransmit();
  FlushReceive();
  ReportUartKind();
}

void SetLineRate(uint32_t rate) {
  SerialDriverState& d = SerialDriver;
  d.Settings.LineRate = rate;
  const uint8_t index = DivisorIndex(rate);
  ClosePort();
  OpenPort(d.Settings.PortNumber, index, d.Settings.Parity, d.Settings.DataBits == 7 ? 0 : 1,
           d.Settings.StopBits == 1 ? 0 : 1);
  FlushTransmit();
  FlushReceive();
}

void OpenPort(uint8_t port, uint8_t divisorIndex, char parity, uint8_t dataBitsCode, uint8_t stopBitsCode) {
  SerialDriverState& d = SerialDriver;
  if (port < 1 || port > kSerialPortSlots || d.PortBase[port - 1] == 0) return;
  d.Irq = d.PortIrq[port - 1];
  d.Vector = d.PortVector[port - 1];
  d.Base = d.PortBase[port - 1];
  if (!d.RegistersSaved) SaveRegisters();
  pc::PortOut(Register(hw::kFcr), kFifoOff);
  pc::PortIn(Register(hw::kIir));
  d.OpenedPort = port;
  ProgramLine(LineControl(parity, dataBitsCode, stopBitsCode), divisorIndex);
  pc::PortOut(Register(hw::kIer), kIerOff);

  pc::DisableInterrupts();
  DetectUart();
  if (!d.Installed) {
    d.SavedVector = pc::GetIntVec(d.Vector);
    pc::SetIntVec(d.Vector, UartHandler);
    d.Installed = true;
  }
  UnmaskIrq();
  pc::PortOut(Register(hw::kMcr), kMcrOpen);
  pc::PortOut(Register(hw::kIer), kIerOpen);
  pc::PortIn(Register(hw::kLsr));
  pc::PortIn(Register(hw::kMsr));
  pc::PortIn(Register(hw::kIir));
  pc::PortIn(Register(hw::kRbr));
  MuteSharingPorts();
  pc::EnableInterrupts();
}

void ProgramLine(uint8_t lineControl, uint8_t divisorIndex) {
  const uint16_t divisor = kDivisor[divisorIndex <= kFastestDivisorIndex ? divisorIndex : kFastestDivisorIndex];
  pc::PortOut(Register(hw::kLcr), lineControl | hw::kLcrDlab);
  pc::PortOut(Register(hw::kDlm), static_cast<uint8_t>(divisor >> kByteBits));
  pc::PortOut(Register(hw::kDll), static_cast<uint8_t>(divisor & kLowByte));
  pc::PortOut(Register(hw::kLcr), lineControl);
}

void DetectUart() {
  SerialDriverState& d = SerialDriver;
  d.UartKind = UartType::kNone;
  pc::PortOut(Register(hw::kFcr), kFifoOnTrigger8);
  const uint8_t iir = pc::PortIn(Register(hw::kIir));
  if (iir >= hw::kIirFifoBits) {
    d.UartKind = UartType::k16550A;
  } else if (iir >= hw::kIirFifoBits16550) {
    d.UartKind = UartType::k16550;
  } else {
    pc::PortOut(Register(hw::kScr), kScratchProbe);
    d.UartKind = pc::PortIn(Register(hw::kScr)) == kScratchProbe ? UartType::k16450 : UartType::k8250;
  }
}

void DisableFifo() {
  if (HasFifo(SerialDriver.UartKind)) pc::PortOut(Register(hw::kFcr), kFifoOff);
}

void BuildPortTables() {
  SerialDriverState& d = SerialDriver;
  for (int i = 0; i < kSerialPortSlots; ++i) {
    d.PortBase[i] = kPortBaseTable[i];
    d.PortIrq[i] = kPortIrqTable[i];
    d.PortVector[i] = IrqVector(d.PortIrq[i]);
  }
}

uint8_t IrqVector(uint16_t irq) {
  return static_cast<uint8_t>(irq + (OnSlave(irq) ? kSlaveVectorBase : kMasterVectorBase));
}

void ClosePort() {
  SerialDriverState& d = SerialDriver;
  if (!d.Installed) return;
  pc::DisableInterrupts();
  const uint16_t maskPort = MaskPort(d.Irq);
  pc::PortOut(maskPort, pc::PortIn(maskPort) | d.SavedMaskBit);
  pc::PortOut(Register(hw::kIer), kIerOff);
  pc::PortOut(Register(hw::kMcr), pc::PortIn(Register(hw::kMcr)) & hw::kMcrDtr);
  pc::SetIntVec(d.Vector, d.SavedVector);
  pc::EnableInterrupts();
  d.Installed = false;

  DisableFifo();

  pc::DisableInterrupts();
  for (int j = 0; j < kSerialPortSlots; ++j) {
    if (!d.OtherMcrSaved[j]) continue;
    pc::PortOut(static_cast<uint16_t>(d.PortBase[j] + hw::kMcr), d.OtherMcr[j]);
    d.OtherMcrSaved[j] = false;
  }
  if (d.RegistersSaved) RestoreRegisters();
  pc::EnableInterrupts();
}

void SerialShutdown() { ClosePort(); }

void SetDtr(bool on) {
  if (SerialDriver.Installed) ChangeBits(hw::kMcr, hw::kMcrDtr, on);
}

void PulseDtr() {
  SetDtr(false);
  pc::Delay(kDtrPulseMs);
  SetDtr(true);
}

void RaiseRts() {
  if (SerialDriver.Installed && SerialDriver.Settings.FlowControl) ChangeBits(hw::kMcr, hw::kMcrRts, true);
}

// ---- Interrupt service, receive ring and transmit ----

// Runs with interrupts disabled from entry to return, so it never interrupts itself.
void UartHandler() {
  SerialDriverState& d = SerialDriver;
  RingBuffer& ring = d.Receive;
  for (uint8_t iir = pc::PortIn(Register(hw::kIir)); (iir & hw::kIirNoInterrupt) == 0;
       iir = pc::PortIn(Register(hw::kIir))) {
    switch (iir & kIirCause) {
      case hw::kIirModemStatus:
        pc::PortIn(Register(hw::kMsr));
        break;
      case hw::kIirThre:
        ChangeBits(hw::kIer, hw::kIerThre, false);
        break;
      case hw::kIirRda:
        do {
          ring.Data[ring.Head] = pc::PortIn(Register(hw::kRbr));
          const uint16_t next = (ring.Head + 1) & kRingIndexMask;
          if (next == ring.Tail) break;  // full: the byte is lost
          ring.Head = next;
          ++ring.Count;
          if (d.Settings.FlowControl && static_cast<int16_t>(ring.Count) >= kReceiveHighWater) {
            ChangeBits(hw::kMcr, hw::kMcrRts, false);
            d.RtsRaised = false;
          }
        } while ((pc::PortIn(Register(hw::kLsr)) & hw::kLsrDr) != 0);
        break;
      case hw::kIirLineStatus:  // reading LSR clears it; the byte stays for the receive case
        pc::PortIn(Register(hw::kLsr));
        break;
    }
  }
  if (OnSlave(d.Irq)) pc::PortOut(hw::kPicSlaveCommand, hw::kPicEoi);
  pc::PortOut(hw::kPicMasterCommand, hw::kPicEoi);
}

bool SerialDataAvailable() { return SerialDriver.Receive.Head != SerialDriver.Receive.Tail; }

// A byte taken is input seen: the door is busy, and its next poll does not count as waiting.
uint8_t SerialReadByte() {
  SerialDriverState& d = SerialDriver;
  RingBuffer& ring = d.Receive;
  pc::NoteActivity();
  const uint8_t byte = ring.Data[ring.Tail];
  ring.Tail = (ring.Tail + 1) & kRingIndexMask;
  pc::DisableInterrupts();
  --ring.Count;
  pc::EnableInterrupts();
  if (d.Settings.FlowControl && !d.RtsRaised && static_cast<int16_t>(ring.Count) <= kReceiveLowWater) {
    ChangeBits(hw::kMcr, hw::kMcrRts, true);
    d.RtsRaised = true;
  }
  return byte;
}

void FlushReceive() {
  SerialDriverState& d = SerialDriver;
  pc::DisableInterrupts();
  d.Receive.Tail = 0;
  d.Receive.Head = 0;
  d.Receive.Count = 0;
  pc::EnableInterrupts();
  if (d.Installed) ChangeBits(hw::kMcr, hw::kMcrRts, true);
  d.RtsRaised = true;
}

void FlushTransmit() {
  if (SerialDriver.Installed) ChangeBits(hw::kIer, hw::kIerThre, false);
}

// Every look at CTS looks at the carrier too: a caller who hangs up while the transmit path
// waits ends the door as a lost carrier does, whatever CTS does after.
bool WaitForCts(int16_t steps) {
  bool seen = false;
  for (int16_t i = 0; i < steps && !seen; ++i) {
    const uint8_t msr = pc::PortIn(Register(hw::kMsr));
    if ((msr & hw::kMsrDcd) == 0) pc::Halt(kExitCarrierLost);
    seen = (msr & hw::kMsrCts) != 0;
    pc::Delay(kCtsPollStepMs);
  }
  return seen;
}

// Once a local key or the caller's data ends the stall, flow control stays off for the visit.
void CtsStallRecovery() {
  SerialSettings& settings = SerialDriver.Settings;
  if (!settings.FlowControl) return;
  settings.FlowControl = WaitForCts(kCtsRecoveryWaitSteps);
  if (settings.FlowControl) return;
  do {
    settings.FlowControl = WaitForCts(kCtsPollSteps);
  } while (!settings.FlowControl && !pc::KeyPressed() && !SerialDataAvailable());
  DiscardLocalKeys();
}

void SendDirect(const char* bytes, int count) {
  if (!SerialDriver.Installed) return;
  for (int i = 0; i < count; ++i) {
    if (SerialDriver.Settings.FlowControl && (pc::PortIn(Register(hw::kMsr)) & hw::kMsrCts) == 0 &&
        !WaitForCts(kCtsSendWaitSteps))
      CtsStallRecovery();
    while ((pc::PortIn(Register(hw::kLsr)) & hw::kLsrThre) == 0) {
    }
    pc::PortOut(Register(hw::kThr), static_cast<uint8_t>(bytes[i]));
  }
}

void SendString(const PString& text) {
  if (!text.Empty()) SendDirect(text.Data(), text.Length());
}

bool PortCarrier(uint8_t port) {
  if (port < 1 || port > kSerialPortSlots || kPortBaseTable[port - 1] == 0) return false;
  return (pc::PortIn(static_cast<uint16_t>(kPortBaseTable[port - 1] + hw::kMsr)) & hw::kMsrDcd) != 0;
}
