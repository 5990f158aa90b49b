// The text attribute and its setters, the one attribute shared with the ANSI driver, the
// adapter detection, the power-on state, and the machine served before each call.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/bios/console.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/screen/screen_test_util.h"

namespace {

using screentest::Display;

struct AttributeCase {
  const char* name;
  uint8_t before;
  void (*change)();
  uint8_t after;
};

const AttributeCase kAttributeCases[] = {
    {"TextColorKeepsBackground", 0x17, [] { pc::TextColor(4); }, 0x14},
    {"TextColorBright", 0x10, [] { pc::TextColor(14); }, 0x1E},
    {"TextColorClearsBlink", 0x9F, [] { pc::TextColor(14); }, 0x1E},
    {"TextColorWithBlinkBit", 0x17, [] { pc::TextColor(4 | pc::kAttrBlink); }, 0x94},
    {"TextColorAbove15SetsBlink", 0x27, [] { pc::TextColor(20); }, 0xA4},
    {"TextColorAllBits", 0x30, [] { pc::TextColor(0xFF); }, 0xBF},
    {"TextBackgroundKeepsForegroundAndBlink", 0x8E, [] { pc::TextBackground(1); }, 0x9E},
    {"TextBackgroundOnlyThreeBits", 0x07, [] { pc::TextBackground(9); }, 0x17},
    {"TextBackgroundBlack", 0xF4, [] { pc::TextBackground(0); }, 0x84},
    {"HighVideo", 0x14, [] { pc::HighVideo(); }, 0x1C},
    {"HighVideoTwice", 0x1C, [] { pc::HighVideo(); }, 0x1C},
    {"LowVideo", 0x9C, [] { pc::LowVideo(); }, 0x94},
    {"LowVideoOnDark", 0x14, [] { pc::LowVideo(); }, 0x14},
    {"NormVideo", 0x9E, [] { pc::NormVideo(); }, 0x07},
    {"SetTextAttr", 0x07, [] { pc::SetTextAttr(0xC3); }, 0xC3},
    {"ColourSequenceChangesTextAttr", 0x9E, [] { Display("\x1b[32;44m"); }, 0x9A},
    {"ResetSequence", 0x9E, [] { Display("\x1b[00;40m"); }, 0x07},
};

class AttributeTable : public ::testing::TestWithParam<AttributeCase> {
 protected:
  test::ScriptedMachine machine;
};

TEST_P(AttributeTable, Change) {
  const AttributeCase& c = GetParam();
  pc::SetTextAttr(c.before);
  c.change();
  EXPECT_EQ(pc::TextAttr(), c.after);
  pc::DosDisplayChar('x');
  pc::CrtWrite("y");
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, c.after);
  EXPECT_EQ(pc::ScreenCell(1, 2).attribute, c.after);
}

INSTANTIATE_TEST_SUITE_P(Setters, AttributeTable, ::testing::ValuesIn(kAttributeCases),
                         [](const ::testing::TestParamInfo<AttributeCase>& info) { return info.param.name; });

TEST(SharedAttribute, DoorColoursAndCallerColoursMeetOnTheSysopScreen) {
  test::ScriptedMachine machine;
  // A coloured line as the door writes it for an ANSI caller: local colour first, then the
  // caller's sequence, the text, the reset.
  pc::TextBackground(0);
  pc::TextColor(4 | pc::kAttrBlink);
  Display("\x1b[31;40;1mNo\r\n\x1b[00;40m");
  // A local-only line afterwards: the door's colour alone.
  pc::TextColor(3);
  Display("ok");
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, 0x8C);  // red, bright from the sequence, blinking
  EXPECT_EQ(pc::ScreenCell(2, 1).attribute, 0x03);
  EXPECT_EQ(pc::ScreenCell(2, 2).attribute, 0x03);
}

TEST(SharedAttribute, ReverseIsForgottenWhenTheDoorSetsTheAttribute) {
  test::ScriptedMachine machine;
  Display("\x1b[7m");
  pc::SetTextAttr(0x1E);
  Display("\x1b[27mA");
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, 0x1E);
}

TEST(DetectGraph, ReportsAnAdapterOnlyForAColourDisplay) {
  struct {
    bool colour;
    bool detected;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour ? "colour" : "no colour");
    test::ScriptedMachine machine;
    machine.colourDisplay = c.colour;
    int driver = 12345;
    int mode = 12345;
    pc::DetectGraph(driver, mode);
    if (c.detected) {
      EXPECT_GT(driver, 0);
      EXPECT_GE(mode, 0);
    } else {
      EXPECT_EQ(driver, -2);
      EXPECT_EQ(mode, -2);
    }
  }
}

