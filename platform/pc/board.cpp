#include "platform/pc/board.h"

#include "platform/hw/pic8259_registers.h"

namespace pc {

namespace {

constexpr int kIrqLines = 16;

bool IsPicPort(uint16_t port) {
  return port == hw::kPicMasterCommand || port == hw::kPicMasterData || port == hw::kPicSlaveCommand ||
         port == hw::kPicSlaveData;
}

}  // namespace

Board::Board() { pics_.Reset(); }

void Board::InstallUart(int index, hw::UartKind kind, hw::SerialLine* line) {
  uarts_[index] = hw::Uart(kind);
  uarts_[index].Attach(line);
  uartPresent_[index] = true;
  uartInUse_[index] = false;
  steppedAt_[index] = kNotStepped;
  touched_ = true;
}

void Board::RemoveUart(int index) {
  uarts_[index].Attach(nullptr);
  uartPresent_[index] = false;
  uartInUse_[index] = false;
  steppedAt_[index] = kNotStepped;
  touched_ = true;
  anyInUse_ = false;
  keepsTime_ = false;
  for (int i = 0; i < kSerialPorts; ++i) {
    anyInUse_ = anyInUse_ || uartInUse_[i];
    keepsTime_ = keepsTime_ || (uartInUse_[i] && uarts_[i].Paced());
  }
  CarryInterrupts();
}

// A UART the program never touched has nothing to do: it is stepped from its first access on.
void Board::Use(int index) {
  if (uartInUse_[index]) return;
  uartInUse_[index] = true;
  anyInUse_ = true;
  keepsTime_ = keepsTime_ || uarts_[index].Paced();
}

bool Board::RepeatedRead(uint16_t port, uint8_t value) {
  if (port == lastReadPort_ && value == lastReadValue_) {
    if (sameReads_ < kWaitingReads) ++sameReads_;
  } else {
    sameReads_ = 1;
  }
  lastReadPort_ = port;
  lastReadValue_ = value;
  return sameReads_ >= kWaitingReads;
}

int Board::UartIndexFor(uint16_t port) const {
  for (int i = 0; i < kSerialPorts; ++i)
    if (uartPresent_[i] && port >= kSerialBase[i] && port < kSerialBase[i] + kUartRegisterCount) return i;
  return -1;
}

uint8_t Board::In(uint16_t port, int64_t now) {
  if (IsPicPort(port)) return pics_.Read(port);
  const int index = UartIndexFor(port);
  if (index < 0) return kOpenBus;
  Use(index);
  hw::Uart& uart = uarts_[index];
  StepBeforeAccess(index, now);
  const uint8_t value = uart.Read(static_cast<uint8_t>(port - kSerialBase[index]), now);
  CarryInterrupts();
  return value;
}

void Board::Out(uint16_t port, uint8_t value, int64_t now) {
  lastReadValue_ = -1;
  if (IsPicPort(port)) {
    pics_.Write(port, value);
    return;
  }
  const int index = UartIndexFor(port);
  if (index < 0) return;
  Use(index);
  hw::Uart& uart = uarts_[index];
  StepBeforeAccess(index, now);
  uart.Write(static_cast<uint8_t>(port - kSerialBase[index]), value, now);
  CarryInterrupts();
}

void Board::Step(int64_t now) {
  if (!anyInUse_) return;
  if (!touched_ && now - lastStep_ < stepInterval_) return;
  touched_ = false;
  lastStep_ = now;
  for (int i = 0; i < kSerialPorts; ++i) {
    if (!uartInUse_[i]) continue;
    uarts_[i].Step(now);
    steppedAt_[i] = now;
  }
  CarryInterrupts();
}

// A UART stepped to this very moment with nothing done to it since has nothing more to do:
// a second step would change nothing. The access itself may change what a step does, so the
// mark goes with it.
void Board::StepBeforeAccess(int index, int64_t now) {
  if (steppedAt_[index] != now) uarts_[index].Step(now);
  steppedAt_[index] = kNotStepped;
  touched_ = true;
}

int64_t Board::NextDeadline(int64_t now) const {
  int64_t next = hw::Uart::kNoDeadline;
  for (int i = 0; i < kSerialPorts; ++i) {
    if (!uartInUse_[i]) continue;
    const int64_t deadline = uarts_[i].NextDeadline(now);
    if (deadline < next) next = deadline;
  }
  return next;
}

// Two UARTs on one IRQ drive it together: the line is high while either asks, which is how
// the PC's open-collector-free ISA bus behaves once each part's OUT2 gate is taken into account.
// The PIC sees only changes: an input held at its level requests nothing new, so the lines
// whose level stays as it was are not driven again. A UART never accessed stands as reset,
// its IRQ output low.
void Board::CarryInterrupts() {
  uint32_t levels = 0;
  for (int i = 0; i < kSerialPorts; ++i)
    if (uartInUse_[i] && uarts_[i].InterruptOutput()) levels |= 1u << kSerialIrq[i];
  uint32_t changed = levels ^ irqLevels_;
  if (!irqLevelsKnown_) {
    for (int irq : kSerialIrq) changed |= 1u << irq;
    irqLevelsKnown_ = true;
  }
  irqLevels_ = levels;
  for (int irq = 0; changed != 0; ++irq, changed >>= 1)
    if (changed & 1) pics_.SetIrq(irq, (levels >> irq) & 1);
}

bool Board::DeliverInterrupt() {
  if (!interruptFlag_ || handlerDepth_ > 0 || !pics_.InterruptRequest()) return false;
  const int vector = pics_.Acknowledge();
  const InterruptHandler handler = vectors_[vector & (kVectorCount - 1)];
  if (handler == nullptr) {
    // No handler hooked: what the BIOS's default handler does, an end of interrupt.
    // The slave's vectors are where the BIOS programmed them.
    if (vector >= hw::kAtSlaveVectors && vector < hw::kAtSlaveVectors + kIrqLines / 2)
      pics_.Write(hw::kPicSlaveCommand, hw::kOcw2NonSpecificEoi);
    pics_.Write(hw::kPicMasterCommand, hw::kOcw2NonSpecificEoi);
    return false;
  }
  flagBeforeHandler_ = interruptFlag_;
  interruptFlag_ = false;
  ++handlerDepth_;
  handler();
  if (handlerDepth_ > 0) {
    --handlerDepth_;
    interruptFlag_ = flagBeforeHandler_;
  }
  return true;
}

void Board::AbandonHandler() {
  if (handlerDepth_ == 0) return;
  handlerDepth_ = 0;
  interruptFlag_ = flagBeforeHandler_;
}

}  // namespace pc
