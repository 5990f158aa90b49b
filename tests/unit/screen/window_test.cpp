// The text window: writes, clears, line ends and cursor positions relative to it and
// confined to it; and the whole-screen scroll of DOS output, which ignores it.

#include <gtest/gtest.h>

#include <string>

#include "platform/bios/console.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/screen/screen_test_util.h"

namespace {

using screentest::Display;
using screentest::LabelRows;

constexpr uint8_t kGrey = 0x07;
constexpr uint8_t kWhiteOnBlue = 0x1F;
constexpr uint8_t kLabelAttribute = 0x02;

char RowLabel(int row) { return static_cast<char>('A' + row - 1); }

class WindowTest : public ::testing::Test {
 protected:
  test::ScriptedMachine machine;
};

// The door's start: it draws its status line in a one-row window on row 25, then makes
// rows 1-24 the window for everything else.
void DrawStatusLine() {
  pc::Window(1, 25, 80, 25);
  pc::TextBackground(1);
  pc::TextColor(15);
  pc::ClrScr();
  pc::CrtWrite("User:");
  pc::GotoXY(40, 1);
  pc::CrtWrite("Security:");
  pc::Window(1, 1, 80, 24);
  pc::TextColor(7);
  pc::TextBackground(0);
}

TEST_F(WindowTest, StatusLineSurvivesWindowScrolls) {
  LabelRows(kLabelAttribute);
  DrawStatusLine();
  EXPECT_EQ(test::ScreenRowText(25), "User:" + std::string(34, ' ') + "Security:");
  EXPECT_EQ(pc::ScreenCell(25, 80).attribute, kWhiteOnBlue);
  EXPECT_EQ(pc::ScreenCell(24, 1).character, RowLabel(24));

  pc::SetTextAttr(0x30);
  pc::GotoXY(1, 24);
  for (int i = 0; i < 3; ++i) pc::CrtLineEnd();

  for (int row = 1; row <= 21; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(pc::ScreenCell(row, 1).character, RowLabel(row + 3));
    EXPECT_EQ(pc::ScreenCell(row, 1).attribute, kLabelAttribute);
  }
  for (int row = 22; row <= 24; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(test::ScreenRowText(row), "");
    EXPECT_EQ(pc::ScreenCell(row, 1).attribute, 0x30);
    EXPECT_EQ(pc::ScreenCell(row, 80).attribute, 0x30);
  }
  EXPECT_EQ(test::ScreenRowText(25), "User:" + std::string(34, ' ') + "Security:");
  EXPECT_EQ(pc::ScreenCell(25, 1).attribute, kWhiteOnBlue);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 24);
}

TEST_F(WindowTest, DoorLineFeedOnRow24ScrollsOnlyTheWindow) {
  // What the door's local output does with a line feed on the window's row 24: the
  // window-aware line end, back up to row 23, then the line feed through DOS.
  LabelRows(kLabelAttribute);
  DrawStatusLine();
  pc::GotoXY(7, 24);
  Display("xyz");
  int column = pc::WhereX();
  pc::CrtLineEnd();
  pc::GotoXY(column, 23);
  pc::DosDisplayChar('\n');
  Display("Q");

  EXPECT_EQ(pc::ScreenCell(1, 1).character, RowLabel(2));
  EXPECT_EQ(test::ScreenRowText(23), "X     xyz");
  EXPECT_EQ(pc::ScreenCell(24, 10).character, 'Q');
  EXPECT_EQ(pc::CursorScreenRow(), 24);
  EXPECT_EQ(pc::CursorScreenColumn(), 11);
  EXPECT_EQ(test::ScreenRowText(25), "User:" + std::string(34, ' ') + "Security:");
}

TEST_F(WindowTest, DosOutputIgnoresTheWindow) {
  LabelRows(kLabelAttribute);
  pc::Window(1, 1, 80, 24);
  Display("\x1b[24;80HZ");  // wraps onto row 25: the window does not stop DOS output
  EXPECT_EQ(pc::CursorScreenRow(), 25);
  EXPECT_EQ(pc::CursorScreenColumn(), 1);
  EXPECT_EQ(pc::ScreenCell(1, 1).character, RowLabel(1));
  Display("\n");  // past the last screen row: now the whole screen scrolls
  EXPECT_EQ(pc::ScreenCell(1, 1).character, RowLabel(2));
  EXPECT_EQ(pc::ScreenCell(23, 80).character, 'Z');
  EXPECT_EQ(pc::ScreenCell(24, 1).character, RowLabel(25));
  EXPECT_EQ(pc::CursorScreenRow(), 25);
}

