#include "platform/host/terminal_render.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bios/console.h"
#include "platform/bios/cp437.h"

namespace pc {

namespace {

constexpr int kAnsiBright = 8;
constexpr int kForegrounds8 = 8;
constexpr int kForegrounds16 = 16;
constexpr int kBackgrounds = 8;
// Light grey on black is the terminal's own pair 0; the other slots follow in order.
constexpr int kDefaultSlot = kLightGrey;

constexpr int kUtf8Max = 4;
struct Glyph {
  char32_t codePoint;
  uint8_t length;
  char bytes[kUtf8Max];
};
Glyph glyphs[256];
bool glyphsReady = false;

int ForegroundCount(TerminalColours mode) {
  return mode == TerminalColours::k16 ? kForegrounds16 : kForegrounds8;
}

int SlotToPair(int slot) {
  if (slot == kDefaultSlot) return 0;
  return slot < kDefaultSlot ? slot + 1 : slot;
}

int PairToSlot(int pair) {
  if (pair == 0) return kDefaultSlot;
  return pair <= kDefaultSlot ? pair - 1 : pair;
}

int AppendBytes(char* out, int length, const char* bytes, int count) {
  if (length + count > kRowTextMax) return length;
  std::memcpy(out + length, bytes, static_cast<size_t>(count));
  return length + count;
}

int AppendNumber(char* out, int length, int n) {
  char digits[4];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0 && count < 4);
  while (count > 0) length = AppendBytes(out, length, &digits[--count], 1);
  return length;
}

int AppendSgr(char* out, int length, uint8_t attribute) {
  constexpr int kSgrForeground = 30;
  constexpr int kSgrBackground = 40;
  length = AppendBytes(out, length, "\033[0;", 4);
  length = AppendNumber(out, length, kSgrForeground + AnsiColour(attribute & kColourBits));
  length = AppendBytes(out, length, ";", 1);
  length = AppendNumber(out, length,
                        kSgrBackground + AnsiColour((attribute >> kAttrBackgroundShift) & kColourBits));
  if (attribute & kAttrHighIntensity) length = AppendBytes(out, length, ";1", 2);
  if (attribute & kAttrBlink) length = AppendBytes(out, length, ";5", 2);
  return AppendBytes(out, length, "m", 1);
}

}  // namespace

TerminalColours ColoursFor(int colours, int colourPairs) {
  if (colours >= kForegrounds16 && colourPairs >= PairsNeeded(TerminalColours::k16))
    return TerminalColours::k16;
  if (colours >= kForegrounds8 && colourPairs >= PairsNeeded(TerminalColours::k8))
    return TerminalColours::k8;
  return TerminalColours::kNone;
}

int PairsNeeded(TerminalColours mode) {
  return mode == TerminalColours::kNone ? 1 : ForegroundCount(mode) * kBackgrounds;
}

int AnsiColour(uint8_t pcColour) {
  int ansi = kAnsiPcColour[pcColour & kColourBits];
  return (pcColour & kAttrHighIntensity) ? ansi + kAnsiBright : ansi;
}

CellLook LookFor(uint8_t attribute, TerminalColours mode) {
  CellLook look;
  int foreground = attribute & kAttrForeground;
  int background = (attribute >> kAttrBackgroundShift) & kColourBits;
  look.blink = (attribute & kAttrBlink) != 0;
  switch (mode) {
    case TerminalColours::k16:
      look.pair = SlotToPair(background * kForegrounds16 + foreground);
      break;
    case TerminalColours::k8:
      look.pair = SlotToPair(background * kForegrounds8 + (foreground & kColourBits));
      look.bold = (foreground & kAttrHighIntensity) != 0;
      break;
    case TerminalColours::kNone:
      look.bold = (foreground & kAttrHighIntensity) != 0;
      look.reverse = background != 0;
      break;
  }
  return look;
}

