#include "platform/hw/pic8259.h"

#include "platform/hw/pic8259_registers.h"

namespace hw {

namespace {

constexpr int kSlaveFirstIrq = 8;
constexpr int kIrqCount = 16;
constexpr int kBusIrq2 = 9;  // the AT bus's IRQ 2 pin, wired to the slave's IR1
constexpr uint8_t kUndrivenBus = 0xFF;

}  // namespace

void Pic8259::PowerOn() { *this = Pic8259(); }

uint8_t Pic8259::Read(bool dataPort) {
  if (poll_) {
    poll_ = false;
    int level = PendingLevel();
    if (level < 0) return 0;
    Serve(level);
    return static_cast<uint8_t>(kPollRequest | level);
  }
  if (dataPort) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(bool dataPort, uint8_t value) {
  if (!dataPort) {
    if (value & kIcw1Select) {
      Icw1(value);
    } else if (value & kOcw3Select) {
      Ocw3(value);
    } else {
      Ocw2(value);
    }
    return;
  }
  switch (init_) {
    case Init::kReady:
      imr_ = value;
      break;
    case Init::kIcw2:
      vectorBase_ = value & kIcw2VectorMask;
      if (!single_) {
        init_ = Init::kIcw3;
      } else {
        init_ = icw4Needed_ ? Init::kIcw4 : Init::kReady;
      }
      break;
    case Init::kIcw3:
      icw3_ = value;
      init_ = icw4Needed_ ? Init::kIcw4 : Init::kReady;
      break;
    case Init::kIcw4:
      autoEoi_ = (value & kIcw4AutoEoi) != 0;
      init_ = Init::kReady;
      break;
  }
}

// A request latched by a rising edge stays in IRR when the input falls before INTA, as QEMU's
// i8259 keeps it; the real part would answer that INTA with IR7, a spurious interrupt.
void Pic8259::SetInput(int line, bool level) {
  if (line < 0 || line >= kLines) return;
  uint8_t bit = static_cast<uint8_t>(1 << line);
  if (level && !(inputs_ & bit)) irr_ |= bit;
  if (level) {
    inputs_ |= bit;
  } else {
    inputs_ &= ~bit;
  }
}

bool Pic8259::Output() const { return PendingLevel() >= 0; }

int Pic8259::Acknowledge() {
  int level = PendingLevel();
  if (level >= 0) Serve(level);
  return level;
}

// The rank (0 highest) of the highest-priority bit set, or kLines when none is.
int Pic8259::HighestPriority(uint8_t bits) const {
  if (bits == 0) return kLines;  // the common case, asked at every access
  for (int priority = 0; priority < kLines; ++priority) {
    if (bits & (1 << LevelOf(priority))) return priority;
  }
  return kLines;
}

int Pic8259::PendingLevel() const {
  int request = HighestPriority(irr_ & ~imr_);
  if (request == kLines) return -1;
  uint8_t inService = specialMask_ ? isr_ & ~imr_ : isr_;
  return request < HighestPriority(inService) ? LevelOf(request) : -1;
}

void Pic8259::Serve(int level) {
  irr_ &= ~(1 << level);
  if (!autoEoi_) isr_ |= 1 << level;
}

// The edge sense is reset with the rest: an input already high must fall and rise again to
// request (8259A, initialization sequence).
void Pic8259::Icw1(uint8_t value) {
  irr_ = isr_ = imr_ = 0;
  highestLevel_ = 0;
  readIsr_ = poll_ = specialMask_ = false;
  icw4Needed_ = (value & kIcw1Icw4Needed) != 0;
  single_ = (value & kIcw1Single) != 0;
  if (!icw4Needed_) autoEoi_ = false;
  init_ = Init::kIcw2;
}

void Pic8259::Ocw2(uint8_t value) {
  int level = value & kOcw2LevelMask;
  uint8_t command = value & kOcw2CommandMask;
  switch (command) {
    case kOcw2NonSpecificEoi:
    case kOcw2RotateOnNonSpecificEoi: {
      int priority = HighestPriority(isr_);
      if (priority == kLines) break;
      int served = LevelOf(priority);
      isr_ &= ~(1 << served);
      if (command == kOcw2RotateOnNonSpecificEoi) highestLevel_ = (served + 1) % kLines;
      break;
    }
    case kOcw2SpecificEoi:
      isr_ &= ~(1 << level);
      break;
    case kOcw2RotateOnSpecificEoi:
      isr_ &= ~(1 << level);
      highestLevel_ = (level + 1) % kLines;
      break;
    case kOcw2SetPriority:
      highestLevel_ = (level + 1) % kLines;
      break;
    default:  // no operation, and rotation in auto-EOI mode, which is not modelled
      break;
  }
}

void Pic8259::Ocw3(uint8_t value) {
  if (value & kOcw3ReadRegister) readIsr_ = (value & kOcw3ReadIsrSelect) != 0;
  if (value & kOcw3Poll) poll_ = true;
  if (value & kOcw3SpecialMaskChange) specialMask_ = (value & kOcw3SpecialMask) != 0;
}

PicPair::PicPair() { Reset(); }

void PicPair::Reset() {
  master_.PowerOn();
  slave_.PowerOn();
  Write(kPicMasterCommand, kAtIcw1);
  Write(kPicMasterData, kAtMasterVectors);
  Write(kPicMasterData, kAtMasterIcw3);
  Write(kPicMasterData, kAtIcw4);
  Write(kPicSlaveCommand, kAtIcw1);
  Write(kPicSlaveData, kAtSlaveVectors);
  Write(kPicSlaveData, kAtSlaveIcw3);
  Write(kPicSlaveData, kAtIcw4);
  Write(kPicMasterData, kAtMasterMask);
  Write(kPicSlaveData, kAtSlaveMask);
}

uint8_t PicPair::Read(uint16_t port) {
  uint8_t value = kUndrivenBus;
  switch (port) {
    case kPicMasterCommand:
    case kPicMasterData:
      value = master_.Read(port == kPicMasterData);
      break;
    case kPicSlaveCommand:
    case kPicSlaveData:
      value = slave_.Read(port == kPicSlaveData);
      break;
    default:
      break;
  }
  Cascade();
  return value;
}

void PicPair::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case kPicMasterCommand:
    case kPicMasterData:
      master_.Write(port == kPicMasterData, value);
      break;
    case kPicSlaveCommand:
    case kPicSlaveData:
      slave_.Write(port == kPicSlaveData, value);
      break;
    default:
      break;
  }
  Cascade();
}

void PicPair::SetIrq(int irq, bool level) {
  if (irq == kCascadeLine) irq = kBusIrq2;
  if (irq < 0 || irq >= kIrqCount) return;
  if (irq < kSlaveFirstIrq) {
    master_.SetInput(irq, level);
  } else {
    slave_.SetInput(irq - kSlaveFirstIrq, level);
    Cascade();
  }
}

int PicPair::Acknowledge() {
  int level = master_.Acknowledge();
  if (level < 0) return master_.VectorBase() + kSpuriousLevel;
  if (level != kCascadeLine || !master_.SlaveOn(level)) return master_.VectorBase() + level;
  int slaveLevel = slave_.Acknowledge();
  Cascade();
  return slave_.VectorBase() + (slaveLevel < 0 ? kSpuriousLevel : slaveLevel);
}

void PicPair::Cascade() { master_.SetInput(kCascadeLine, slave_.Output()); }

}  // namespace hw