struct ScrollCase {
  const char* name;
  const char* input;   // after the rows are labelled
  char row1;           // label left on row 1
  char row24;          // what row 24 starts with
  uint8_t row25Attr;   // attribute of the last row's first cell
  int cursorRow;
};

const ScrollCase kScrollCases[] = {
    {"LineFeedOnRow24DoesNotScroll", "\x1b[24;1H\n", 'A', 'X', kLabelAttribute, 25},
    {"LineFeedOnRow25Scrolls", "\x1b[25;1H\n", 'B', 'Y', kGrey, 25},
    {"NewRowTakesCurrentAttribute", "\x1b[25;1H\x1b[44m\n", 'B', 'Y', 0x17, 25},
    {"WriteInLastCellScrolls", "\x1b[25;80HZ", 'B', 'Y', kGrey, 25},
    {"WriteBeforeLastCellDoesNot", "\x1b[25;79HZ", 'A', 'X', kLabelAttribute, 25},
};

class ScrollTable : public ::testing::TestWithParam<ScrollCase> {
 protected:
  test::ScriptedMachine machine;
};

TEST_P(ScrollTable, WholeScreenScrollsOnlyPastRow25) {
  const ScrollCase& c = GetParam();
  LabelRows(kLabelAttribute);
  Display(c.input);
  EXPECT_EQ(pc::ScreenCell(1, 1).character, c.row1);
  EXPECT_EQ(pc::ScreenCell(24, 1).character, c.row24);
  EXPECT_EQ(pc::ScreenCell(25, 1).attribute, c.row25Attr);
  EXPECT_EQ(pc::CursorScreenRow(), c.cursorRow);
}

INSTANTIATE_TEST_SUITE_P(Scrolls, ScrollTable, ::testing::ValuesIn(kScrollCases),
                         [](const ::testing::TestParamInfo<ScrollCase>& info) { return info.param.name; });

TEST_F(WindowTest, TwoLineFeedsMoveEveryRowUpTwo) {
  LabelRows(kLabelAttribute);
  Display("\x1b[25;1H\n\n");
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(pc::ScreenCell(row, 1).character, RowLabel(row + 2));
  EXPECT_EQ(test::ScreenRowText(24), "");
  EXPECT_EQ(test::ScreenRowText(25), "");
}

TEST_F(WindowTest, CrtWriteWrapsAndScrollsInsideTheWindow) {
  LabelRows(kLabelAttribute);
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    Display("\x1b[" + std::to_string(row) + ";30H#");  // a mark right of the window
  }
  pc::Window(10, 5, 20, 7);  // 11 columns, 3 rows
  pc::SetTextAttr(0x4E);
  pc::CrtWrite(std::string(11, 'a') + std::string(11, 'b') + std::string(11, 'c') + "d");

  // Four rows of text in a three-row window: the a's scrolled out, the window's new last
  // row holds the d.
  EXPECT_EQ(test::ScreenRowText(5), "E        bbbbbbbbbbb         #");
  EXPECT_EQ(test::ScreenRowText(6), "F        ccccccccccc         #");
  EXPECT_EQ(test::ScreenRowText(7), "G        d                   #");
  EXPECT_EQ(pc::ScreenCell(7, 11).attribute, 0x4E);  // the scrolled-in row's blanks
  EXPECT_EQ(test::ScreenRowText(4), "D                            #");
  EXPECT_EQ(test::ScreenRowText(8), "H                            #");
  EXPECT_EQ(pc::WhereX(), 2);
  EXPECT_EQ(pc::WhereY(), 3);
  EXPECT_EQ(pc::CursorScreenColumn(), 11);
  EXPECT_EQ(pc::CursorScreenRow(), 7);
}

