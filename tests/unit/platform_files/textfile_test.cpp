// The text-file layer over a driver held in memory: the line rules, the order in which the
// layer calls the driver's routines, the mode errors and the fatal-error report.

#include "platform/dos/textfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/halt.h"
#include "tests/support/scripted_machine.h"

namespace {

// What the routines below read from and write to, and what they saw.
struct MemoryDriver {
  std::string input;
  size_t readAt = 0;
  size_t chunk = pc::kTextBufferSize;  // bytes the fill routine delivers at most
  std::string output;
  std::vector<std::string> calls;
  int openResult = 0;
  int inOutResult = 0;
};

MemoryDriver driver;

int MemoryFill(pc::TextRec& file) {
  driver.calls.push_back("fill");
  if (driver.inOutResult != 0) return driver.inOutResult;
  size_t count = driver.input.size() - driver.readAt;
  if (count > driver.chunk) count = driver.chunk;
  if (count > file.bufSize) count = file.bufSize;
  std::memcpy(file.buffer, driver.input.data() + driver.readAt, count);
  driver.readAt += count;
  file.bufPos = 0;
  file.bufEnd = static_cast<uint16_t>(count);
  return 0;
}

int MemoryWriteOut(pc::TextRec& file) {
  driver.calls.push_back("out " + std::to_string(file.bufPos));
  if (driver.inOutResult != 0) return driver.inOutResult;
  driver.output.append(reinterpret_cast<const char*>(file.buffer), file.bufPos);
  file.bufPos = 0;
  return 0;
}

int MemoryFlush(pc::TextRec&) {
  driver.calls.push_back("flush");
  return 0;
}

int MemoryClose(pc::TextRec&) {
  driver.calls.push_back("close");
  return 0;
}

int MemoryOpen(pc::TextRec& file) {
  const bool input = file.mode == pc::TextMode::kInput;
  driver.calls.push_back(std::string(input ? "open input" : "open output") + " at " +
                         std::to_string(file.bufPos) + "/" + std::to_string(file.bufEnd));
  file.inOutFunc = input ? MemoryFill : MemoryWriteOut;
  file.flushFunc = MemoryFlush;
  file.closeFunc = MemoryClose;
  return driver.openResult;
}

class TextLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = MemoryDriver();
    file.openFunc = MemoryOpen;
    pc::IOResult();
  }

  void OpenInput(const std::string& bytes, size_t chunk) {
    driver.input = bytes;
    driver.chunk = chunk;
    pc::Reset(file);
    ASSERT_EQ(pc::IOResult(), 0);
  }

  PString ReadLineText(int maxLength = PString::kMax) {
    PString text;
    pc::ReadString(file, text, maxLength);
    EXPECT_EQ(pc::IOResult(), 0);
    pc::ReadLine(file);
    EXPECT_EQ(pc::IOResult(), 0);
    return text;
  }

  int CallsOf(const std::string& name) const {
    int count = 0;
    for (const std::string& call : driver.calls) count += call == name;
    return count;
  }

  test::ScriptedMachine machine;
  pc::TextRec file;
};

struct LineCase {
  const char* what;
  std::string bytes;
  int maxLength;
  std::vector<std::string> lines;  // what ReadString then ReadLine give until Eof
};

