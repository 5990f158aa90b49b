#include "platform/host/terminal_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/bios/console.h"
#include "tests/support/scripted_machine.h"

namespace {

using pc::TerminalColours;

struct ModeCase {
  int colours;
  int pairs;
  TerminalColours expected;
};

const ModeCase kModeCases[] = {
    {256, 65536, TerminalColours::k16}, {16, 128, TerminalColours::k16},
    {16, 127, TerminalColours::k8},     {256, 64, TerminalColours::k8},
    {8, 64, TerminalColours::k8},       {8, 63, TerminalColours::kNone},
    {0, 0, TerminalColours::kNone},     {2, 2, TerminalColours::kNone},
};

TEST(TerminalColours, ChosenFromWhatTheTerminalOffers) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours, " + std::to_string(c.pairs) + " pairs");
    EXPECT_EQ(pc::ColoursFor(c.colours, c.pairs), c.expected);
  }
}

struct AnsiCase {
  uint8_t pc;
  int ansi;
};

// PC order: black blue green cyan red magenta brown light grey; ANSI: black red green
// yellow blue magenta cyan white.
const AnsiCase kAnsiCases[] = {
    {0, 0},  {1, 4},  {2, 2},  {3, 6},  {4, 1},  {5, 5},  {6, 3},  {7, 7},
    {8, 8},  {9, 12}, {10, 10}, {11, 14}, {12, 9}, {13, 13}, {14, 11}, {15, 15},
};

TEST(TerminalColours, PcColoursInAnsiOrder) {
  for (const AnsiCase& c : kAnsiCases) {
    SCOPED_TRACE(static_cast<int>(c.pc));
    EXPECT_EQ(pc::AnsiColour(c.pc), c.ansi);
  }
}

struct LookCase {
  uint8_t attribute;
  TerminalColours mode;
  int foreground;  // ANSI colours of the pair the look uses
  int background;
  bool bold;
  bool blink;
  bool reverse;
};

const LookCase kLookCases[] = {
    {0x07, TerminalColours::k16, 7, 0, false, false, false},
    {0x0F, TerminalColours::k16, 15, 0, false, false, false},
    {0x1E, TerminalColours::k16, 11, 4, false, false, false},
    {0x8C, TerminalColours::k16, 9, 0, false, true, false},
    {0x70, TerminalColours::k16, 0, 7, false, false, false},
    {0x07, TerminalColours::k8, 7, 0, false, false, false},
    {0x0F, TerminalColours::k8, 7, 0, true, false, false},
    {0x1E, TerminalColours::k8, 3, 4, true, false, false},
    {0x9E, TerminalColours::k8, 3, 4, true, true, false},
    {0x42, TerminalColours::k8, 2, 1, false, false, false},
    {0x07, TerminalColours::kNone, 7, 0, false, false, false},
    {0x0E, TerminalColours::kNone, 7, 0, true, false, false},
    {0x17, TerminalColours::kNone, 7, 0, false, false, true},
    {0x87, TerminalColours::kNone, 7, 0, false, true, false},
};

TEST(CellLook, ColoursAndAttributesOfACell) {
  for (const LookCase& c : kLookCases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " in mode " + std::to_string(static_cast<int>(c.mode)));
    pc::CellLook look = pc::LookFor(c.attribute, c.mode);
    EXPECT_EQ(look.bold, c.bold);
    EXPECT_EQ(look.blink, c.blink);
    EXPECT_EQ(look.reverse, c.reverse);
    if (c.mode == TerminalColours::kNone) {
      EXPECT_EQ(look.pair, 0);
      continue;
    }
    int foreground = -1;
    int background = -1;
    pc::PairColours(look.pair, c.mode, foreground, background);
    EXPECT_EQ(foreground, c.foreground);
    EXPECT_EQ(background, c.background);
  }
}

// Pair 0 is the terminal's default pair and cannot be set up; it must be light grey on black.
TEST(CellLook, EveryColourCombinationHasAPairOfItsOwnInRange) {
  for (TerminalColours mode : {TerminalColours::k8, TerminalColours::k16}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::set<std::pair<int, bool>> seen;
    for (int attribute = 0; attribute < 0x80; ++attribute) {
      pc::CellLook look = pc::LookFor(static_cast<uint8_t>(attribute), mode);
      ASSERT_GE(look.pair, 0);
      ASSERT_LT(look.pair, pc::PairsNeeded(mode));
      EXPECT_TRUE(seen.insert({look.pair, look.bold}).second) << "attribute " << attribute;
      int foreground = -1;
      int background = -1;
      pc::PairColours(look.pair, mode, foreground, background);
      int expectedForeground = pc::AnsiColour(static_cast<uint8_t>(attribute & 0x0F));
      if (mode == TerminalColours::k8) expectedForeground &= 7;
      EXPECT_EQ(foreground, expectedForeground) << "attribute " << attribute;
      EXPECT_EQ(background, pc::AnsiColour(static_cast<uint8_t>((attribute >> 4) & 7)));
    }
    EXPECT_EQ(pc::LookFor(pc::kLightGrey, mode).pair, 0);
  }
}

// Which screen row each terminal row shows, top to bottom (0: none), and the note of what a
// terminal of that size leaves out.
struct LayoutCase {
  int columns;
  int rows;
  std::vector<int> screenRows;
  const char* shortfall;  // nullptr: it shows the whole screen
};

std::vector<int> Rows(int first, int last, std::vector<int> after = {}) {
  std::vector<int> rows;
  for (int row = first; row <= last; ++row) rows.push_back(row);
  rows.insert(rows.end(), after.begin(), after.end());
  return rows;
}

