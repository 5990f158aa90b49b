#pragma once
// The PC text console: 80 x 25 cells of character and attribute, a text window, a cursor,
// the text attribute, and DOS display output through an ANSI console driver.
//
// Window coordinates are 1-based and relative to the window, as the door's console library
// gives them; Window(1, 1, 80, 25) is the whole screen.

#include <cstdint>
#include <string_view>

namespace pc {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Text attribute: foreground in bits 0-3, background in bits 4-6, blink in bit 7.
constexpr uint8_t kAttrForeground = 0x0F;  // colour and intensity
constexpr uint8_t kAttrBackground = 0x70;
constexpr int kAttrBackgroundShift = 4;
constexpr uint8_t kAttrHighIntensity = 0x08;
constexpr uint8_t kAttrBlink = 0x80;
// The three colour bits of either half, the background's once shifted down.
constexpr uint8_t kColourBits = 0x07;

// The PC's colours; 8 to 15 are 0 to 7 in high intensity.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kBlue = 1;
constexpr uint8_t kGreen = 2;
constexpr uint8_t kCyan = 3;
constexpr uint8_t kRed = 4;
constexpr uint8_t kMagenta = 5;
constexpr uint8_t kBrown = 6;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kDarkGrey = 8;
constexpr uint8_t kLightBlue = 9;
constexpr uint8_t kLightGreen = 10;
constexpr uint8_t kLightCyan = 11;
constexpr uint8_t kLightRed = 12;
constexpr uint8_t kLightMagenta = 13;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;

// ANSI numbers its colours black red green yellow blue magenta cyan white; the PC's
// attribute bits give black blue green cyan red magenta brown light grey. The two orders
// differ by swapping blue with red and cyan with brown, so the one table maps an ANSI
// colour to the PC's and a PC colour to ANSI's.
constexpr int kAnsiColours = 8;
constexpr uint8_t kAnsiPcColour[kAnsiColours] = {kBlack, kRed,     kGreen, kBrown,
                                                 kBlue,  kMagenta, kCyan,  kLightGrey};
static_assert([] {
  for (int i = 0; i < kAnsiColours; ++i)
    if (kAnsiPcColour[kAnsiPcColour[i]] != i) return false;
  return true;
}());

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = kLightGrey;
};

// Sets the window (screen columns and rows, 1-based, inclusive) and puts the cursor at its
// top-left corner. A rectangle off the screen or upside down is ignored.
void Window(int left, int top, int right, int bottom);
// Fills the window with blanks in the current attribute; the cursor goes to its top-left.
void ClrScr();
// The cursor relative to the window; DOS output may have moved it outside.
int WhereX();
int WhereY();
// Moves the cursor within the window; a position outside it is ignored.
void GotoXY(int column, int row);
// Writes text at the cursor within the window, wrapping and scrolling inside it.
void CrtWrite(std::string_view text);
// The window-aware line end: column 1 of the next row, scrolling only the window when the
// cursor is on its last row (the new row takes the current attribute).
void CrtLineEnd();

uint8_t TextAttr();
void SetTextAttr(uint8_t attribute);
// Foreground 0-15, plus kAttrBlink for blinking; the background stays.
void TextColor(uint8_t colour);
// Background 0-7; foreground and blink stay.
void TextBackground(uint8_t colour);
void HighVideo();
void LowVideo();
// Back to the attribute the screen had when the program started.
void NormVideo();

// Whether Ctrl-Break may stop the program; the door switches it off.
void SetCheckBreak(bool enabled);
bool CheckBreak();

// DOS function 02h: one character at the cursor through the ANSI console driver. CR, LF,
// BS, BEL and TAB act as on a PC console; ANSI escape sequences set colours, move the
// cursor and erase; the whole screen scrolls only past its last row.
void DosDisplayChar(char c);

// The graphics library's adapter detection: driver and mode codes, kGraphNotDetected for
// no adapter.
constexpr int kGraphNotDetected = -2;
void DetectGraph(int& driver, int& mode);

// The screen as it stands, for renderers, dumps and tests. These do not serve the machine:
// the machine itself calls them while it serves.
Cell ScreenCell(int row, int column);  // 1-based screen coordinates
int CursorScreenRow();
int CursorScreenColumn();
// Rows (bit 0 is row 1) written since the last call, for renderers that redraw only what
// changed; the cursor's moves are not counted.
uint32_t TakeDirtyRows();
// Puts the screen back to its power-on state: blank, light grey, full window, cursor home.
void ResetScreen();

}  // namespace pc
