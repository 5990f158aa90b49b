#include "platform/bios/console.h"

#include "platform/bios/ansi.h"
#include "platform/bios/screen.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

// The console calls are the outside of the text screen whose state and primitives crt holds.
using namespace crt;

namespace {

constexpr uint8_t kHighestForeground = 15;

// The graphics library's adapter codes.
constexpr int kDriverVga = 9;
constexpr int kModeVgaHigh = 2;

}  // namespace

void Window(int left, int top, int right, int bottom) {
  Serve();
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  screen.window = Rect{left - 1, top - 1, right - 1, bottom - 1};
  screen.cursor = Position{top - 1, left - 1};
}

void ClrScr() {
  Serve();
  Fill(screen.window, screen.attribute);
  screen.cursor = Position{screen.window.top, screen.window.left};
}

int WhereX() {
  Serve();
  return screen.cursor.column - screen.window.left + 1;
}

int WhereY() {
  Serve();
  return screen.cursor.row - screen.window.top + 1;
}

void GotoXY(int column, int row) {
  Serve();
  const Rect& w = screen.window;
  if (column < 1 || row < 1 || column > w.right - w.left + 1 || row > w.bottom - w.top + 1) return;
  screen.cursor = Position{w.top + row - 1, w.left + column - 1};
}

void CrtWrite(std::string_view text) {
  Serve();
  ConfineCursorToWindow();
  for (char c : text) WindowWrite(static_cast<uint8_t>(c));
}

void CrtLineEnd() {
  Serve();
  ConfineCursorToWindow();
  screen.cursor.column = screen.window.left;
  WindowNextRow();
}

uint8_t TextAttr() {
  Serve();
  return screen.attribute;
}

void SetTextAttr(uint8_t attribute) {
  Serve();
  screen.attribute = attribute;
  screen.ansi.reversed = false;
}

void TextColor(uint8_t colour) {
  Serve();
  uint8_t blink = colour > kHighestForeground ? kAttrBlink : 0;
  screen.attribute =
      static_cast<uint8_t>((screen.attribute & kAttrBackground) | (colour & kAttrForeground) | blink);
}

void TextBackground(uint8_t colour) {
  Serve();
  screen.attribute = static_cast<uint8_t>((screen.attribute & ~kAttrBackground) |
                                          ((colour & kColourBits) << kAttrBackgroundShift));
}

void HighVideo() {
  Serve();
  screen.attribute |= kAttrHighIntensity;
}

void LowVideo() {
  Serve();
  screen.attribute &= static_cast<uint8_t>(~kAttrHighIntensity);
}

void NormVideo() {
  Serve();
  screen.attribute = screen.startAttribute;
  screen.ansi.reversed = false;
}

void SetCheckBreak(bool enabled) {
  Serve();
  screen.checkBreak = enabled;
}

bool CheckBreak() {
  Serve();
  return screen.checkBreak;
}

void DosDisplayChar(char c) {
  Serve();
  AnsiFeed(static_cast<uint8_t>(c));
}

void DetectGraph(int& driver, int& mode) {
  Serve();
  if (TheMachine().ColourDisplay()) {
    driver = kDriverVga;
    mode = kModeVgaHigh;
  } else {
    driver = kGraphNotDetected;
    mode = kGraphNotDetected;
  }
}

Cell ScreenCell(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return Cell{};
  return screen.cells[row - 1][column - 1];
}

int CursorScreenRow() { return screen.cursor.row + 1; }

int CursorScreenColumn() { return screen.cursor.column + 1; }

uint32_t TakeDirtyRows() {
  uint32_t rows = screen.dirtyRows;
  screen.dirtyRows = 0;
  return rows;
}

void ResetScreen() { screen = Screen{}; }

}  // namespace pc
