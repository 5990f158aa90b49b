#pragma once
// How a PC text cell looks on the sysop's terminal, and the screen's rows as UTF-8 text for
// the dump file and for the last screen printed when the door ends.

#include <cstddef>
#include <cstdint>

namespace pc {

// What the sysop's terminal can show: 16 colours (bright foregrounds as colours 8-15),
// 8 colours (bright foregrounds as bold), or none.
enum class TerminalColours { kNone, k8, k16 };

TerminalColours ColoursFor(int colours, int colourPairs);
// Colour pairs a mode uses, pair 0 (light grey on black, the terminal's default pair) included.
int PairsNeeded(TerminalColours mode);

// ANSI colour index (black red green yellow blue magenta cyan white, +8 for bright) of a PC
// colour 0-15 (black blue green cyan red magenta brown light grey, +8 for high intensity).
int AnsiColour(uint8_t pcColour);

struct CellLook {
  int pair = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

CellLook LookFor(uint8_t attribute, TerminalColours mode);
// The ANSI foreground and background colours of a pair the mode uses, for setting it up.
void PairColours(int pair, TerminalColours mode, int& foreground, int& background);

// Where the 80 x 25 screen stands on a sysop's terminal of a given size. A terminal of at
// least 80 x 25 shows it whole at its top-left. A smaller one shows the screen's left columns
// and, on rows short of 25, its top rows with the bottom row (the status line) on the
// terminal's last row: the rows between are not shown.
struct ScreenLayout {
  int columns = 0;      // screen columns 1..columns are shown
  int topRows = 0;      // screen rows 1..topRows stand on terminal rows 1..topRows
  int bottomRowAt = 0;  // the terminal row of screen row 25

  bool Whole() const;
  // Both 1-based; 0 when the terminal row shows no screen row, or the screen row is not shown.
  int ScreenRowAt(int terminalRow) const;
  int TerminalRowOf(int screenRow) const;
};

ScreenLayout LayoutFor(int terminalColumns, int terminalRows);

// The sysop's note of what a terminal of that size leaves out, as "Vorlex: 60x20 terminal:
// cols 61-80, rows 20-24 not shown".
void DescribeShortfall(char* out, size_t size, int terminalColumns, int terminalRows);

// A row with a colour sequence before every cell at most.
constexpr int kRowTextMax = 2048;

// The UTF-8 form of every CP437 byte, built once before the first row is written.
void PrepareGlyphText();

// Screen row (1-based) as UTF-8 in out (kRowTextMax bytes), trailing blanks removed; with
// colour, an SGR sequence before each change of attribute and a reset after the last cell.
// Returns the number of bytes written.
int RowText(int row, bool colour, char* out);

}  // namespace pc
