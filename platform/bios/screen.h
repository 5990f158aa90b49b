#pragma once
// The text screen's state and the primitives the console calls and the ANSI driver share:
// the cells, the cursor, the window, the attribute, the rows written since the last look.

#include <cstdint>

#include "platform/bios/console.h"

namespace pc::crt {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kStartAttribute = kLightGrey;
constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;
constexpr int kMaxParameters = 16;

struct Position {
  int row = 0;  // 0-based screen coordinates
  int column = 0;
};

struct Rect {
  int left = 0;  // 0-based, inclusive
  int top = 0;
  int right = kScreenColumns - 1;
  int bottom = kScreenRows - 1;
};

enum class AnsiState : uint8_t { kText, kEscape, kSequence };

struct AnsiDriver {
  AnsiState state = AnsiState::kText;
  int parameters[kMaxParameters] = {};
  int parameterCount = 0;
  int current = 0;
  bool anyParameter = false;
  bool ignored = false;  // private marker or intermediate byte: a sequence we do not run
  int length = 0;
  bool reversed = false;
  Position saved;
};

struct Screen {
  Cell cells[kScreenRows][kScreenColumns];
  Position cursor;
  Rect window;
  uint8_t attribute = kStartAttribute;
  uint8_t startAttribute = kStartAttribute;
  uint32_t dirtyRows = kAllRows;
  bool checkBreak = true;
  AnsiDriver ansi;
};

extern Screen screen;

int Clamp(int value, int low, int high);
void MarkRows(int top, int bottom);
void Fill(const Rect& area, uint8_t attribute);
// Blanks the cells from one position to another, both included, in reading order.
void FillSpan(Position from, Position to, uint8_t attribute);
void ScrollUp(const Rect& area, uint8_t attribute);
void PutCell(uint8_t character);

// The text window.
void ConfineCursorToWindow();
void WindowNextRow();
void WindowWrite(uint8_t c);

// DOS display output: the whole screen, ignoring the window.
void ScreenWrite(uint8_t c);

}  // namespace pc::crt
