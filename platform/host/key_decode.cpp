#include "platform/host/key_decode.h"

#include <curses.h>

#include "platform/bios/cp437.h"
#include "platform/bios/keyboard.h"

namespace pc {

namespace {

constexpr uint8_t kCharEnter = 13;
constexpr uint8_t kCharBackspace = 8;
constexpr uint8_t kCharTab = 9;
constexpr uint8_t kCharEsc = 27;
constexpr uint8_t kCharDel = 0x7F;  // what most terminals send for Backspace
constexpr uint8_t kScanEsc = 0x01;
constexpr uint8_t kScanCtrl2 = 0x03;  // Ctrl-@ gives character 0 with this scan code
constexpr uint8_t kScanBackspace = 0x0E;
constexpr uint8_t kScanTab = 0x0F;
constexpr uint8_t kScanEnter = 0x1C;
constexpr uint32_t kFirstNonAscii = 0x80;

// Terminals number Shift-F1..Shift-F10 as function keys 13..22.
constexpr int kShiftedFunctionKeyOffset = 12;
constexpr int kFunctionKeys = 10;

constexpr uint16_t Key(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}

constexpr uint16_t Extended(uint8_t scan) { return Key(scan, 0); }

struct KeyCodeEntry {
  int code;
  uint16_t key;
};

constexpr KeyCodeEntry kKeyCodes[] = {
    {KEY_UP, Extended(kScanUp)},       {KEY_DOWN, Extended(kScanDown)},
    {KEY_LEFT, Extended(kScanLeft)},   {KEY_RIGHT, Extended(kScanRight)},
    {KEY_HOME, Extended(kScanHome)},   {KEY_END, Extended(kScanEnd)},
    {KEY_PPAGE, Extended(kScanPgUp)},  {KEY_NPAGE, Extended(kScanPgDn)},
    {KEY_IC, Extended(kScanIns)},      {KEY_DC, Extended(kScanDel)},
    // The keypad's corners, where the terminal reports them apart.
    {KEY_A1, Extended(kScanHome)},     {KEY_A3, Extended(kScanPgUp)},
    {KEY_C1, Extended(kScanEnd)},      {KEY_C3, Extended(kScanPgDn)},
    {KEY_BACKSPACE, Key(kScanBackspace, kCharBackspace)},
    {KEY_ENTER, Key(kScanEnter, kCharEnter)},
};

uint16_t KeyForCode(int code) {
  for (int n = 1; n <= kFunctionKeys; ++n) {
    if (code == KEY_F(n)) return Extended(static_cast<uint8_t>(kScanF1 + n - 1));
    if (code == KEY_F(n + kShiftedFunctionKeyOffset))
      return Extended(static_cast<uint8_t>(kScanShiftF1 + n - 1));
  }
  for (const KeyCodeEntry& entry : kKeyCodes)
    if (entry.code == code) return entry.key;
  return 0;
}

uint16_t KeyForCharacter(uint32_t codePoint) {
  if (codePoint >= kFirstNonAscii) {
    uint8_t byte = 0;
    if (!UnicodeToCp437(static_cast<char32_t>(codePoint), byte) || byte == 0) return 0;
    return Key(0, byte);
  }
  switch (codePoint) {
    case 0:
      return Extended(kScanCtrl2);
    case kCharEnter:
      return Key(kScanEnter, kCharEnter);
    case kCharEsc:
      return Key(kScanEsc, kCharEsc);
    case kCharBackspace:
    case kCharDel:
      return Key(kScanBackspace, kCharBackspace);
    case kCharTab:
      return Key(kScanTab, kCharTab);
    default:
      return Key(0, static_cast<uint8_t>(codePoint));
  }
}

}  // namespace

uint16_t BiosKeyFor(bool isKeyCode, uint32_t value) {
  return isKeyCode ? KeyForCode(static_cast<int>(value)) : KeyForCharacter(value);
}

}  // namespace pc