const LayoutCase kLayoutCases[] = {
    {80, 25, Rows(1, 25), nullptr},
    {132, 40, Rows(1, 25, std::vector<int>(15, 0)), nullptr},
    {80, 20, Rows(1, 19, {25}), "Vorlex: 80x20 terminal: rows 20-24 not shown"},
    {80, 24, Rows(1, 23, {25}), "Vorlex: 80x24 terminal: row 24 not shown"},
    {60, 20, Rows(1, 19, {25}), "Vorlex: 60x20 terminal: cols 61-80, rows 20-24 not shown"},
    {79, 30, Rows(1, 25, std::vector<int>(5, 0)), "Vorlex: 79x30 terminal: col 80 not shown"},
    {40, 10, Rows(1, 9, {25}), "Vorlex: 40x10 terminal: cols 41-80, rows 10-24 not shown"},
    {80, 1, {25}, "Vorlex: 80x1 terminal: rows 1-24 not shown"},
};

TEST(ScreenLayout, ASmallerTerminalShowsTheTopLeftWithTheStatusRowAtItsBottom) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    const pc::ScreenLayout layout = pc::LayoutFor(c.columns, c.rows);
    EXPECT_EQ(layout.Whole(), c.shortfall == nullptr);
    EXPECT_EQ(layout.columns, c.columns < pc::kScreenColumns ? c.columns : pc::kScreenColumns);
    std::vector<int> shown;
    for (int row = 1; row <= c.rows; ++row) shown.push_back(layout.ScreenRowAt(row));
    EXPECT_EQ(shown, c.screenRows);
    // Each screen row shown stands on one terminal row, and the rest on none.
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      const int at = layout.TerminalRowOf(row);
      if (at == 0)
        EXPECT_EQ(std::count(shown.begin(), shown.end(), row), 0) << "screen row " << row;
      else
        EXPECT_EQ(shown[static_cast<size_t>(at - 1)], row) << "screen row " << row;
    }
    if (c.shortfall != nullptr) {
      char text[128];
      pc::DescribeShortfall(text, sizeof text, c.columns, c.rows);
      EXPECT_STREQ(text, c.shortfall);
    }
  }
}

class RowTextTest : public ::testing::Test {
 protected:
  std::string Row(int row, bool colour) {
    char text[pc::kRowTextMax];
    int length = pc::RowText(row, colour, text);
    return std::string(text, static_cast<size_t>(length));
  }
  void Put(int row, int column, std::string_view bytes, uint8_t attribute) {
    pc::SetTextAttr(attribute);
    pc::GotoXY(column, row);
    pc::CrtWrite(bytes);
  }
  test::ScriptedMachine machine;
};

struct GlyphCase {
  const char* bytes;
  const char* utf8;
};

const GlyphCase kGlyphCases[] = {
    {"\xDA\xC4\xBF", "\u250C\u2500\u2510"},
    {"\xB3 Vorlex \xB3", "\u2502 Vorlex \u2502"},
    {"\x01\x02\x03\x7F", "\u263A\u263B\u2665\u2302"},
    {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
    {"caf\x82 \xE0\xE1", "caf\u00E9 \u03B1\u00DF"},
    {"\xFE UART", "\u25A0 UART"},
};

TEST_F(RowTextTest, GlyphsOfTheCharacterSetInUtf8) {
  for (const GlyphCase& c : kGlyphCases) {
    SCOPED_TRACE(c.utf8);
    pc::ResetScreen();
    Put(3, 1, c.bytes, pc::kLightGrey);
    EXPECT_EQ(Row(3, false), c.utf8);
  }
}

TEST_F(RowTextTest, TrailingBlanksGoButInnerAndLeadingOnesStay) {
  Put(1, 5, "A  B", pc::kLightGrey);
  Put(2, 80, "Z", pc::kLightGrey);
  EXPECT_EQ(Row(1, false), "    A  B");
  EXPECT_EQ(Row(2, false), std::string(79, ' ') + "Z");
  EXPECT_EQ(Row(4, false), "");
  // A blank with a coloured background is still a blank at the end of a row.
  Put(5, 1, "ok   ", 0x17);
  EXPECT_EQ(Row(5, false), "ok");
}

TEST_F(RowTextTest, ColourSequencesAtEachChangeAndAResetAtTheEnd) {
  Put(1, 1, "ab", 0x1E);
  Put(1, 3, "c", 0x8C);
  Put(1, 4, "d", pc::kLightGrey);
  EXPECT_EQ(Row(1, true),
            "\033[0;33;44;1mab\033[0;31;40;1;5mc\033[0;37;40md\033[0m");
  EXPECT_EQ(Row(2, true), "");
}

TEST_F(RowTextTest, AFullRowOfTheWidestCellsFits) {
  for (int column = 1; column <= pc::kScreenColumns; ++column)
    Put(1, column, "\xDB", static_cast<uint8_t>(column % 2 == 0 ? 0xFF : 0x8F));
  std::string text = Row(1, true);
  EXPECT_LT(text.size(), static_cast<size_t>(pc::kRowTextMax));
  EXPECT_EQ(text.substr(text.size() - 4), "\033[0m");
  size_t glyphs = 0;
  for (size_t at = text.find("\u2588"); at != std::string::npos; at = text.find("\u2588", at + 1))
    ++glyphs;
  EXPECT_EQ(glyphs, static_cast<size_t>(pc::kScreenColumns));
}

}  // namespace
