#include "platform/hw/uart.h"

#include "platform/hw/uart_registers.h"

namespace hw {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int kTimeoutCharacters = 4;
constexpr uint16_t kDivisorHighByte = 0xFF00;
constexpr uint16_t kDivisorLowByte = 0x00FF;
constexpr int kBitsPerByte = 8;
// The 8250 has no scratch register: offset 7 drives nothing and the ISA bus floats high.
// Detection code writes 0x55 and 0xAA there and calls the part an 8250 when they do not stay.
constexpr uint8_t kUndrivenBus = 0xFF;

int TriggerLevel(uint8_t fcr) {
  switch (fcr & kFcrTriggerMask) {
    case kFcrTrigger4:
      return 4;
    case kFcrTrigger8:
      return 8;
    case kFcrTrigger14:
      return 14;
    default:
      return 1;
  }
}

uint8_t InputBits(const ModemInputs& in) {
  return static_cast<uint8_t>((in.cts ? kMsrCts : 0) | (in.dsr ? kMsrDsr : 0) |
                              (in.ri ? kMsrRi : 0) | (in.dcd ? kMsrDcd : 0));
}

}  // namespace

Uart::Uart(UartKind kind) : kind_(kind) { Reset(); }

void Uart::Attach(SerialLine* line) {
  line_ = line;
  if (!Loopback()) TakeModemInputs(false);
  PresentOutputs(true);
  PresentFormat();
  UpdateInterrupt();
}

void Uart::Reset() {
  divisor_ = 0;
  ier_ = lcr_ = mcr_ = scr_ = 0;
  lineErrors_ = 0;
  msr_ = 0;
  fifoEnabled_ = false;
  rxTrigger_ = 1;
  rx_.Clear();
  tx_.Clear();
  rbr_ = 0;
  shifting_ = false;
  rxFreeAt_ = 0;
  rxLineIdle_ = true;
  rxOfferWaiting_ = false;
  rxTimerFrom_ = 0;
  timeoutPending_ = false;
  threPending_ = false;
  TakeModemInputs(false);
  PresentOutputs(true);
  PresentFormat();
  UpdateInterrupt();
}

uint8_t Uart::Read(uint8_t offset, int64_t now) {
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset & kRegisterSelect) {
    case kRbr:
      return dlab ? static_cast<uint8_t>(divisor_ & kDivisorLowByte) : ReadRbr(now);
    case kIer:
      return dlab ? static_cast<uint8_t>(divisor_ >> kBitsPerByte) : ier_;
    case kIir:
      return ReadIir();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return ReadLsr();
    case kMsr:
      return ReadMsr();
    default:
      return kind_ == UartKind::k8250 ? kUndrivenBus : scr_;
  }
}

void Uart::Write(uint8_t offset, uint8_t value, int64_t now) {
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset & kRegisterSelect) {
    case kThr:
      if (dlab) {
        WriteDivisor(static_cast<uint16_t>((divisor_ & kDivisorHighByte) | value));
      } else {
        WriteThr(value, now);
      }
      break;
    case kIer:
      if (dlab) {
        WriteDivisor(static_cast<uint16_t>((divisor_ & kDivisorLowByte) | (value << kBitsPerByte)));
      } else {
        WriteIer(value);
      }
      break;
    case kFcr:
      WriteFcr(value);
      break;
    case kLcr:
      WriteLcr(value);
      break;
    case kMcr:
      WriteMcr(value);
      break;
    case kLsr:
    case kMsr:
      break;
    default:
      if (kind_ != UartKind::k8250) scr_ = value;
      break;
  }
}

void Uart::Step(int64_t now) {
  Transmit(now);
  if (!Loopback()) {
    ReceiveFromLine(now);
    TakeModemInputs(true);
  }
  RunTimeout(now);
  UpdateInterrupt();
}

int64_t Uart::NextDeadline(int64_t now) const {
  int64_t next = kNoDeadline;
  if (shifting_ && shiftDoneAt_ < next) next = shiftDoneAt_;
  if (Paced()) {
    if (rxOfferWaiting_ && !Loopback() && rxFreeAt_ < next) next = rxFreeAt_;
    if (fifoEnabled_ && !rx_.Empty() && !timeoutPending_) {
      int64_t timeout = rxTimerFrom_ + CharacterTimes(kTimeoutCharacters);
      if (timeout < next) next = timeout;
    }
  }
  return next < now ? now : next;
}

int64_t Uart::CharacterTimes(int count) const {
  int dataBits = 5 + (lcr_ & kLcrWordLength);
  int halfBits = 2 * (1 + dataBits + ((lcr_ & kLcrParity) ? 1 : 0));
  if (!(lcr_ & kLcrStopBits)) {
    halfBits += 2;
  } else {
    halfBits += dataBits == 5 ? 3 : 4;
  }
  int64_t clocks = static_cast<int64_t>(count) * halfBits * (kClocksPerBit / 2) * Divisor();
  return (clocks * kNanosPerSecond + kUartClockHz - 1) / kUartClockHz;
}

