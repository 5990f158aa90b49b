#pragma once
// The PC's main board: the I/O bus, the two 8259s, the UARTs bound to lines, the CPU's
// interrupt flag and its vector table. Each machine owns one, so a new machine starts with
// fresh devices.

#include <cstdint>

#include "platform/hw/pic8259.h"
#include "platform/hw/serial_line.h"
#include "platform/hw/uart.h"

namespace pc {

using InterruptHandler = void (*)();

constexpr int kVectorCount = 256;
constexpr int kSerialPorts = 4;
constexpr uint16_t kSerialBase[kSerialPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3, as on the PC.
constexpr int kSerialIrq[kSerialPorts] = {4, 3, 4, 3};
constexpr uint16_t kUartRegisterCount = 8;
constexpr uint8_t kOpenBus = 0xFF;  // what a port no device answers reads

class Board {
 public:
  Board();

  // A UART of that kind at the COM port's address (0-based index), its far side on line;
  // without one the address is open bus.
  void InstallUart(int index, hw::UartKind kind, hw::SerialLine* line);
  void RemoveUart(int index);
  bool HasUart(int index) const { return uartPresent_[index]; }
  // From the program's first access to it on: a UART never touched has nothing to do.
  bool UartInUse(int index) const { return uartInUse_[index]; }
  hw::Uart& UartAt(int index) {
    steppedAt_[index] = kNotStepped;  // whoever holds it may change it
    touched_ = true;
    return uarts_[index];
  }

  uint8_t In(uint16_t port, int64_t now);
  void Out(uint16_t port, uint8_t value, int64_t now);

  // Brings every device up to now and carries the UARTs' interrupt lines to the 8259s.
  void Step(int64_t now);
  // A machine whose lines change only in its own host work (the Linux machine) may let the
  // board skip a step that comes less than interval after the last one with nothing done
  // since: no port access, no host work. The devices then stand that much behind the clock
  // until the next step, which a wait or an access brings. 0 (the default) steps every time.
  void SetStepInterval(int64_t interval) { stepInterval_ = interval; }
  // The host moved bytes or changed a line: the next step runs.
  void NoteHostWork() { touched_ = true; }
  bool HasDevicesToStep() const { return anyInUse_; }
  // A UART in use on a paced line (as it was at the UART's first access: a line's pacing is
  // part of its setting) counts time. The others change only by port accesses and host work,
  // and step to the moment of the last step: the clock need not be read for them.
  bool KeepsTime() const { return keepsTime_; }
  int64_t LastStep() const { return lastStep_; }
  bool InterruptPending() const { return interruptFlag_ && handlerDepth_ == 0 && pics_.InterruptRequest(); }
  // The next moment a device has work to do by time alone, or hw::Uart::kNoDeadline.
  int64_t NextDeadline(int64_t now) const;

  // Runs the handler of a request the 8259s pass on, while the flag allows it and no handler
  // is running; the handler runs with the flag clear, and the flag is as before afterwards.
  // True when a handler ran.
  bool DeliverInterrupt();

  bool InterruptFlag() const { return interruptFlag_; }
  void SetInterruptFlag(bool enabled) { interruptFlag_ = enabled; }
  bool InHandler() const { return handlerDepth_ > 0; }
  // Called on the way out of the program from inside a handler: the exit hooks then run as
  // the foreground does, with the flag as the interrupted code had it.
  void AbandonHandler();

  // A run of kWaitingReads reads of one port that gave one value, with no write between: a
  // loop waiting on a status register. A few reads in a row are ordinary work (the carrier
  // and CTS looked at in the modem status before each character sent) and do not count.
  static constexpr int kWaitingReads = 8;
  bool RepeatedRead(uint16_t port, uint8_t value);

  InterruptHandler Vector(uint8_t number) const { return vectors_[number]; }
  void SetVector(uint8_t number, InterruptHandler handler) { vectors_[number] = handler; }

  hw::PicPair& Pics() { return pics_; }

 private:
  int UartIndexFor(uint16_t port) const;
  void Use(int index);
  void CarryInterrupts();
  void StepBeforeAccess(int index, int64_t now);

  hw::PicPair pics_;
  hw::Uart uarts_[kSerialPorts] = {hw::Uart(hw::UartKind::k16550A), hw::Uart(hw::UartKind::k16550A),
                                   hw::Uart(hw::UartKind::k16550A), hw::Uart(hw::UartKind::k16550A)};
  bool uartPresent_[kSerialPorts] = {};
  bool uartInUse_[kSerialPorts] = {};
  bool anyInUse_ = false;
  uint16_t lastReadPort_ = 0;
  int lastReadValue_ = -1;
  int sameReads_ = 0;
  int64_t stepInterval_ = 0;
  int64_t lastStep_ = 0;
  bool keepsTime_ = false;
  bool touched_ = true;  // an access or host work since the last step
  static constexpr int64_t kNotStepped = INT64_MIN;
  // The moment each UART was last stepped to, kNotStepped once it has been accessed since.
  int64_t steppedAt_[kSerialPorts] = {kNotStepped, kNotStepped, kNotStepped, kNotStepped};
  // The levels the IRQ lines were last driven to, a bit each, once they have been driven.
  uint32_t irqLevels_ = 0;
  bool irqLevelsKnown_ = false;
  bool interruptFlag_ = true;
  int handlerDepth_ = 0;
  bool flagBeforeHandler_ = true;
  InterruptHandler vectors_[kVectorCount] = {};
};

}  // namespace pc