TEST_F(TextLayer, LineRulesHoldWhateverTheDriverDeliversAtATime) {
  const std::string longLine(300, 'x');
  const LineCase cases[] = {
      {"CR LF ends a line", "ONE\r\nTWO\r\n", 255, {"ONE", "TWO"}},
      {"a line feed alone ends no line", "ONE\nTWO\r\n", 255, {"ONE\nTWO"}},
      {"one line feed after CR is skipped", "A\r\n\nB\r\n", 255, {"A", "\nB"}},
      {"CR alone ends a line", "A\rB\r", 255, {"A", "B"}},
      {"CR CR makes an empty line", "A\r\rB", 255, {"A", "", "B"}},
      {"no final line end", "FIRST\r\nLAST", 255, {"FIRST", "LAST"}},
      {"the mark 26 ends the file",
       "AB\x1A"
       "CD\r\nEF\r\n",
       255,
       {"AB"}},
      {"the mark at a line start",
       "AB\r\n\x1A"
       "CD\r\n",
       255,
       {"AB"}},
      {"a file of the mark alone", "\x1A", 255, {}},
      {"an empty file", "", 255, {}},
      {"a long line is cut, its rest skipped", "ABCDEFGHIJ\r\nNEXT\r\n", 4, {"ABCD", "NEXT"}},
      {"the string's maximum", longLine + "\r\nNEXT\r\n", 255, {longLine.substr(0, 255), "NEXT"}},
  };
  const size_t chunks[] = {1, 3, pc::kTextBufferSize};
  for (const LineCase& c : cases) {
    for (size_t chunk : chunks) {
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      driver = MemoryDriver();
      OpenInput(c.bytes, chunk);
      for (const std::string& line : c.lines) {
        EXPECT_FALSE(pc::Eof(file));
        EXPECT_EQ(ReadLineText(c.maxLength), line);
      }
      EXPECT_TRUE(pc::Eof(file));
      // Past the end every read gives an empty string, without an error.
      EXPECT_EQ(ReadLineText(), "");
      EXPECT_EQ(ReadLineText(), "");
      EXPECT_TRUE(pc::Eof(file));
      pc::Close(file);
      EXPECT_EQ(pc::IOResult(), 0);
    }
  }
}

// Bytes are taken as the driver delivers them, line ends and end-of-file marks among them, for
// a reader with line rules of its own; reading past the end gives none.
TEST_F(TextLayer, ReadBytesTakesEveryByteWithoutTheLineRules) {
  const std::string bytes = std::string("A\nB\r\n\x1a" "C\rD") + std::string(300, 'x') + "\x1a";
  const size_t chunks[] = {1, 3, pc::kTextBufferSize};
  const uint16_t asks[] = {1, 7, 200};
  for (size_t chunk : chunks) {
    for (uint16_t ask : asks) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", " + std::to_string(ask) + " at a time");
      driver = MemoryDriver();
      OpenInput(bytes, chunk);
      std::string read;
      uint8_t block[200];
      for (uint16_t got; (got = pc::ReadBytes(file, block, ask)) > 0;) {
        EXPECT_LE(got, ask);
        EXPECT_EQ(pc::IOResult(), 0);
        read.append(reinterpret_cast<const char*>(block), got);
      }
      EXPECT_EQ(read, bytes);
      EXPECT_EQ(pc::ReadBytes(file, block, ask), 0);
      pc::Close(file);
      EXPECT_EQ(pc::IOResult(), 0);
    }
  }
  uint8_t byte = 0;
  EXPECT_EQ(pc::ReadBytes(file, &byte, 1), 0);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
}

TEST_F(TextLayer, ReadStringLeavesTheRestOfTheLineForTheNextRead) {
  OpenInput("ABCDEFG\r\n", pc::kTextBufferSize);
  PString text;
  pc::ReadString(file, text, 3);
  EXPECT_EQ(text, "ABC");
  pc::ReadString(file, text, 3);
  EXPECT_EQ(text, "DEF");
  pc::ReadString(file, text);
  EXPECT_EQ(text, "G");
}

TEST_F(TextLayer, FillIsCalledOnlyWhenTheBufferIsUsedUp) {
  OpenInput("ABCDEFGHIJ\r\n", 4);
  PString text;
  pc::ReadString(file, text, 2);
  EXPECT_EQ(CallsOf("fill"), 1);
  pc::ReadString(file, text, 2);
  EXPECT_EQ(CallsOf("fill"), 1);
  pc::ReadString(file, text);
  EXPECT_EQ(text, "EFGHIJ");
  EXPECT_EQ(CallsOf("fill"), 3);
}