bool Uart::Paced() const { return line_ != nullptr && line_->Paced(); }

uint32_t Uart::Divisor() const { return divisor_ == 0 ? kDivisorZero : divisor_; }

uint8_t Uart::LineStatus() const {
  uint8_t status = lineErrors_;
  if (!rx_.Empty()) status |= kLsrDr;
  if (tx_.Empty()) status |= shifting_ ? kLsrThre : kLsrThre | kLsrTemt;
  return status;
}

bool Uart::ReceivedDataAvailable() const {
  return fifoEnabled_ ? rx_.Count() >= rxTrigger_ : !rx_.Empty();
}

uint8_t Uart::ReadRbr(int64_t now) {
  if (!rx_.Empty()) rbr_ = rx_.Pop();
  timeoutPending_ = false;
  if (now > rxTimerFrom_) rxTimerFrom_ = now;
  UpdateInterrupt();
  return rbr_;
}

uint8_t Uart::ReadIir() {
  uint8_t value = iir_;
  if (fifoEnabled_) value |= kind_ == UartKind::k16550A ? kIirFifoBits : kIirFifoBits16550;
  if (iir_ == kIirThre) {
    threPending_ = false;
    UpdateInterrupt();
  }
  return value;
}

uint8_t Uart::ReadLsr() {
  uint8_t value = LineStatus();
  lineErrors_ = 0;
  UpdateInterrupt();
  return value;
}

uint8_t Uart::ReadMsr() {
  uint8_t value = msr_;
  msr_ &= ~kMsrDeltas;
  UpdateInterrupt();
  return value;
}

void Uart::WriteThr(uint8_t value, int64_t now) {
  threPending_ = false;
  if (!Paced()) {
    Deliver(value, now);
    threPending_ = true;
  } else {
    if (tx_.Count() < Capacity()) {
      tx_.Push(value);
    } else if (!fifoEnabled_) {
      tx_.ReplaceNewest(value);  // a full holding register is overwritten; a full FIFO drops it
    }
    if (!shifting_) StartShift(now);
  }
  UpdateInterrupt();
}

// Every write with ETBEI set while the holding register is empty raises THRE anew: drivers
// restart an idle transmitter that way (86Box does likewise; QEMU notes Windows relies on it).
void Uart::WriteIer(uint8_t value) {
  ier_ = value & kIerImplemented;
  if ((ier_ & kIerThre) && tx_.Empty()) threPending_ = true;
  UpdateInterrupt();
}

void Uart::WriteFcr(uint8_t value) {
  if (!HasFifo()) return;
  bool enable = (value & kFcrEnable) != 0;
  if (enable != fifoEnabled_) {
    ClearRx();
    ClearTx();
    fifoEnabled_ = enable;
    threPending_ = true;  // PC16550D: the first THRE interrupt after changing FCR0 is immediate
  }
  // The other bits are programmed only together with bit 0 (PC16550D, FCR).
  if (enable) {
    if (value & kFcrClearRx) ClearRx();
    if (value & kFcrClearTx) ClearTx();
    rxTrigger_ = TriggerLevel(value);
  }
  UpdateInterrupt();
}

void Uart::WriteMcr(uint8_t value) {
  bool wasLoopback = Loopback();
  mcr_ = value & kMcrImplemented;
  if (Loopback()) {
    // In loopback the inputs are wired to the outputs: RTS-CTS, DTR-DSR, OUT1-RI, OUT2-DCD.
    uint8_t inputs =
        static_cast<uint8_t>(((mcr_ & kMcrRts) ? kMsrCts : 0) | ((mcr_ & kMcrDtr) ? kMsrDsr : 0) |
                             ((mcr_ & kMcrOut1) ? kMsrRi : 0) | ((mcr_ & kMcrOut2) ? kMsrDcd : 0));
    SetModemInputs(inputs, true);
  } else if (wasLoopback) {
    TakeModemInputs(true);
  }
  PresentOutputs(false);
  UpdateInterrupt();
}

void Uart::WriteDivisor(uint16_t divisor) {
  if (divisor == divisor_) return;
  divisor_ = divisor;
  PresentFormat();
}

void Uart::WriteLcr(uint8_t value) {
  if (value == lcr_) return;
  lcr_ = value;
  PresentFormat();
}

void Uart::StartShift(int64_t at) {
  shiftByte_ = tx_.Pop();
  shifting_ = true;
  shiftDoneAt_ = at + CharacterTimes(1);
  if (tx_.Empty()) threPending_ = true;
}

