#include "door/status_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/bios/console.h"
#include "state/door_session.h"
#include "tests/support/scripted_machine.h"

namespace {

using test::ScreenRowText;

constexpr uint8_t kLabelAttr = 0x1F;     // white on blue
constexpr uint8_t kYellowValue = 0x1E;   // yellow on blue
constexpr uint8_t kGreyValue = 0x17;     // light grey on blue

// Row 25 as the layout puts the texts: each at its column, later ones over earlier ones.
std::string Layout(const std::string& name, const std::string& level, const std::string& rate) {
  std::string row(80, ' ');
  auto put = [&row](int column, const std::string& text) {
    for (size_t i = 0; i < text.size() && column - 1 + i < row.size(); ++i) row[column - 1 + i] = text[i];
  };
  put(1, "User:");
  put(40, "Security:");
  put(60, "Baud:");
  put(7, name);
  put(50, level);
  put(66, rate);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

struct LineCase {
  const char* name;
  std::string callerName;
  int16_t securityLevel;
  int32_t baudRate;
  bool localMode;
  bool colourDisplay;
  std::string expectedLevel;
  std::string expectedRate;
  uint8_t valueAttr;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDoorSession(); }
  test::ScriptedMachine machine;
};

class StatusLineLayoutTest : public StatusLineTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StatusLineLayoutTest, DrawsRow25InBlue) {
  const LineCase& c = GetParam();
  DoorSession.callerName = PString(c.callerName);
  DoorSession.securityLevel = c.securityLevel;
  DoorSession.baudRate = c.baudRate;
  DoorSession.localMode = c.localMode;
  machine.colourDisplay = c.colourDisplay;

  DrawStatusLine();

  EXPECT_EQ(ScreenRowText(25), Layout(c.callerName, c.expectedLevel, c.expectedRate));
  for (int column = 1; column <= pc::kScreenColumns; ++column)
    EXPECT_EQ(pc::ScreenCell(25, column).attribute & 0x70, 0x10) << "blue across the row, column " << column;
  EXPECT_EQ(pc::ScreenCell(25, 1).attribute, kLabelAttr);
  EXPECT_EQ(pc::ScreenCell(25, 60).attribute, kLabelAttr);
  EXPECT_EQ(pc::ScreenCell(25, 7).attribute, c.valueAttr);
  EXPECT_EQ(pc::ScreenCell(25, 50).attribute, c.valueAttr);
  EXPECT_EQ(pc::ScreenCell(25, 66).attribute, c.valueAttr);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, StatusLineLayoutTest,
    ::testing::Values(LineCase{"LocalUsage", "Local Usage", 10, 2400, true, true, "10", "N/A", kYellowValue},
                      LineCase{"RemoteRate", "John Smith", 30, 2400, false, true, "30", "2400", kYellowValue},
                      LineCase{"NoGraphicsAdapterGreyValues", "John Smith", 30, 9600, false, false, "30", "9600",
                               kGreyValue},
                      LineCase{"NegativeLevel", "Jo", -5, 0, true, true, "-5", "N/A", kYellowValue},
                      LineCase{"LongNameCoversTheLabel", std::string(40, 'N'), 10, 14400, false, true, "10",
                               "14400", kYellowValue}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(StatusLineTest, LaterOutputIsConfinedToRows1To24) {
  DoorSession.callerName = "Local Usage";
  DrawStatusLine();
  pc::ClrScr();
  EXPECT_EQ(ScreenRowText(25).substr(0, 5), "User:") << "row 25 lies outside the window";
  pc::GotoXY(1, 24);
  EXPECT_EQ(pc::CursorScreenRow(), 24);
  pc::GotoXY(1, 25);
  EXPECT_EQ(pc::CursorScreenRow(), 24) << "the window ends at row 24";
}

struct CursorCase {
  const char* name;
  int column, row;
  int expectedColumn, expectedRow;
};
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class StatusLineCursorTest : public StatusLineTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(StatusLineCursorTest, CursorGoesOneRowUp) {
  const CursorCase& c = GetParam();
  pc::GotoXY(c.column, c.row);
  DrawStatusLine();
  EXPECT_EQ(pc::CursorScreenColumn(), c.expectedColumn);
  EXPECT_EQ(pc::CursorScreenRow(), c.expectedRow);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusLineCursorTest,
                         ::testing::Values(CursorCase{"Row25", 10, 25, 10, 24}, CursorCase{"Row12", 33, 12, 33, 11},
                                           CursorCase{"Row1StaysHome", 10, 1, 1, 1}),
                         [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

TEST_F(StatusLineTest, NegativeFirstNumberDrawsNothingAndKeepsTheWholeScreen) {
  DoorSession.firstNumber = -1;
  DoorSession.callerName = "John Smith";
  pc::SetTextAttr(0x4E);
  pc::GotoXY(5, 25);
  DrawStatusLine();
  EXPECT_EQ(ScreenRowText(25), "");
  EXPECT_EQ(pc::ScreenCell(25, 1).attribute, pc::kLightGrey);
  EXPECT_EQ(pc::CursorScreenRow(), 25);
  EXPECT_EQ(pc::CursorScreenColumn(), 5);
  EXPECT_EQ(pc::TextAttr(), 0x07) << "grey on black as the last two steps set them";
}

TEST_F(StatusLineTest, ColoursAfterTheLineFollowAnsi) {
  struct Case {
    bool ansi;
    bool colourDisplay;
    uint8_t attr;
  };
  for (const Case& c : {Case{false, true, 0x07}, Case{true, true, 0x0E}, Case{true, false, 0x07}}) {
    pc::ResetScreen();
    ResetDoorSession();
    DoorSession.ansiEnabled = c.ansi;
    machine.colourDisplay = c.colourDisplay;
    DrawStatusLine();
    EXPECT_EQ(pc::TextAttr(), c.attr) << "ansi " << c.ansi << " colour " << c.colourDisplay;
  }
}

TEST_F(StatusLineTest, ColourDisplayFollowsTheAdapterDetection) {
  for (bool colour : {true, false}) {
    machine.colourDisplay = colour;
    EXPECT_EQ(HasColourDisplay(), colour);
  }
}

}  // namespace