TEST_F(TextLayer, OpenSeesTheModeSetAndTheBufferEmptied) {
  file.bufPos = 17;
  file.bufEnd = 40;
  pc::Rewrite(file);
  ASSERT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(file.mode, pc::TextMode::kOutput);
  pc::Close(file);
  file.bufPos = 5;
  file.bufEnd = 9;
  pc::Reset(file);
  const std::vector<std::string> expected = {"open output at 0/0", "out 0", "close",
                                             "open input at 0/0"};
  EXPECT_EQ(driver.calls, expected);
}

TEST_F(TextLayer, OutputReachesTheDriverInFullBuffersAndAtClose) {
  pc::Rewrite(file);
  pc::Write(file, PString::Repeat('a', 127));
  EXPECT_EQ(CallsOf("out 128"), 0);
  EXPECT_EQ(CallsOf("flush"), 1);
  EXPECT_EQ(driver.output, "");
  pc::Write(file, PString("b"));
  EXPECT_EQ(CallsOf("out 128"), 1);
  EXPECT_EQ(CallsOf("flush"), 2);
  EXPECT_EQ(driver.output.size(), 128u);
  pc::WriteLine(file, PString("cd"));
  pc::WriteLine(file);
  EXPECT_EQ(CallsOf("flush"), 4);  // once per write statement
  EXPECT_EQ(driver.output.size(), 128u);
  driver.calls.clear();
  pc::Close(file);
  EXPECT_EQ(pc::IOResult(), 0);
  const std::vector<std::string> expected = {"out 6", "close"};
  EXPECT_EQ(driver.calls, expected);
  EXPECT_EQ(driver.output, std::string(127, 'a') + "bcd\r\n\r\n");
}

TEST_F(TextLayer, AFailedOpenIsTheResultAndLeavesTheFileClosed) {
  driver.openResult = 5;
  pc::Reset(file);
  EXPECT_EQ(pc::IOResult(), 5);
  EXPECT_EQ(pc::IOResult(), 0);  // reading the result clears it
  EXPECT_EQ(file.mode, pc::TextMode::kClosed);
  PString text("unchanged");
  pc::ReadString(file, text);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
  EXPECT_EQ(text, "");
}

TEST_F(TextLayer, OperationsInTheWrongModeGiveTheirCodes) {
  struct ModeCase {
    const char* what;
    pc::TextMode mode;
    void (*operation)(pc::TextRec&);
    uint16_t result;
  };
  auto read = [](pc::TextRec& f) {
    PString text;
    pc::ReadString(f, text);
  };
  auto readLine = [](pc::TextRec& f) { pc::ReadLine(f); };
  auto write = [](pc::TextRec& f) { pc::Write(f, PString("x")); };
  auto writeLine = [](pc::TextRec& f) { pc::WriteLine(f, PString("x")); };
  auto eof = [](pc::TextRec& f) { EXPECT_TRUE(pc::Eof(f)); };
  auto close = [](pc::TextRec& f) { pc::Close(f); };
  const ModeCase cases[] = {
      {"read closed", pc::TextMode::kClosed, read, pc::kIoNotOpen},
      {"read output", pc::TextMode::kOutput, read, pc::kIoNotInput},
      {"finish line output", pc::TextMode::kOutput, readLine, pc::kIoNotInput},
      {"eof closed", pc::TextMode::kClosed, eof, pc::kIoNotOpen},
      {"eof output", pc::TextMode::kOutput, eof, pc::kIoNotInput},
      {"write closed", pc::TextMode::kClosed, write, pc::kIoNotOpen},
      {"write input", pc::TextMode::kInput, write, pc::kIoNotOutput},
      {"write line input", pc::TextMode::kInput, writeLine, pc::kIoNotOutput},
      {"close closed", pc::TextMode::kClosed, close, pc::kIoNotOpen},
      {"read garbage", static_cast<pc::TextMode>(0x1234), read, pc::kIoNotAssigned},
      {"close garbage", static_cast<pc::TextMode>(0x1234), close, pc::kIoNotAssigned},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    driver = MemoryDriver();
    driver.input = "text\r\n";
    if (c.mode == pc::TextMode::kInput) pc::Reset(file);
    if (c.mode == pc::TextMode::kOutput) pc::Rewrite(file);
    if (c.mode != pc::TextMode::kInput && c.mode != pc::TextMode::kOutput) file.mode = c.mode;
    ASSERT_EQ(pc::IOResult(), 0);
    driver.calls.clear();
    c.operation(file);
    EXPECT_EQ(pc::IOResult(), c.result);
    EXPECT_TRUE(driver.calls.empty());
    file.mode = pc::TextMode::kClosed;
  }

  pc::TextRec unassigned;
  pc::Reset(unassigned);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotAssigned);
}

