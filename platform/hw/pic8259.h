#pragma once
// The 8259A programmable interrupt controller, and the PC/AT's cascaded pair of them.
// Edge triggered only, as the PC/AT programs it (ICW1's level-triggered bit is not modelled);
// rotation, auto-EOI, special mask and poll mode are, as the part has them.

#include <cstdint>

namespace hw {

class Pic8259 {
 public:
  // Before any ICW: every register clear, every input low.
  void PowerOn();

  // dataPort: address line A0 (the odd port).
  uint8_t Read(bool dataPort);
  void Write(bool dataPort, uint8_t value);

  // An IR input. A rising edge sets its IRR bit.
  void SetInput(int line, bool level);
  // INT: a request unmasked and not blocked by one in service of equal or higher priority.
  bool Output() const;
  // INTA: the level served (its ISR bit set, its IRR bit cleared), or -1 with nothing to serve.
  int Acknowledge();

  uint8_t VectorBase() const { return vectorBase_; }
  // ICW3 on a master: a slave hangs on that input.
  bool SlaveOn(int line) const { return !single_ && (icw3_ & (1 << line)) != 0; }

 private:
  enum class Init { kReady, kIcw2, kIcw3, kIcw4 };

  int HighestPriority(uint8_t bits) const;
  int LevelOf(int priority) const { return (priority + highestLevel_) % kLines; }
  int PendingLevel() const;
  void Serve(int level);
  void Icw1(uint8_t value);
  void Ocw2(uint8_t value);
  void Ocw3(uint8_t value);

  static constexpr int kLines = 8;

  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0;
  uint8_t inputs_ = 0;  // the levels on IR0-7, for edge detection
  uint8_t vectorBase_ = 0;
  uint8_t icw3_ = 0;
  Init init_ = Init::kReady;
  bool icw4Needed_ = false;
  bool single_ = false;
  bool autoEoi_ = false;
  bool readIsr_ = false;
  bool poll_ = false;
  bool specialMask_ = false;
  int highestLevel_ = 0;  // rotation: the level of highest priority; IR0 under fixed priority
};

// The master at 0x20/0x21, the slave at 0xA0/0xA1 with its INT on the master's IR2.
class PicPair {
 public:
  PicPair();

  // Power-on followed by the programming a PC/AT BIOS leaves for DOS.
  void Reset();

  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // irq 0..15 as on the AT bus; the bus's IRQ 2 pin is wired to the slave's IR1 (IRQ 9).
  void SetIrq(int irq, bool level);
  // INT to the CPU.
  bool InterruptRequest() const { return master_.Output(); }
  // INTA: the vector of the request served; for a slave's, the master's IR2 and the slave's
  // line are both in service. With nothing to serve, the spurious vector of IR7.
  int Acknowledge();

 private:
  void Cascade();

  Pic8259 master_;
  Pic8259 slave_;
};

}  // namespace hw
