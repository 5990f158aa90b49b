#pragma once
// How a PC text cell looks on the sysop's terminal, and the screen's rows as UTF-8 text for
// the dump file and for the last screen printed when the door ends.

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

// A row with a colour sequence before every cell at most.
constexpr int kRowTextMax = 2048;

// The UTF-8 form of every CP437 byte, built once before the first row is written.
void PrepareGlyphText();

// Screen row (1-based) as UTF-8 in out (kRowTextMax bytes), trailing blanks removed; with
// colour, an SGR sequence before each change of attribute and a reset after the last cell.
// Returns the number of bytes written.
int RowText(int row, bool colour, char* out);

}  // namespace pc
