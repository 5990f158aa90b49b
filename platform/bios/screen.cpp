#include "platform/bios/screen.h"

namespace pc::crt {

namespace {

constexpr int kTabWidth = 8;

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;

}  // namespace

constinit Screen screen;

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

void MarkRows(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) screen.dirtyRows |= 1u << row;
}

void Fill(const Rect& area, uint8_t attribute) {
  for (int row = area.top; row <= area.bottom; ++row)
    for (int column = area.left; column <= area.right; ++column)
      screen.cells[row][column] = Cell{kBlank, attribute};
  MarkRows(area.top, area.bottom);
}

void FillSpan(Position from, Position to, uint8_t attribute) {
  int first = from.row * kScreenColumns + from.column;
  int last = to.row * kScreenColumns + to.column;
  for (int index = first; index <= last; ++index)
    screen.cells[index / kScreenColumns][index % kScreenColumns] = Cell{kBlank, attribute};
  MarkRows(from.row, to.row);
}

void ScrollUp(const Rect& area, uint8_t attribute) {
  for (int row = area.top; row < area.bottom; ++row)
    for (int column = area.left; column <= area.right; ++column)
      screen.cells[row][column] = screen.cells[row + 1][column];
  Fill(Rect{area.left, area.bottom, area.right, area.bottom}, attribute);
  MarkRows(area.top, area.bottom);
}

void PutCell(uint8_t character) {
  screen.cells[screen.cursor.row][screen.cursor.column] = Cell{character, screen.attribute};
  MarkRows(screen.cursor.row, screen.cursor.row);
}

void ConfineCursorToWindow() {
  const Rect& w = screen.window;
  screen.cursor.row = Clamp(screen.cursor.row, w.top, w.bottom);
  screen.cursor.column = Clamp(screen.cursor.column, w.left, w.right);
}

void WindowNextRow() {
  if (screen.cursor.row >= screen.window.bottom) {
    ScrollUp(screen.window, screen.attribute);
    screen.cursor.row = screen.window.bottom;
  } else {
    ++screen.cursor.row;
  }
}

void WindowWrite(uint8_t c) {
  switch (c) {
    case kCarriageReturn:
      screen.cursor.column = screen.window.left;
      break;
    case kLineFeed:
      WindowNextRow();
      break;
    case kBackspace:
      if (screen.cursor.column > screen.window.left) --screen.cursor.column;
      break;
    case kBell:
      break;
    default:
      PutCell(c);
      if (++screen.cursor.column > screen.window.right) {
        screen.cursor.column = screen.window.left;
        WindowNextRow();
      }
  }
}

static void ScreenLineFeed() {
  if (screen.cursor.row == kScreenRows - 1)
    ScrollUp(Rect{}, screen.attribute);
  else
    ++screen.cursor.row;
}

static void ScreenPutGlyph(uint8_t c) {
  PutCell(c);
  if (++screen.cursor.column == kScreenColumns) {
    screen.cursor.column = 0;
    ScreenLineFeed();
  }
}

void ScreenWrite(uint8_t c) {
  switch (c) {
    case kCarriageReturn:
      screen.cursor.column = 0;
      break;
    case kLineFeed:
      ScreenLineFeed();
      break;
    case kBackspace:
      if (screen.cursor.column > 0) --screen.cursor.column;
      break;
    case kBell:
      break;
    case kTab:
      // DOS expands a tab into blanks up to the next stop; a wrap ends it at column 1.
      do {
        ScreenPutGlyph(kBlank);
      } while (screen.cursor.column % kTabWidth != 0);
      break;
    default:
      ScreenPutGlyph(c);
  }
}

}  // namespace pc::crt