void PairColours(int pair, TerminalColours mode, int& foreground, int& background) {
  int count = ForegroundCount(mode);
  int slot = PairToSlot(pair);
  foreground = AnsiColour(static_cast<uint8_t>(slot % count));
  background = AnsiColour(static_cast<uint8_t>(slot / count));
}

bool ScreenLayout::Whole() const { return columns == kScreenColumns && topRows == kScreenRows; }

int ScreenLayout::ScreenRowAt(int terminalRow) const {
  if (terminalRow >= 1 && terminalRow <= topRows) return terminalRow;
  return terminalRow == bottomRowAt ? kScreenRows : 0;
}

int ScreenLayout::TerminalRowOf(int screenRow) const {
  if (screenRow >= 1 && screenRow <= topRows) return screenRow;
  return screenRow == kScreenRows ? bottomRowAt : 0;
}

ScreenLayout LayoutFor(int terminalColumns, int terminalRows) {
  ScreenLayout layout;
  layout.columns = terminalColumns < kScreenColumns ? (terminalColumns > 0 ? terminalColumns : 0) : kScreenColumns;
  if (terminalRows >= kScreenRows) {
    layout.topRows = kScreenRows;
    layout.bottomRowAt = kScreenRows;
  } else if (terminalRows > 0) {
    layout.topRows = terminalRows - 1;
    layout.bottomRowAt = terminalRows;
  }
  return layout;
}

void DescribeShortfall(char* out, size_t size, int terminalColumns, int terminalRows) {
  const ScreenLayout layout = LayoutFor(terminalColumns, terminalRows);
  // The first and last missing column or row of each kind; first > last when none is.
  const int columnsFrom = layout.columns + 1;
  const int rowsFrom = layout.topRows + 1;
  const int rowsTo = layout.bottomRowAt != 0 ? kScreenRows - 1 : kScreenRows;
  char columns[24] = "";
  char rows[24] = "";
  if (columnsFrom == kScreenColumns)
    std::snprintf(columns, sizeof columns, "col %d", columnsFrom);
  else if (columnsFrom < kScreenColumns)
    std::snprintf(columns, sizeof columns, "cols %d-%d", columnsFrom, kScreenColumns);
  if (rowsFrom == rowsTo)
    std::snprintf(rows, sizeof rows, "row %d", rowsFrom);
  else if (rowsFrom < rowsTo)
    std::snprintf(rows, sizeof rows, "rows %d-%d", rowsFrom, rowsTo);
  std::snprintf(out, size, "Vorlex: %dx%d terminal: %s%s%s not shown", terminalColumns, terminalRows, columns,
                (columns[0] != '\0' && rows[0] != '\0') ? ", " : "", rows);
}

void PrepareGlyphText() {
  if (glyphsReady) return;
  std::string text;
  for (int byte = 0; byte < 256; ++byte) {
    Glyph& glyph = glyphs[byte];
    glyph.codePoint = Cp437ToUnicode(static_cast<uint8_t>(byte));
    text.clear();
    AppendUtf8(text, glyph.codePoint);
    glyph.length = static_cast<uint8_t>(text.size() < kUtf8Max ? text.size() : kUtf8Max);
    std::memcpy(glyph.bytes, text.data(), glyph.length);
  }
  glyphsReady = true;
}

int RowText(int row, bool colour, char* out) {
  PrepareGlyphText();
  int last = kScreenColumns;
  while (last > 0 && glyphs[ScreenCell(row, last).character].codePoint == U' ') --last;
  int length = 0;
  for (int column = 1; column <= last; ++column) {
    Cell cell = ScreenCell(row, column);
    if (colour && (column == 1 || cell.attribute != ScreenCell(row, column - 1).attribute))
      length = AppendSgr(out, length, cell.attribute);
    const Glyph& glyph = glyphs[cell.character];
    length = AppendBytes(out, length, glyph.bytes, glyph.length);
  }
  if (colour && last > 0) length = AppendBytes(out, length, "\033[0m", 4);
  return length;
}

}  // namespace pc