TEST(CheckBreak, StoresTheFlag) {
  test::ScriptedMachine machine;
  EXPECT_TRUE(pc::CheckBreak());
  pc::SetCheckBreak(false);
  EXPECT_FALSE(pc::CheckBreak());
  pc::SetCheckBreak(true);
  EXPECT_TRUE(pc::CheckBreak());
}

TEST(ResetScreen, BackToPowerOn) {
  test::ScriptedMachine machine;
  pc::SetCheckBreak(false);
  Display("\x1b[44;33mSome text\x1b[7m\x1b[10;10H\x1b[s");
  pc::Window(5, 5, 20, 10);
  pc::SetTextAttr(0x9E);
  Display("\x1b[3");  // a sequence cut short

  pc::ResetScreen();

  for (int row = 1; row <= pc::kScreenRows; ++row)
    for (int column = 1; column <= pc::kScreenColumns; ++column) {
      pc::Cell cell = pc::ScreenCell(row, column);
      ASSERT_EQ(cell.character, ' ') << screentest::CellText(row, column);
      ASSERT_EQ(cell.attribute, pc::kLightGrey) << screentest::CellText(row, column);
    }
  EXPECT_EQ(pc::CursorScreenRow(), 1);
  EXPECT_EQ(pc::CursorScreenColumn(), 1);
  EXPECT_EQ(pc::TextAttr(), pc::kLightGrey);
  EXPECT_TRUE(pc::CheckBreak());
  EXPECT_EQ(pc::TakeDirtyRows(), (1u << pc::kScreenRows) - 1);

  Display("1mX");  // the cut sequence is gone: these show as text
  EXPECT_EQ(test::ScreenRowText(1), "1mX");
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, pc::kLightGrey);
  pc::GotoXY(80, 25);  // the whole screen is the window again
  EXPECT_EQ(pc::WhereX(), 80);
  EXPECT_EQ(pc::WhereY(), 25);
  Display("\x1b[u\x1b[27mR");  // saved cursor and reverse are forgotten
  EXPECT_EQ(pc::ScreenCell(1, 1).character, 'R');
  EXPECT_EQ(pc::ScreenCell(1, 1).attribute, pc::kLightGrey);
  pc::SetTextAttr(0x4F);
  pc::NormVideo();
  EXPECT_EQ(pc::TextAttr(), pc::kLightGrey);
}

TEST(ScreenCell, OutsideTheScreenReadsBlank) {
  test::ScriptedMachine machine;
  Display("\x1b[44mX\x1b[25;80HY");
  const int outside[][2] = {{0, 1}, {1, 0}, {26, 1}, {1, 81}, {-5, -5}};
  for (const auto& at : outside) {
    pc::Cell cell = pc::ScreenCell(at[0], at[1]);
    EXPECT_EQ(cell.character, ' ');
    EXPECT_EQ(cell.attribute, pc::kLightGrey);
  }
}

using CountingMachine = test::ScriptedMachine;

TEST(Serving, EveryConsoleCallServesTheMachine) {
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"Window", [] { pc::Window(1, 1, 80, 24); }},
      {"ClrScr", [] { pc::ClrScr(); }},
      {"WhereX", [] { pc::WhereX(); }},
      {"WhereY", [] { pc::WhereY(); }},
      {"GotoXY", [] { pc::GotoXY(2, 2); }},
      {"CrtWrite", [] { pc::CrtWrite("ab"); }},
      {"CrtLineEnd", [] { pc::CrtLineEnd(); }},
      {"TextAttr", [] { pc::TextAttr(); }},
      {"SetTextAttr", [] { pc::SetTextAttr(1); }},
      {"TextColor", [] { pc::TextColor(1); }},
      {"TextBackground", [] { pc::TextBackground(1); }},
      {"HighVideo", [] { pc::HighVideo(); }},
      {"LowVideo", [] { pc::LowVideo(); }},
      {"NormVideo", [] { pc::NormVideo(); }},
      {"SetCheckBreak", [] { pc::SetCheckBreak(false); }},
      {"CheckBreak", [] { pc::CheckBreak(); }},
      {"DosDisplayChar", [] { pc::DosDisplayChar('a'); }},
      {"DetectGraph",
       [] {
         int driver, mode;
         pc::DetectGraph(driver, mode);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    CountingMachine machine;
    call();
    EXPECT_EQ(machine.serves, 1);
  }
}

TEST(Serving, ScreenReadersDoNotServe) {
  // The machine reads the screen while it serves; a reader that served would recurse.
  CountingMachine machine;
  pc::ScreenCell(1, 1);
  pc::CursorScreenRow();
  pc::CursorScreenColumn();
  pc::TakeDirtyRows();
  pc::ResetScreen();
  EXPECT_EQ(machine.serves, 0);
}

}  // namespace