void Uart::Transmit(int64_t now) {
  while (shifting_ && shiftDoneAt_ <= now) {
    int64_t done = shiftDoneAt_;
    shifting_ = false;
    Deliver(shiftByte_, done);
    if (!tx_.Empty()) StartShift(done);
  }
}

void Uart::Deliver(uint8_t byte, int64_t at) {
  if (Loopback()) {
    Store(byte, at);
  } else if (line_ != nullptr) {
    line_->Send(byte);
  }
}

// With no room, a character overruns: without the FIFO it overwrites RBR, with the FIFO it is
// lost and the FIFO keeps its bytes (PC16550D, LSR bit 1).
void Uart::Store(uint8_t byte, int64_t at) {
  if (rx_.Count() < Capacity()) {
    rx_.Push(byte);
  } else {
    lineErrors_ |= kLsrOe;
    if (!fifoEnabled_) rx_.ReplaceNewest(byte);
  }
  if (at > rxTimerFrom_) rxTimerFrom_ = at;
}

void Uart::ReceiveFromLine(int64_t now) {
  if (line_ == nullptr) return;
  if (!line_->Paced()) {
    while (rx_.Count() < Capacity() && line_->ReceiveReady()) Store(line_->Receive(), now);
    return;
  }
  // One character per character time. A byte the line offers after an idle spell is complete
  // when first seen; bytes that follow it back to back complete a character time apart.
  while (rxFreeAt_ <= now) {
    if (!line_->ReceiveReady()) {
      rxLineIdle_ = true;
      rxOfferWaiting_ = false;
      return;
    }
    int64_t at = rxLineIdle_ ? now : rxFreeAt_;
    rxLineIdle_ = false;
    Store(line_->Receive(), at);
    rxFreeAt_ = at + CharacterTimes(1);
  }
  rxOfferWaiting_ = line_->ReceiveReady();
  if (!rxOfferWaiting_) rxLineIdle_ = true;
}

// Unpaced, four character times are no time at all: the time-out runs out as soon as the line
// has nothing more to give.
void Uart::RunTimeout(int64_t now) {
  if (!fifoEnabled_ || rx_.Empty() || timeoutPending_) return;
  if (Paced()) {
    timeoutPending_ = now >= rxTimerFrom_ + CharacterTimes(kTimeoutCharacters);
  } else {
    timeoutPending_ = Loopback() || line_ == nullptr || !line_->ReceiveReady();
  }
}

void Uart::ClearRx() {
  rx_.Clear();
  timeoutPending_ = false;
}

void Uart::ClearTx() {
  if (tx_.Empty()) return;
  tx_.Clear();
  threPending_ = true;
}

void Uart::TakeModemInputs(bool asDeltas) {
  SetModemInputs(line_ != nullptr ? InputBits(line_->ModemStatus()) : 0, asDeltas);
}

void Uart::SetModemInputs(uint8_t inputs, bool asDeltas) {
  uint8_t old = msr_ & ~kMsrDeltas;
  uint8_t deltas = msr_ & kMsrDeltas;
  if (asDeltas) {
    uint8_t changed = old ^ inputs;
    if (changed & kMsrCts) deltas |= kMsrDcts;
    if (changed & kMsrDsr) deltas |= kMsrDdsr;
    if (changed & kMsrDcd) deltas |= kMsrDdcd;
    if ((old & kMsrRi) && !(inputs & kMsrRi)) deltas |= kMsrTeri;
  }
  msr_ = inputs | deltas;
}

void Uart::PresentOutputs(bool always) {
  bool dtr = !Loopback() && (mcr_ & kMcrDtr) != 0;
  bool rts = !Loopback() && (mcr_ & kMcrRts) != 0;
  if (!always && dtr == dtrShown_ && rts == rtsShown_) return;
  dtrShown_ = dtr;
  rtsShown_ = rts;
  if (line_ != nullptr) line_->SetModemOutputs(dtr, rts);
}

void Uart::PresentFormat() {
  if (line_ != nullptr) line_->SetFormat(Divisor(), lcr_);
}

void Uart::UpdateInterrupt() {
  if ((ier_ & kIerRls) && (lineErrors_ & kLsrErrors)) {
    iir_ = kIirLineStatus;
  } else if ((ier_ & kIerRda) && ReceivedDataAvailable()) {
    iir_ = kIirRda;
  } else if ((ier_ & kIerRda) && timeoutPending_) {
    iir_ = kIirTimeout;
  } else if ((ier_ & kIerThre) && threPending_) {
    iir_ = kIirThre;
  } else if ((ier_ & kIerMs) && (msr_ & kMsrDeltas)) {
    iir_ = kIirModemStatus;
  } else {
    iir_ = kIirNoInterrupt;
  }
}

}  // namespace hw