TEST_F(WindowTest, CrtWriteControlCharactersStayInTheWindow) {
  pc::Window(11, 3, 30, 6);
  pc::CrtWrite("abc\rX\nY\b\b\bZ\aW");
  EXPECT_EQ(test::ScreenRowText(3), std::string(10, ' ') + "Xbc");
  EXPECT_EQ(test::ScreenRowText(4), std::string(10, ' ') + "ZW");
  EXPECT_EQ(pc::WhereX(), 3);
  EXPECT_EQ(pc::WhereY(), 2);
}

TEST_F(WindowTest, ClrScrFillsOnlyTheWindow) {
  LabelRows(kLabelAttribute);
  Display("\x1b[3;1H" + std::string(80, '='));
  pc::Window(5, 2, 10, 4);
  pc::SetTextAttr(0x5A);
  pc::ClrScr();
  for (int row = 1; row <= 5; ++row) {
    for (int column = 1; column <= 12; ++column) {
      SCOPED_TRACE(screentest::CellText(row, column));
      bool inside = row >= 2 && row <= 4 && column >= 5 && column <= 10;
      pc::Cell cell = pc::ScreenCell(row, column);
      if (inside) {
        EXPECT_EQ(cell.character, ' ');
        EXPECT_EQ(cell.attribute, 0x5A);
      } else {
        EXPECT_NE(cell.attribute, 0x5A);
      }
    }
  }
  EXPECT_EQ(pc::ScreenCell(3, 4).character, '=');
  EXPECT_EQ(pc::ScreenCell(3, 11).character, '=');
  EXPECT_EQ(pc::CursorScreenRow(), 2);
  EXPECT_EQ(pc::CursorScreenColumn(), 5);
}

TEST_F(WindowTest, CrtLineEndAboveTheLastRowOnlyMoves) {
  LabelRows(kLabelAttribute);
  pc::Window(1, 1, 80, 24);
  pc::GotoXY(9, 10);
  pc::CrtLineEnd();
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 11);
  EXPECT_EQ(pc::ScreenCell(1, 1).character, RowLabel(1));
}

TEST_F(WindowTest, WindowWritesPullACursorOutsideBackIn) {
  pc::Window(1, 1, 80, 24);
  Display("\x1b[25;5H");  // DOS output may leave the cursor below the window
  EXPECT_EQ(pc::WhereY(), 25);
  pc::CrtWrite("k");
  EXPECT_EQ(pc::ScreenCell(24, 5).character, 'k');
  EXPECT_EQ(test::ScreenRowText(25), "");

  pc::Window(1, 5, 80, 10);
  Display("\x1b[2;1H");  // above the window
  pc::CrtLineEnd();
  EXPECT_EQ(pc::WhereY(), 2);
  EXPECT_EQ(pc::WhereX(), 1);
}

struct GotoCase {
  int column;
  int row;
  int wantX;  // window-relative result; the window is columns 11-30, rows 3-6
  int wantY;
};

TEST_F(WindowTest, GotoXYInsideMovesOutsideIsIgnored) {
  const GotoCase cases[] = {
      {1, 1, 1, 1},   {20, 4, 20, 4}, {5, 2, 5, 2},  {21, 2, 3, 3}, {5, 5, 3, 3},
      {0, 2, 3, 3},   {5, 0, 3, 3},   {-1, -1, 3, 3}, {80, 25, 3, 3},
  };
  pc::Window(11, 3, 30, 6);
  for (const GotoCase& c : cases) {
    SCOPED_TRACE("GotoXY(" + std::to_string(c.column) + ", " + std::to_string(c.row) + ")");
    pc::GotoXY(3, 3);
    pc::GotoXY(c.column, c.row);
    EXPECT_EQ(pc::WhereX(), c.wantX);
    EXPECT_EQ(pc::WhereY(), c.wantY);
    EXPECT_EQ(pc::CursorScreenColumn(), 10 + c.wantX);
    EXPECT_EQ(pc::CursorScreenRow(), 2 + c.wantY);
  }
}

struct WindowCase {
  int left, top, right, bottom;
  bool accepted;
};

