#pragma once
// The 8259A's ports on the PC/AT, its command words, and the programming a PC/AT BIOS leaves.

#include <cstdint>

namespace hw {

constexpr uint16_t kPicMasterCommand = 0x20;
constexpr uint16_t kPicMasterData = 0x21;
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveData = 0xA1;

// ICW1, written to the command port.
constexpr uint8_t kIcw1Icw4Needed = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kIcw1Interval4 = 0x04;
constexpr uint8_t kIcw1LevelTriggered = 0x08;
constexpr uint8_t kIcw1Select = 0x10;

// ICW2: the vector of IR0; the part fills in bits 2-0 with the level.
constexpr uint8_t kIcw2VectorMask = 0xF8;

// ICW4.
constexpr uint8_t kIcw4Mode8086 = 0x01;
constexpr uint8_t kIcw4AutoEoi = 0x02;
constexpr uint8_t kIcw4BufferedMaster = 0x04;
constexpr uint8_t kIcw4Buffered = 0x08;
constexpr uint8_t kIcw4SpecialFullyNested = 0x10;

// OCW2, written to the command port: a command in bits 7-5, a level in bits 2-0.
constexpr uint8_t kOcw2LevelMask = 0x07;
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2RotateInAutoEoiClear = 0x00;
constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr uint8_t kOcw2NoOperation = 0x40;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kOcw2RotateInAutoEoiSet = 0x80;
constexpr uint8_t kOcw2RotateOnNonSpecificEoi = 0xA0;
constexpr uint8_t kOcw2SetPriority = 0xC0;
constexpr uint8_t kOcw2RotateOnSpecificEoi = 0xE0;
constexpr uint8_t kPicEoi = kOcw2NonSpecificEoi;
constexpr uint8_t kPicSpecificEoi = kOcw2SpecificEoi;  // | level

// OCW3, written to the command port.
constexpr uint8_t kOcw3ReadIsrSelect = 0x01;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3Poll = 0x04;
constexpr uint8_t kOcw3Select = 0x08;
constexpr uint8_t kOcw3SpecialMask = 0x20;
constexpr uint8_t kOcw3SpecialMaskChange = 0x40;
constexpr uint8_t kOcw3ReadIrr = kOcw3Select | kOcw3ReadRegister;                       // 0x0A
constexpr uint8_t kOcw3ReadIsr = kOcw3Select | kOcw3ReadRegister | kOcw3ReadIsrSelect;  // 0x0B

// The byte a read answers in poll mode: a request flag and the level.
constexpr uint8_t kPollRequest = 0x80;

constexpr int kSpuriousLevel = 7;  // what INTA answers with nothing left to serve
constexpr int kCascadeLine = 2;    // the master input the slave's INT drives on the AT

// As a PC/AT BIOS programs the pair: edge triggered, cascaded, 8086 mode, IRQ0-7 at vectors
// 0x08-0x0F and IRQ8-15 at 0x70-0x77.
constexpr uint8_t kAtIcw1 = kIcw1Select | kIcw1Icw4Needed;  // 0x11
constexpr uint8_t kAtMasterVectors = 0x08;
constexpr uint8_t kAtSlaveVectors = 0x70;
constexpr uint8_t kAtMasterIcw3 = 1 << kCascadeLine;  // 0x04: a slave on IR2
constexpr uint8_t kAtSlaveIcw3 = kCascadeLine;        // 0x02: the slave's cascade identity
constexpr uint8_t kAtIcw4 = kIcw4Mode8086;            // 0x01
// The masks DOS starts with: each BIOS unmasks the lines whose handlers it installs, as
// SeaBIOS's enable_hwirq does. On the master timer, keyboard, cascade and floppy (IRQ 0, 1, 2,
// 6) are open; on the slave the real-time clock, the coprocessor and the hard disk (IRQ 8, 13,
// 14). The COM lines, IRQ 3 and 4, stay masked until a driver opens them.
constexpr uint8_t kAtMasterMask = 0xB8;
constexpr uint8_t kAtSlaveMask = 0x9E;

}  // namespace hw
