#pragma once
// A register-exact model of the PC's 8250-family UART: the 8250, the 16450, the 16550 and the
// 16550A, behind a SerialLine. Time is nanoseconds passed in by the owner; the model never
// reads a clock. Register accesses act on the state the last Step left: the owner steps the
// part to `now` before it reads or writes a register.

#include <array>
#include <cstdint>

#include "platform/hw/serial_line.h"
#include "platform/hw/uart_registers.h"

namespace hw {

enum class UartKind { k8250, k16450, k16550, k16550A };

class Uart {
 public:
  static constexpr int kFifoSize = 16;
  static constexpr int64_t kNoDeadline = INT64_MAX;

  explicit Uart(UartKind kind);

  UartKind Kind() const { return kind_; }

  // nullptr: nothing connected; the modem inputs read low and sent bytes vanish.
  void Attach(SerialLine* line);

  // Power-on (master reset): IER, LCR, MCR, SCR and the divisor latch 0, IIR 0x01,
  // LSR 0x60, no deltas in MSR, FIFO off.
  void Reset();

  uint8_t Read(uint8_t offset, int64_t now);
  void Write(uint8_t offset, uint8_t value, int64_t now);

  // Moves bytes to and from the line as time allows, takes the modem inputs from the line and
  // runs the character time-out.
  void Step(int64_t now);

  // The interrupt as it reaches the PC bus: pending, and gated onto the IRQ line by OUT2. On
  // the PC adapter the OUT2 pin enables the driver of the IRQ line. Loopback forces the modem
  // outputs, OUT2 among them, inactive (PC16550D, MCR bit 4), so an interrupt the loop raises
  // shows in IIR but never reaches the bus.
  bool InterruptOutput() const { return iir_ != kIirNoInterrupt && (mcr_ & kMcrOut2) != 0 && !Loopback(); }

  // The next moment Step has work to do by time alone (at least now), or kNoDeadline.
  int64_t NextDeadline(int64_t now) const;

  // On a paced line: bytes take their character times, and Step counts time. Unpaced, time
  // plays no part.
  bool Paced() const;

  // How long count characters of the programmed format take on the wire, rounded up.
  int64_t CharacterTimes(int count) const;

 private:
  // Received or to-be-sent bytes, oldest first; the holding registers are a queue of one.
  class ByteQueue {
   public:
    int Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    void Clear() { head_ = count_ = 0; }
    void Push(uint8_t byte) { bytes_[(head_ + count_++) % kFifoSize] = byte; }
    void ReplaceNewest(uint8_t byte) { bytes_[(head_ + count_ - 1) % kFifoSize] = byte; }
    uint8_t Pop() {
      uint8_t byte = bytes_[head_];
      head_ = (head_ + 1) % kFifoSize;
      --count_;
      return byte;
    }

   private:
    std::array<uint8_t, kFifoSize> bytes_{};
    int head_ = 0;
    int count_ = 0;
  };

  bool HasFifo() const { return kind_ == UartKind::k16550 || kind_ == UartKind::k16550A; }
  int Capacity() const { return fifoEnabled_ ? kFifoSize : 1; }
  bool Loopback() const { return (mcr_ & kMcrLoop) != 0; }
  uint32_t Divisor() const;
  uint8_t LineStatus() const;
  bool ReceivedDataAvailable() const;

  uint8_t ReadRbr(int64_t now);
  uint8_t ReadIir();
  uint8_t ReadLsr();
  uint8_t ReadMsr();
  void WriteThr(uint8_t value, int64_t now);
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteMcr(uint8_t value);
  void WriteDivisor(uint16_t divisor);
  void WriteLcr(uint8_t value);

  void StartShift(int64_t at);
  void Transmit(int64_t now);
  void Deliver(uint8_t byte, int64_t at);
  void Store(uint8_t byte, int64_t at);
  void ReceiveFromLine(int64_t now);
  void RunTimeout(int64_t now);
  void ClearRx();
  void ClearTx();
  void TakeModemInputs(bool asDeltas);
  void SetModemInputs(uint8_t inputs, bool asDeltas);
  void PresentOutputs(bool always);
  void PresentFormat();
  void UpdateInterrupt();

  UartKind kind_;
  SerialLine* line_ = nullptr;

  uint16_t divisor_ = 0;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t lineErrors_ = 0;  // the LSR bits a read clears
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t iir_ = 0;  // the interrupt identification, FIFO bits apart
  bool fifoEnabled_ = false;
  int rxTrigger_ = 1;

  ByteQueue rx_;
  ByteQueue tx_;
  uint8_t rbr_ = 0;  // the last byte read: what an empty receiver buffer reads

  bool shifting_ = false;  // the transmitter shift register holds shiftByte_ until shiftDoneAt_
  uint8_t shiftByte_ = 0;
  int64_t shiftDoneAt_ = 0;

  int64_t rxFreeAt_ = 0;         // paced: the earliest moment the next character can be complete
  bool rxLineIdle_ = true;       // paced: the line had nothing when last asked
  bool rxOfferWaiting_ = false;  // paced: the line has a byte the receiver cannot take yet
  int64_t rxTimerFrom_ = 0;      // the last character received or RBR read
  bool timeoutPending_ = false;
  bool threPending_ = false;

  bool dtrShown_ = false;  // the modem outputs the line was last given
  bool rtsShown_ = false;
};

}  // namespace hw