TEST_F(WindowTest, WindowRejectsRectanglesOffTheScreenOrUpsideDown) {
  const WindowCase cases[] = {
      {1, 1, 80, 25, true},  {80, 25, 80, 25, true}, {3, 4, 3, 4, true},    {0, 1, 80, 25, false},
      {1, 0, 80, 25, false}, {1, 1, 81, 25, false},  {1, 1, 80, 26, false}, {10, 1, 9, 25, false},
      {1, 10, 80, 9, false},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE("Window(" + std::to_string(c.left) + ", " + std::to_string(c.top) + ", " +
                 std::to_string(c.right) + ", " + std::to_string(c.bottom) + ")");
    pc::Window(20, 10, 40, 12);
    pc::GotoXY(2, 2);
    pc::Window(c.left, c.top, c.right, c.bottom);
    if (c.accepted) {
      EXPECT_EQ(pc::CursorScreenColumn(), c.left);
      EXPECT_EQ(pc::CursorScreenRow(), c.top);
      EXPECT_EQ(pc::WhereX(), 1);
      EXPECT_EQ(pc::WhereY(), 1);
    } else {
      EXPECT_EQ(pc::CursorScreenColumn(), 21);
      EXPECT_EQ(pc::CursorScreenRow(), 11);
      EXPECT_EQ(pc::WhereX(), 2);
      EXPECT_EQ(pc::WhereY(), 2);
    }
  }
}

TEST_F(WindowTest, OneCellWindowWriteScrollsItself) {
  LabelRows(kLabelAttribute);
  pc::Window(1, 5, 1, 5);
  pc::CrtWrite("Q");  // the write wraps at once, and the one-row window scrolls the Q away
  EXPECT_EQ(pc::ScreenCell(5, 1).character, ' ');
  EXPECT_EQ(pc::ScreenCell(4, 1).character, RowLabel(4));
  EXPECT_EQ(pc::ScreenCell(6, 1).character, RowLabel(6));
}

struct DirtyCase {
  const char* name;
  void (*action)();
  uint32_t rows;
};

constexpr uint32_t Row(int row) { return 1u << (row - 1); }
constexpr uint32_t Rows(int first, int last) {
  uint32_t bits = 0;
  for (int row = first; row <= last; ++row) bits |= Row(row);
  return bits;
}

const DirtyCase kDirtyCases[] = {
    {"CharacterMarksItsRow", [] { Display("\x1b[3;1HA"); }, Row(3)},
    {"WrapMarksBothRows", [] { Display("\x1b[3;80HAB"); }, Row(3) | Row(4)},
    {"CursorMovesMarkNothing", [] { Display("\x1b[5;5H\x1b[2A\x1b[s\x1b[u\r\n\b"); }, 0},
    {"ColourChangeMarksNothing", [] { Display("\x1b[31;44;1m"); }, 0},
    {"ScreenScrollMarksAll", [] { Display("\x1b[25;1H\n"); }, Rows(1, 25)},
    {"EraseLineMarksItsRow", [] { Display("\x1b[7;1H\x1b[K"); }, Row(7)},
    {"EraseToEndMarksTheRest", [] { Display("\x1b[20;1H\x1b[J"); }, Rows(20, 25)},
    {"EraseAllMarksAll", [] { Display("\x1b[2J"); }, Rows(1, 25)},
    {"ClrScrMarksTheWindow", [] { pc::Window(1, 1, 80, 24); pc::ClrScr(); }, Rows(1, 24)},
    {"WindowScrollMarksTheWindow",
     [] {
       pc::Window(1, 3, 80, 6);
       pc::GotoXY(1, 4);
       pc::CrtLineEnd();
       pc::CrtLineEnd();
     },
     Rows(3, 6)},
    {"WindowMoveMarksNothing", [] { pc::Window(1, 3, 80, 6); pc::GotoXY(2, 2); pc::CrtLineEnd(); }, 0},
    {"CrtWriteMarksItsRow", [] { pc::Window(1, 9, 80, 12); pc::CrtWrite("x"); }, Row(9)},
};

class DirtyTable : public ::testing::TestWithParam<DirtyCase> {
 protected:
  test::ScriptedMachine machine;
};

TEST_P(DirtyTable, RowsWrittenAreReportedOnce) {
  pc::TakeDirtyRows();
  GetParam().action();
  EXPECT_EQ(pc::TakeDirtyRows(), GetParam().rows);
  EXPECT_EQ(pc::TakeDirtyRows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Dirty, DirtyTable, ::testing::ValuesIn(kDirtyCases),
                         [](const ::testing::TestParamInfo<DirtyCase>& info) { return info.param.name; });

}  // namespace
