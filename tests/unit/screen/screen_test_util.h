#pragma once
// Helpers for the screen tests: bytes into the DOS display service, cells and cursor out.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/console.h"

namespace screentest {

// One expected cell, in 1-based screen coordinates.
struct CellAt {
  int row;
  int column;
  char character;
  uint8_t attribute;
};

inline void Display(std::string_view bytes) {
  for (char c : bytes) pc::DosDisplayChar(c);
}

// Writes one distinct letter at the start of every screen row (A on row 1, B on row 2, ...)
// in the attribute given, then puts the cursor home and the attribute back to light grey.
inline void LabelRows(uint8_t attribute) {
  pc::SetTextAttr(attribute);
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    Display("\x1b[" + std::to_string(row) + "H");
    pc::DosDisplayChar(static_cast<char>('A' + row - 1));
  }
  Display("\x1b[H");
  pc::SetTextAttr(pc::kLightGrey);
}

inline std::string CellText(int row, int column) {
  pc::Cell cell = pc::ScreenCell(row, column);
  char text[64];
  std::snprintf(text, sizeof text, "(%d,%d)='%c' attr 0x%02X", row, column, cell.character,
                cell.attribute);
  return text;
}

inline std::string Expected(const CellAt& want) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d,%d)='%c' attr 0x%02X", want.row, want.column,
                want.character, want.attribute);
  return text;
}

}  // namespace screentest
