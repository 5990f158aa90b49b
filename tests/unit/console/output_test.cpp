#include "console/output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/host/idle_release.h"
#include "serial/serial.h"
#include "tests/unit/console/console_fixture.h"

namespace {

using consoletest::ConsoleTest;
using test::ScreenRowText;

const std::string kEsc = "\x1b";
const std::string kReset = kEsc + "[00;40m";

// ---- The colour table: the bytes handed on ----

struct WrapCase {
  const char* name;
  bool ansi;
  uint8_t colourClass;
  std::string expected;  // for the text "Hi"
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class ColouredTextTest : public ConsoleTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ColouredTextTest, WrapsOnlyColourClassesWhileAnsiIsOn) {
  const WrapCase& c = GetParam();
  DoorSession.ansiEnabled = c.ansi;
  EXPECT_EQ(ColouredText("Hi", c.colourClass).View(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ColouredTextTest,
    ::testing::Values(WrapCase{"AnsiOffClass4", false, 4, "Hi"}, WrapCase{"AnsiOffClass7", false, 7, "Hi"},
                      WrapCase{"Class0", true, 0, "Hi"},
                      WrapCase{"Class1", true, 1, kEsc + "[34;40;1mHi" + kReset},
                      WrapCase{"Class2", true, 2, kEsc + "[32;40;1mHi" + kReset},
                      WrapCase{"Class3", true, 3, kEsc + "[36;40;1mHi" + kReset},
                      WrapCase{"Class4", true, 4, kEsc + "[31;40;1mHi" + kReset},
                      WrapCase{"Class5", true, 5, kEsc + "[35;40;1mHi" + kReset},
                      WrapCase{"Class6", true, 6, kEsc + "[33;40;1mHi" + kReset},
                      WrapCase{"Class7", true, 7, kEsc + "[37;40;1mHi" + kReset},
                      WrapCase{"Class8", true, 8, "Hi"}, WrapCase{"Class9", true, 9, "Hi"},
                      WrapCase{"Class255", true, 255, "Hi"}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, TimedOutAsAColouredLineIsThirtyBytes) {
  DoorSession.ansiEnabled = true;
  const PString line = ColouredText(PString("Timed Out!") + "\r\n", 4);
  EXPECT_EQ(line.Length(), 30);
  EXPECT_EQ(line.View(), kEsc + "[31;40;1mTimed Out!\r\n" + kReset);
}

TEST_F(ConsoleTest, ComposedTextIsCutAt255AndLosesTheReset) {
  DoorSession.ansiEnabled = true;
  const std::string text(250, 'a');
  const PString wrapped = ColouredText(PString(text), 4);
  EXPECT_EQ(wrapped.Length(), 255);
  EXPECT_EQ(wrapped.View(), kEsc + "[31;40;1m" + std::string(245, 'a'));
}

// ---- The colour table: the local attribute ----

// The console starts yellow on green, so a background or foreground left alone shows.
constexpr uint8_t kStartAttr = 0x2E;

struct LocalCase {
  const char* name;
  bool ansi;
  uint8_t colourClass;
  bool blink;
  uint8_t expectedAttr;
};
void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.name; }

class LocalColourTest : public ConsoleTest, public ::testing::WithParamInterface<LocalCase> {};

// A pending space stops the text itself, so what the console holds afterwards is the
// attribute PutColoured set, not what colour sequences in the text made of it.
TEST_P(LocalColourTest, SetsTheAttributeBeforeWriting) {
  const LocalCase& c = GetParam();
  DoorSession.ansiEnabled = c.ansi;
  pc::SetTextAttr(kStartAttr);
  machine.Type(" ");
  PutColoured("Timed Out!", c.colourClass, c.blink);
  EXPECT_EQ(pc::TextAttr(), c.expectedAttr);
  EXPECT_TRUE(stopOutput);
  EXPECT_EQ(ScreenRowText(1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Classes, LocalColourTest,
    ::testing::Values(LocalCase{"AnsiOffGreyKeepsBackground", false, 4, true, 0x27},
                      LocalCase{"AnsiOffClass9", false, 9, false, 0x27},
                      LocalCase{"Class0LikeAnsiOff", true, 0, true, 0x27},
                      LocalCase{"Class1Blue", true, 1, false, 0x01},
                      LocalCase{"Class2Green", true, 2, false, 0x02},
                      LocalCase{"Class3Cyan", true, 3, false, 0x03},
                      LocalCase{"Class4Red", true, 4, false, 0x04},
                      LocalCase{"Class5Magenta", true, 5, false, 0x05},
                      LocalCase{"Class6Yellow", true, 6, false, 0x0E},
                      LocalCase{"Class7White", true, 7, false, 0x0F},
                      LocalCase{"Class4RedBlinking", true, 4, true, 0x84},
                      LocalCase{"Class6YellowBlinking", true, 6, true, 0x8E},
                      LocalCase{"Class8KeepsForeground", true, 8, true, 0x0E},
                      LocalCase{"Class9KeepsForeground", true, 9, false, 0x0E},
                      LocalCase{"Class255KeepsForeground", true, 255, true, 0x0E}),
    [](const ::testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, AnsiOffWritesTheTenCharactersInLightGrey) {
  pc::SetTextAttr(0x0C);
  PutColoured("Timed Out!", 4, true);
  EXPECT_EQ(ScreenRowText(1), "Timed Out!");
  EXPECT_EQ(pc::CursorScreenRow(), 1);
  EXPECT_EQ(pc::CursorScreenColumn(), 11);
  for (int column = 1; column <= 10; ++column) EXPECT_EQ(pc::ScreenCell(1, column).attribute, pc::kLightGrey);
}

TEST_F(ConsoleTest, ColouredLineEndsItsLineInsideTheColour) {
  struct Case {
    bool blink;
    uint8_t blinkBit;
  };
  for (const Case& c : {Case{false, 0}, Case{true, pc::kAttrBlink}}) {
    pc::ResetScreen();
    DoorSession.ansiEnabled = true;
    PutColouredLine("Timed Out!", 4, c.blink);
    EXPECT_EQ(ScreenRowText(1), "Timed Out!") << "sequences must not show as text";
    EXPECT_EQ(pc::ScreenCell(1, 1).attribute & pc::kAttrBlink, c.blinkBit);
    EXPECT_EQ(pc::ScreenCell(1, 1).attribute & 0x70, 0) << "black background";
    EXPECT_EQ(pc::CursorScreenRow(), 2);
    EXPECT_EQ(pc::CursorScreenColumn(), 1);
    EXPECT_EQ(pc::TextAttr(), pc::kLightGrey) << "the reset sequence arrived";
  }
}

TEST_F(ConsoleTest, ALineOf254KeepsOnlyItsCarriageReturn) {
  struct Case {
    int length;
    int cursorRow;
  };
  // 80 columns to a row: 253 or 254 characters end on row 4.
  for (const Case& c : {Case{253, 5}, Case{254, 4}}) {
    pc::ResetScreen();
    PutColouredLine(PString(std::string(c.length, 'x')), 0, false);
    EXPECT_EQ(pc::CursorScreenRow(), c.cursorRow) << c.length;
    EXPECT_EQ(pc::CursorScreenColumn(), 1) << c.length;
  }
}

// ---- Stop keys ----

struct StopCase {
  const char* name;
  std::string typed;
  bool stops;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopKeyTest : public ConsoleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopKeyTest, OnePendingKeyIsReadBeforeTheText) {
  const StopCase& c = GetParam();
  machine.Type(c.typed);
  PutText("Hello");
  EXPECT_EQ(stopOutput, c.stops);
  EXPECT_EQ(ScreenRowText(1), c.stops ? "" : "Hello");
  EXPECT_EQ(machine.KeysLeft(), c.typed.size() - 1) << "exactly one key is consumed";
}

INSTANTIATE_TEST_SUITE_P(Keys, StopKeyTest,
                         ::testing::Values(StopCase{"Space", " ", true}, StopCase{"CtrlC", "\x03", true},
                                           StopCase{"CtrlK", "\x0b", true}, StopCase{"Letter", "x", false},
                                           StopCase{"Enter", "\r", false}, StopCase{"LetterThenSpace", "x ", false},
                                           StopCase{"SpaceThenLetter", " x", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, KeysTypedAheadAreUsedUpOnePerText) {
  machine.Type("ab ");
  PutText("1");
  PutText("2");
  PutText("3");
  PutText("4");
  EXPECT_EQ(ScreenRowText(1), "12");
  EXPECT_TRUE(stopOutput);
  EXPECT_EQ(machine.KeysLeft(), 0u);
}

TEST_F(ConsoleTest, AnExtendedKeyLeavesItsScanCodeForTheNextReader) {
  machine.TypeScan(pc::kScanF1);
  PutText("Hello");
  EXPECT_EQ(ScreenRowText(1), "Hello");
  EXPECT_FALSE(stopOutput);
  ASSERT_TRUE(pc::KeyPressed());
  EXPECT_EQ(static_cast<uint8_t>(pc::ReadKey()), pc::kScanF1);
}

TEST_F(ConsoleTest, AnEmptyTextStillTakesAPendingKey) {
  machine.Type(" ");
  PutText("");
  EXPECT_TRUE(stopOutput);
  EXPECT_EQ(machine.KeysLeft(), 0u);
}

TEST_F(ConsoleTest, StopLastsUntilTheNextPromptResumes) {
  machine.Type(" ");
  PutLine("lost");
  PutColouredLine("also lost", 6, false);
  PutNewLine();
  EXPECT_TRUE(stopOutput);
  EXPECT_EQ(ScreenRowText(1), "");
  EXPECT_EQ(pc::CursorScreenRow(), 1);

  ResumeOutput();
  EXPECT_FALSE(stopOutput);
  PutColoured("Enter Answer: ", 6, false);
  EXPECT_EQ(ScreenRowText(1), "Enter Answer:");
}

TEST_F(ConsoleTest, AStopKeyPendingAtThePromptStopsWhatFollowsIt) {
  ResumeOutput();
  machine.Type(" ");
  PutColoured("Enter Answer: ", 6, false);
  EXPECT_EQ(ScreenRowText(1), "Enter Answer:");
  EXPECT_TRUE(stopOutput);
  PutText("after");
  EXPECT_EQ(ScreenRowText(1), "Enter Answer:");
}

// ---- Remote: the carrier is checked before each character ----

TEST_F(ConsoleTest, RemoteTextWithoutCarrierHaltsBeforeTheFirstCharacter) {
  RemoteCaller(false);
  try {
    PutText("abc");
    FAIL() << "no halt";
  } catch (const test::Halted& halted) {
    EXPECT_EQ(halted.code, 0);
  }
  EXPECT_EQ(ScreenRowText(1), "");
}

TEST_F(ConsoleTest, CarrierIsWatchedOnlyInRemoteVisits) {
  struct Case {
    bool remote;
    bool carrier;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    pc::ResetScreen();
    ResetDoorSession();
    if (c.remote) RemoteCaller(c.carrier);
    PutLine("abc");
    EXPECT_EQ(ScreenRowText(1), "abc") << "remote " << c.remote;
  }
}

TEST_F(ConsoleTest, RemoteTextReachesTheCallerByteForByte) {
  RemoteCaller(true);
  DoorSession.ansiEnabled = true;
  PutColouredLine("Timed Out!", 4, false);
  EXPECT_EQ(line->sent, "\x1b[31;40;1mTimed Out!\r\n\x1b[00;40m");
  EXPECT_EQ(ScreenRowText(1), "Timed Out!");
}

TEST_F(ConsoleTest, CarrierLostMidTextHaltsBeforeTheNextCharacter) {
  RemoteCaller(true);
  machine.onServe = [this](test::ScriptedMachine&) {
    if (line->sent.size() == 3) line->inputs.dcd = false;
  };
  try {
    PutText("abcdef");
    FAIL() << "no halt";
  } catch (const test::Halted& halted) {
    EXPECT_EQ(halted.code, 0);
  }
  EXPECT_EQ(line->sent, "abc");
  EXPECT_EQ(ScreenRowText(1), "abc");
}

TEST_F(ConsoleTest, TheCallersPendingCharacterIsLookedAtBeforeEachText) {
  struct Case {
    const char* typed;
    bool stops;
  };
  for (const Case& c : {Case{" ", true}, Case{"\x03", true}, Case{"\x0b", true}, Case{"z", false}}) {
    SCOPED_TRACE(static_cast<int>(c.typed[0]));
    stopOutput = false;
    pc::ResetScreen();
    RemoteCaller(true);
    line->sent.clear();
    CallerSends(c.typed);
    PutText("hello");
    EXPECT_EQ(stopOutput, c.stops);
    EXPECT_EQ(line->sent, c.stops ? "" : "hello");
    EXPECT_EQ(ScreenRowText(1), c.stops ? "" : "hello");
    EXPECT_FALSE(SerialDataAvailable()) << "the character was consumed";
  }
}

// ---- The local screen: line feeds on the window's last row ----

struct ScrollCase {
  const char* name;
  int windowBottom;
  int firstLineShown;  // the line now on row 1
  int lastLineRow;     // the row that holds line 30
};
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class LastRowTest : public ConsoleTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(LastRowTest, ScrollsTheWindowAndLeavesTheRowBelow) {
  const ScrollCase& c = GetParam();
  if (c.windowBottom < pc::kScreenRows) {
    pc::Window(1, pc::kScreenRows, pc::kScreenColumns, pc::kScreenRows);
    pc::CrtWrite("STATUS");
  }
  pc::Window(1, 1, pc::kScreenColumns, c.windowBottom);
  for (int line = 1; line <= 30; ++line) PutLine(PString("L") + PString::FromInt(line));

  EXPECT_EQ(ScreenRowText(1), "L" + std::to_string(c.firstLineShown));
  EXPECT_EQ(ScreenRowText(c.lastLineRow), "L30");
  EXPECT_EQ(ScreenRowText(c.lastLineRow + 1), "");
  EXPECT_EQ(pc::CursorScreenRow(), c.lastLineRow + 1);
  EXPECT_EQ(pc::CursorScreenColumn(), 1);
  if (c.windowBottom < pc::kScreenRows) {
    EXPECT_EQ(ScreenRowText(pc::kScreenRows), "STATUS");
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, LastRowTest,
                         ::testing::Values(ScrollCase{"StatusLineWindow", 24, 8, 23},
                                           ScrollCase{"WholeScreen", 25, 7, 24}),
                         [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, LineFeedOnRow24ScrollsRows1To24Once) {
  pc::Window(1, pc::kScreenRows, pc::kScreenColumns, pc::kScreenRows);
  pc::CrtWrite("STATUS");
  pc::Window(1, 1, pc::kScreenColumns, pc::kScreenRows - 1);
  PutText("top");
  pc::GotoXY(1, 24);
  PutText("bottom\r\n");
  EXPECT_EQ(ScreenRowText(1), "") << "row 1 scrolled away";
  EXPECT_EQ(ScreenRowText(23), "bottom");
  EXPECT_EQ(ScreenRowText(24), "");
  EXPECT_EQ(ScreenRowText(25), "STATUS");
  EXPECT_EQ(pc::CursorScreenRow(), 24);
}

// ---- The local screen: a text that fills row 24 ----

struct FullRowCase {
  const char* name;
  std::string text;       // written at row 24, column 1, of the status line's window
  std::string row23;      // what row 23 reads afterwards
  std::string row24;
  int cursorColumn;
};
void PrintTo(const FullRowCase& c, std::ostream* os) { *os << c.name; }

class FullRowTest : public ConsoleTest, public ::testing::WithParamInterface<FullRowCase> {};

TEST_P(FullRowTest, WrapsInsideTheWindowAndSparesTheStatusLine) {
  const FullRowCase& c = GetParam();
  pc::Window(1, pc::kScreenRows, pc::kScreenColumns, pc::kScreenRows);
  pc::CrtWrite("STATUS");
  pc::Window(1, 1, pc::kScreenColumns, pc::kScreenRows - 1);
  pc::GotoXY(1, 24);
  PutText(PString(c.text.data(), static_cast<int>(c.text.size())));

  EXPECT_EQ(ScreenRowText(23), c.row23);
  EXPECT_EQ(ScreenRowText(24), c.row24);
  EXPECT_EQ(ScreenRowText(25), "STATUS");
  EXPECT_EQ(pc::CursorScreenRow(), 24);
  EXPECT_EQ(pc::CursorScreenColumn(), c.cursorColumn);
}

const std::string kFullRow(80, '=');

INSTANTIATE_TEST_SUITE_P(
    Texts, FullRowTest,
    ::testing::Values(FullRowCase{"ExactlyOneRow", kFullRow, kFullRow, "", 1},
                      FullRowCase{"OneRowThenTheLineEnd", kFullRow + "\r\n", "", "", 1},
                      FullRowCase{"PastTheRow", kFullRow + "ab", kFullRow, "ab", 3},
                      FullRowCase{"TwoRowsAndAHalf", kFullRow + kFullRow + "xyz", kFullRow, "xyz", 4},
                      FullRowCase{"ColourSequenceAtTheLastColumn", std::string(79, '-') + "\x1b[31;40;1m!x",
                                  std::string(79, '-') + "!", "x", 2}),
    [](const ::testing::TestParamInfo<FullRowCase>& info) { return std::string(info.param.name); });

// A stop key suppresses the echo and the line ends after a prompt on row 24; the prompts
// that follow still stay in the window, however often it happens.
TEST_F(ConsoleTest, PromptsAfterStopKeysNeverReachTheStatusLine) {
  pc::Window(1, pc::kScreenRows, pc::kScreenColumns, pc::kScreenRows);
  pc::CrtWrite("STATUS");
  pc::Window(1, 1, pc::kScreenColumns, pc::kScreenRows - 1);
  pc::GotoXY(1, 24);
  for (int answer = 0; answer < 5; ++answer) {
    SCOPED_TRACE(answer);
    ResumeOutput();
    PutColoured("Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]? ", 6, false);
    machine.Type(" ");
    PutLine("2");
    PutColouredLine("You are right!", 7, true);
    PutNewLine();
    EXPECT_EQ(ScreenRowText(25), "STATUS");
    EXPECT_LE(pc::CursorScreenRow(), 24);
  }
}

// Suppressed output is still work: it never lets the machine block as a key wait would.
TEST_F(ConsoleTest, SuppressedTextNeverReleasesTheCpu) {
  machine.Type(" ");
  PutText("x");
  ASSERT_TRUE(stopOutput);
  for (int i = 0; i < 10 * pc::kEmptyPollsBeforeWait; ++i) PutText("suppressed");
  EXPECT_EQ(machine.releases, 0);

  // The last text's own look counts as the first empty poll of the run.
  for (int i = 1; i < pc::kEmptyPollsBeforeWait; ++i) pc::KeyPressed();
  EXPECT_EQ(machine.releases, 1) << "a door that only looks for keys still releases the CPU";
}

// After a wait that found nothing (a timed-out answer), the next text goes out at once: its
// stop-key look is part of writing, not another wait.
TEST_F(ConsoleTest, TheFirstTextAfterAnEmptyWaitDoesNotWait) {
  for (int i = 0; i < pc::kEmptyPollsBeforeWait; ++i) pc::KeyPressed();
  ASSERT_EQ(machine.releases, 1);
  PutLine("Timed Out!");
  EXPECT_EQ(machine.releases, 1);
  EXPECT_EQ(ScreenRowText(1), "Timed Out!");
}

TEST_F(ConsoleTest, ALineFeedAboveTheLastRowKeepsItsColumn) {
  PutText("ab\ncd");
  EXPECT_EQ(ScreenRowText(1), "ab");
  EXPECT_EQ(ScreenRowText(2), "  cd");
  EXPECT_EQ(pc::CursorScreenColumn(), 5);
}

}  // namespace