TEST_F(TextLayer, OpeningAnOpenFileClosesItFirst) {
  pc::Rewrite(file);
  pc::Write(file, PString("kept"));
  driver.calls.clear();
  pc::Reset(file);
  EXPECT_EQ(pc::IOResult(), 0);
  const std::vector<std::string> expected = {"out 4", "close", "open input at 0/0"};
  EXPECT_EQ(driver.calls, expected);
  EXPECT_EQ(driver.output, "kept");
}

TEST_F(TextLayer, AFailingInOutRoutineIsReportedAndNeverOverrunsTheBuffer) {
  pc::Rewrite(file);
  driver.inOutResult = pc::kIoDiskWrite;
  pc::Write(file, PString::Repeat('a', 200));
  EXPECT_EQ(pc::IOResult(), pc::kIoDiskWrite);
  EXPECT_EQ(CallsOf("flush"), 0);
  pc::Write(file, PString::Repeat('b', 200));
  EXPECT_EQ(pc::IOResult(), pc::kIoDiskWrite);
  EXPECT_LE(file.bufPos, pc::kTextBufferSize);

  driver = MemoryDriver();
  driver.input = "line\r\n";
  pc::Reset(file);
  ASSERT_EQ(pc::IOResult(), 0);
  driver.inOutResult = pc::kIoDiskRead;
  PString text;
  pc::ReadString(file, text);
  EXPECT_EQ(pc::IOResult(), pc::kIoDiskRead);
}

TEST_F(TextLayer, CheckIoReportsTheFailureToTheSysopAndHaltsWithItsNumber) {
  struct ReportCase {
    uint16_t code;
    const char* what;
    const char* line;
  };
  const ReportCase cases[] = {
      {5, "reading SFVORLEX.DAT", "Vorlex: I/O error 5 (access denied) while reading SFVORLEX.DAT"},
      {pc::kIoDiskRead, "reading SFVORLEX.DAT",
       "Vorlex: I/O error 100 (disk read error) while reading SFVORLEX.DAT"},
      {32, "writing SFVORLEX.TOP",
       "Vorlex: I/O error 32 (sharing violation) while writing SFVORLEX.TOP"},
      {77, "closing X", "Vorlex: I/O error 77 while closing X"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.code);
    machine.sysopMessages.clear();
    pc::SetIoResult(c.code);
    int halted = -1;
    try {
      pc::CheckIo(c.what);
    } catch (const test::Halted& h) {
      halted = h.code;
    }
    EXPECT_EQ(halted, c.code);
    EXPECT_EQ(pc::ExitCode(), c.code);
    ASSERT_EQ(machine.sysopMessages.size(), 1u);
    EXPECT_EQ(machine.sysopMessages[0], c.line);
  }

  machine.sysopMessages.clear();
  pc::SetIoResult(0);
  pc::CheckIo("reading SFDOORS.DAT");
  EXPECT_TRUE(machine.sysopMessages.empty());
}

}  // namespace
