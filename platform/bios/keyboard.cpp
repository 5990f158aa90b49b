#include "platform/bios/keyboard.h"

#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

constexpr uint16_t kCharacterMask = 0x00FF;
constexpr int kScanShift = 8;
constexpr uint8_t kExtendedCharacter = 0;
// Keys of the enhanced keyboard's second cursor block carry this character with their scan
// code; the same character with no scan code is the PC glyph typed on the numeric pad.
constexpr uint8_t kEnhancedExtendedCharacter = 0xE0;

bool scanPending = false;
uint8_t pendingScan = 0;

bool IsExtended(uint8_t character, uint8_t scan) {
  return character == kExtendedCharacter ||
         (character == kEnhancedExtendedCharacter && scan != 0);
}

}  // namespace

bool KeyPressed() {
  Machine& machine = TheMachine();
  Serve();
  if (scanPending || machine.KeyWaiting()) return true;
  machine.Idle();
  return false;
}

char ReadKey() {
  Machine& machine = TheMachine();
  Serve();
  if (scanPending) {
    scanPending = false;
    return static_cast<char>(pendingScan);
  }
  while (!machine.KeyWaiting()) {
    machine.Idle();
    Serve();
  }
  uint16_t key = machine.TakeKey();
  uint8_t character = static_cast<uint8_t>(key & kCharacterMask);
  uint8_t scan = static_cast<uint8_t>(key >> kScanShift);
  if (IsExtended(character, scan)) {
    scanPending = true;
    pendingScan = scan;
    return static_cast<char>(kExtendedCharacter);
  }
  return static_cast<char>(character);
}

void ResetKeyboard() {
  scanPending = false;
  pendingScan = 0;
}

}  // namespace pc
