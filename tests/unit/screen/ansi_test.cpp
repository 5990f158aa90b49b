// The ANSI console driver behind DOS display output: bytes in, cells and cursor out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios/console.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/screen/screen_test_util.h"

namespace {

using screentest::CellAt;
using screentest::Display;

constexpr uint8_t kGrey = 0x07;

struct AnsiCase {
  const char* name;
  std::string input;
  std::vector<CellAt> cells;
  int cursorRow;
  int cursorColumn;
  uint8_t attribute;  // the text attribute afterwards
};

// Attributes below are written as background nibble, foreground nibble, in PC colours:
// 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, +8 bright, 0x80 blink.
const AnsiCase kAnsiCases[] = {
    {"PlainText", "Hi", {{1, 1, 'H', kGrey}, {1, 2, 'i', kGrey}, {1, 3, ' ', kGrey}}, 1, 3, kGrey},

    // Colour sequences as the door sends them.
    {"DoorRedLine",
     "\x1b[31;40;1mTimed Out!\r\n\x1b[00;40m",
     {{1, 1, 'T', 0x0C}, {1, 10, '!', 0x0C}, {1, 11, ' ', kGrey}},
     2, 1, kGrey},
    {"DoorBlue", "\x1b[34;40;1mB", {{1, 1, 'B', 0x09}}, 1, 2, 0x09},
    {"DoorGreen", "\x1b[32;40;1mG", {{1, 1, 'G', 0x0A}}, 1, 2, 0x0A},
    {"DoorCyan", "\x1b[36;40;1mC", {{1, 1, 'C', 0x0B}}, 1, 2, 0x0B},
    {"DoorMagenta", "\x1b[35;40;1mM", {{1, 1, 'M', 0x0D}}, 1, 2, 0x0D},
    {"DoorYellow", "\x1b[33;40;1mY", {{1, 1, 'Y', 0x0E}}, 1, 2, 0x0E},
    {"DoorWhite", "\x1b[37;40;1mW", {{1, 1, 'W', 0x0F}}, 1, 2, 0x0F},
    {"ResetAfterColours", "\x1b[31;44;1;5mA\x1b[0mB", {{1, 1, 'A', 0x9C}, {1, 2, 'B', kGrey}}, 1, 3, kGrey},
    {"NoParametersResets", "\x1b[31mA\x1b[mB", {{1, 1, 'A', 0x04}, {1, 2, 'B', kGrey}}, 1, 3, kGrey},
    {"EmptyFirstParameterResets", "\x1b[31;44m\x1b[;5mA", {{1, 1, 'A', 0x87}}, 1, 2, 0x87},
    {"LeadingZeros", "\x1b[0031;0044mA", {{1, 1, 'A', 0x14}}, 1, 2, 0x14},
    {"IntensityAndBlinkOff",
     "\x1b[1;5;33mA\x1b[22mB\x1b[25mC",
     {{1, 1, 'A', 0x8E}, {1, 2, 'B', 0x86}, {1, 3, 'C', 0x06}},
     1, 4, 0x06},
    {"Reverse", "\x1b[34;47;7mA", {{1, 1, 'A', 0x17}}, 1, 2, 0x17},
    {"ReverseTwiceStaysReversed", "\x1b[34;47;7;7mA", {{1, 1, 'A', 0x17}}, 1, 2, 0x17},
    {"ReverseOff", "\x1b[34;47;7mA\x1b[27mB", {{1, 1, 'A', 0x17}, {1, 2, 'B', 0x71}}, 1, 3, 0x71},
    {"ColourWhileReversed", "\x1b[7;32mA\x1b[27mB", {{1, 1, 'A', 0x20}, {1, 2, 'B', 0x02}}, 1, 3, 0x02},
    {"ReverseOffWithoutReverse", "\x1b[34;47;27mA", {{1, 1, 'A', 0x71}}, 1, 2, 0x71},
    {"Concealed", "\x1b[31;44;8mA", {{1, 1, 'A', 0x11}}, 1, 2, 0x11},
    {"DefaultColours", "\x1b[31;44m\x1b[39mA\x1b[49mB", {{1, 1, 'A', 0x17}, {1, 2, 'B', kGrey}}, 1, 3, kGrey},
    {"UnknownRenditionsIgnored", "\x1b[31;4;62;100mA", {{1, 1, 'A', 0x04}}, 1, 2, 0x04},
    {"HugeParameterDoesNotWrap", "\x1b[4294967327mA", {{1, 1, 'A', kGrey}}, 1, 2, kGrey},
    {"HugeSecondParameter", "\x1b[31;99999999999999999999mA", {{1, 1, 'A', 0x04}}, 1, 2, 0x04},

    // Cursor position.
    {"Position", "\x1b[5;10HX", {{5, 10, 'X', kGrey}, {1, 1, ' ', kGrey}}, 5, 11, kGrey},
    {"PositionWithF", "\x1b[7;3fX", {{7, 3, 'X', kGrey}}, 7, 4, kGrey},
    {"PositionDefaultsHome", "abc\x1b[HX", {{1, 1, 'X', kGrey}, {1, 2, 'b', kGrey}}, 1, 2, kGrey},
    {"PositionRowOnly", "\x1b[4HX", {{4, 1, 'X', kGrey}}, 4, 2, kGrey},
    {"PositionColumnOnly", "\x1b[;7HX", {{1, 7, 'X', kGrey}}, 1, 8, kGrey},
    {"PositionZerosMeanOne", "\x1b[9;9H\x1b[0;0HX", {{1, 1, 'X', kGrey}}, 1, 2, kGrey},
    {"PositionClamped", "\x1b[30;90H", {}, 25, 80, kGrey},
    {"PositionClampedThenWrite",
     "\x1b[99;99HX",
     {{24, 80, 'X', kGrey}, {25, 80, ' ', kGrey}},
     25, 1, kGrey},

    // Relative moves.
    {"Up", "\x1b[10;10H\x1b[3AX", {{7, 10, 'X', kGrey}}, 7, 11, kGrey},
    {"UpClamped", "\x1b[2;2H\x1b[5AX", {{1, 2, 'X', kGrey}}, 1, 3, kGrey},
    {"UpDefaultAndZeroAreOne", "\x1b[10;10H\x1b[A\x1b[0AX", {{8, 10, 'X', kGrey}}, 8, 11, kGrey},
    {"Down", "\x1b[3;4H\x1b[2BX", {{5, 4, 'X', kGrey}}, 5, 5, kGrey},
    {"DownClamped", "\x1b[20;1H\x1b[9BX", {{25, 1, 'X', kGrey}}, 25, 2, kGrey},
    {"Right", "\x1b[1;70H\x1b[5CX", {{1, 75, 'X', kGrey}}, 1, 76, kGrey},
    {"RightClamped", "\x1b[1;75H\x1b[10C", {}, 1, 80, kGrey},
    {"LeftDefault", "\x1b[1;5H\x1b[DX", {{1, 4, 'X', kGrey}}, 1, 5, kGrey},
    {"LeftClamped", "\x1b[1;5H\x1b[20DX", {{1, 1, 'X', kGrey}}, 1, 2, kGrey},
    {"SaveAndRestore",
     "\x1b[3;4H\x1b[s\x1b[10;10HA\x1b[uB",
     {{10, 10, 'A', kGrey}, {3, 4, 'B', kGrey}},
     3, 5, kGrey},
    {"RestoreWithoutSaveGoesHome", "\x1b[10;10H\x1b[uB", {{1, 1, 'B', kGrey}}, 1, 2, kGrey},

    // Erase.
    {"EraseToLineEnd",
     "ABCDEF\x1b[1;3H\x1b[K",
     {{1, 2, 'B', kGrey}, {1, 3, ' ', kGrey}, {1, 6, ' ', kGrey}},
     1, 3, kGrey},
    {"EraseToLineStart",
     "ABCDEF\x1b[1;3H\x1b[1K",
     {{1, 1, ' ', kGrey}, {1, 3, ' ', kGrey}, {1, 4, 'D', kGrey}},
     1, 3, kGrey},
    {"EraseLine",
     "ABCDEF\r\nGH\x1b[1;3H\x1b[2K",
     {{1, 1, ' ', kGrey}, {1, 6, ' ', kGrey}, {2, 1, 'G', kGrey}},
     1, 3, kGrey},
    {"EraseLineTakesCurrentAttribute",
     "ABC\x1b[1;2H\x1b[44m\x1b[K",
     {{1, 1, 'A', kGrey}, {1, 2, ' ', 0x17}, {1, 80, ' ', 0x17}, {2, 1, ' ', kGrey}},
     1, 2, 0x17},
    {"EraseToScreenEnd",
     "AAA\r\nBBB\r\nCCC\x1b[2;2H\x1b[J",
     {{1, 3, 'A', kGrey}, {2, 1, 'B', kGrey}, {2, 2, ' ', kGrey}, {3, 1, ' ', kGrey}},
     2, 2, kGrey},
    {"EraseToScreenStart",
     "AAA\r\nBBB\r\nCCC\x1b[2;2H\x1b[1J",
     {{1, 1, ' ', kGrey}, {1, 3, ' ', kGrey}, {2, 2, ' ', kGrey}, {2, 3, 'B', kGrey}, {3, 1, 'C', kGrey}},
     2, 2, kGrey},
    {"EraseScreenHomes",
     "AAA\x1b[10;10HZ\x1b[44m\x1b[2J",
     {{1, 1, ' ', 0x17}, {10, 10, ' ', 0x17}, {25, 80, ' ', 0x17}},
     1, 1, 0x17},
    {"EraseUnknownModeIgnored", "AB\x1b[1;1H\x1b[5J", {{1, 1, 'A', kGrey}, {1, 2, 'B', kGrey}}, 1, 1, kGrey},

    // Garbage and truncated sequences.
    {"EscapeWithoutBracket", "\x1bxY", {{1, 1, 'x', kGrey}, {1, 2, 'Y', kGrey}}, 1, 3, kGrey},
    {"BracketAfterAShownByteIsText", "\x1bx[31mR", {{1, 1, 'x', kGrey}, {1, 2, '[', kGrey}, {1, 6, 'R', kGrey}}, 1, 7, kGrey},
    {"EscapeThenSequence", "\x1b\x1b[31mR", {{1, 1, 'R', 0x04}}, 1, 2, 0x04},
    {"EscapeAtEnd", "A\x1b", {{1, 1, 'A', kGrey}, {1, 2, ' ', kGrey}}, 1, 2, kGrey},
    {"CutByLineEnd", "\x1b[31\r\nZ", {{2, 1, 'Z', kGrey}}, 2, 2, kGrey},
    {"CutByNextSequence", "\x1b[00;4\x1b[32mG", {{1, 1, 'G', 0x02}}, 1, 2, 0x02},
    {"UnknownFinalConsumed", "\x1b[5nQ", {{1, 1, 'Q', kGrey}, {1, 2, ' ', kGrey}}, 1, 2, kGrey},
    {"PrivateSequenceConsumed", "\x1b[?25lQ", {{1, 1, 'Q', kGrey}}, 1, 2, kGrey},
    {"PrivateRenditionNotRun", "\x1b[?31mQ", {{1, 1, 'Q', kGrey}}, 1, 2, kGrey},
    {"PrivateEraseNotRun", "ABC\x1b[?2JQ", {{1, 1, 'A', kGrey}, {1, 4, 'Q', kGrey}}, 1, 5, kGrey},
    {"IntermediateConsumed", "\x1b[1 qQ", {{1, 1, 'Q', kGrey}}, 1, 2, kGrey},
    {"HighByteEndsSequence", "\x1b[31\xB0Q", {{1, 1, '\xB0', kGrey}, {1, 2, 'Q', kGrey}}, 1, 3, kGrey},
    {"ManyParameters",
     "\x1b[5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5;5mQ",
     {{1, 1, 'Q', 0x87}},
     1, 2, 0x87},

    // Control characters.
    {"BackspaceOverwrites", "AB\bC", {{1, 1, 'A', kGrey}, {1, 2, 'C', kGrey}}, 1, 3, kGrey},
    {"BackspaceDoesNotErase", "AB\b", {{1, 2, 'B', kGrey}}, 1, 2, kGrey},
    {"BackspaceStopsAtColumnOne", "\b\bX", {{1, 1, 'X', kGrey}}, 1, 2, kGrey},
    {"BackspaceStaysOnRow", "\x1b[2;1H\bX", {{2, 1, 'X', kGrey}, {1, 80, ' ', kGrey}}, 2, 2, kGrey},
    {"CarriageReturn", "ABC\rX", {{1, 1, 'X', kGrey}, {1, 2, 'B', kGrey}}, 1, 2, kGrey},
    {"LineFeedKeepsColumn", "AB\nC", {{2, 3, 'C', kGrey}, {2, 1, ' ', kGrey}}, 2, 4, kGrey},
    {"BellShowsNothing", "A\aB", {{1, 1, 'A', kGrey}, {1, 2, 'B', kGrey}}, 1, 3, kGrey},
    {"Tab", "A\tB", {{1, 2, ' ', kGrey}, {1, 8, ' ', kGrey}, {1, 9, 'B', kGrey}}, 1, 10, kGrey},
    {"TabOnStopMovesToNext", "12345678\tX", {{1, 16, ' ', kGrey}, {1, 17, 'X', kGrey}}, 1, 18, kGrey},
    {"TabBlanksInCurrentAttribute", "\x1b[44m\tX", {{1, 1, ' ', 0x17}, {1, 9, 'X', 0x17}}, 1, 10, 0x17},
    {"TabNearRowEndWraps", "\x1b[1;76H\tX", {{1, 80, ' ', kGrey}, {2, 1, 'X', kGrey}}, 2, 2, kGrey},
    {"WrapAtColumn80",
     std::string(80, 'a') + "Z",
     {{1, 80, 'a', kGrey}, {2, 1, 'Z', kGrey}},
     2, 2, kGrey},
    {"OtherControlsShowAsGlyphs",
     "\x01\x03\x7f",
     {{1, 1, '\x01', kGrey}, {1, 2, '\x03', kGrey}, {1, 3, '\x7f', kGrey}},
     1, 4, kGrey},
};

class AnsiTable : public ::testing::TestWithParam<AnsiCase> {
 protected:
  test::ScriptedMachine machine;
};

TEST_P(AnsiTable, CellsCursorAndAttribute) {
  const AnsiCase& c = GetParam();
  Display(c.input);
  for (const CellAt& want : c.cells)
    EXPECT_EQ(screentest::CellText(want.row, want.column), screentest::Expected(want));
  EXPECT_EQ(pc::CursorScreenRow(), c.cursorRow);
  EXPECT_EQ(pc::CursorScreenColumn(), c.cursorColumn);
  EXPECT_EQ(pc::TextAttr(), c.attribute);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AnsiTable, ::testing::ValuesIn(kAnsiCases),
                         [](const ::testing::TestParamInfo<AnsiCase>& info) { return info.param.name; });

TEST(AnsiColours, AnsiOrderBecomesPcOrder) {
  // ANSI: black red green yellow blue magenta cyan white.
  const uint8_t pcColour[8] = {0 /*black*/, 4 /*red*/, 2 /*green*/, 6 /*brown*/,
                               1 /*blue*/, 5 /*magenta*/, 3 /*cyan*/, 7 /*light grey*/};
  for (int ansi = 0; ansi < 8; ++ansi) {
    SCOPED_TRACE("ANSI colour " + std::to_string(ansi));
    test::ScriptedMachine machine;
    Display("\x1b[3" + std::to_string(ansi) + "mF\x1b[0;4" + std::to_string(ansi) + "mB");
    EXPECT_EQ(pc::ScreenCell(1, 1).attribute, pcColour[ansi]);
    EXPECT_EQ(pc::ScreenCell(1, 2).attribute, (pcColour[ansi] << 4) | kGrey);
  }
}

TEST(AnsiGarbage, OverlongSequenceGivesUpAndLaterTextShows) {
  test::ScriptedMachine machine;
  Display("\x1b[" + std::string(1000, '1') + "Hello");
  // Had the driver waited for a final byte, the H would have ended the sequence and only
  // "ello" would show.
  int row = pc::CursorScreenRow();
  int column = pc::CursorScreenColumn();
  std::string last;
  for (int i = 5; i >= 1; --i) {
    int index = (row - 1) * pc::kScreenColumns + (column - 1) - i;
    last.push_back(static_cast<char>(pc::ScreenCell(index / pc::kScreenColumns + 1,
                                                    index % pc::kScreenColumns + 1).character));
  }
  EXPECT_EQ(last, "Hello");
  EXPECT_EQ(pc::TextAttr(), kGrey);
}

TEST(AnsiGarbage, EveryByteValueAfterAnIntroducerLeavesTheDriverWorking) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    test::ScriptedMachine machine;
    Display(std::string("\x1b[") + static_cast<char>(b));
    // Whatever the byte did, a fresh sequence and text must work afterwards.
    Display("\x1b[0m\x1b[2J\x1b[31mok");
    EXPECT_EQ(test::ScreenRowText(1), "ok");
    EXPECT_EQ(pc::ScreenCell(1, 1).attribute, 0x04);
  }
}

}  // namespace
