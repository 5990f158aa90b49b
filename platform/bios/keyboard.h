#pragma once
// The BIOS keyboard as a door reads it: an ordinary key reads as its character code; an
// extended key reads as 0 and then, at the next read, as its scan code. Ctrl-C and
// Ctrl-Break read as 3.

#include <cstdint>

namespace pc {

// Scan codes of the extended keys the terminal can produce.
constexpr uint8_t kScanF1 = 0x3B;   // F1..F10 are 0x3B..0x44
constexpr uint8_t kScanF10 = 0x44;
constexpr uint8_t kScanShiftF1 = 0x54;  // Shift-F1..Shift-F10 are 0x54..0x5D
constexpr uint8_t kScanShiftF9 = 0x5C;
constexpr uint8_t kScanShiftF10 = 0x5D;
constexpr uint8_t kScanHome = 0x47;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanPgUp = 0x49;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanEnd = 0x4F;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanPgDn = 0x51;
constexpr uint8_t kScanIns = 0x52;
constexpr uint8_t kScanDel = 0x53;

// A key (or the scan code of an extended key read before) is waiting.
bool KeyPressed();
// Takes the next key; waits when none is there.
char ReadKey();
// Forgets a scan code left pending, as at power-on.
void ResetKeyboard();

}  // namespace pc
