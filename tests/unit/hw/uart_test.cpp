// The 8250-family UART model: register writes and reads with what the part answers, against a
// far end the test plays and a clock the test sets.

#include "platform/hw/uart.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/hw/serial_line.h"
#include "platform/hw/uart_registers.h"

namespace {

using namespace hw;  // the part and its register names

constexpr uint16_t kDivisor2400 = 48;
constexpr uint16_t kDivisor9600 = 12;
constexpr uint16_t kDivisor115200 = 1;

// The far end: bytes offered from given moments, bytes sent, modem inputs the test sets.
class ScriptedLine : public hw::SerialLine {
 public:
  void Offer(int64_t at, const std::string& bytes) {
    for (char c : bytes) offers.push_back({at, static_cast<uint8_t>(c)});
  }
  void Send(uint8_t byte) override { sent += static_cast<char>(byte); }
  bool ReceiveReady() override { return !offers.empty() && offers.front().first <= now; }
  uint8_t Receive() override {
    uint8_t byte = offers.front().second;
    offers.pop_front();
    return byte;
  }
  void SetModemOutputs(bool dtr, bool rts) override { outputs.emplace_back(dtr, rts); }
  hw::ModemInputs ModemStatus() override { return inputs; }
  void SetFormat(uint32_t divisor, uint8_t lcr) override { formats.emplace_back(divisor, lcr); }
  bool Paced() const override { return paced; }

  int64_t now = 0;
  bool paced = false;
  hw::ModemInputs inputs;
  std::deque<std::pair<int64_t, uint8_t>> offers;
  std::string sent;
  std::vector<std::pair<bool, bool>> outputs;
  std::vector<std::pair<uint32_t, uint8_t>> formats;
};

// A UART on a scripted line, and the moment the test has reached.
struct Board {
  explicit Board(UartKind kind, bool paced = false) : uart(kind) {
    line.paced = paced;
    uart.Attach(&line);
  }
  void At(int64_t t) {
    now = line.now = t;
    uart.Step(t);
  }
  uint8_t In(uint8_t offset) { return uart.Read(offset, now); }
  void Out(uint8_t offset, uint8_t value) { uart.Write(offset, value, now); }
  void SetRate(uint16_t divisor, uint8_t lcr) {
    Out(kLcr, kLcrDlab);
    Out(kDll, static_cast<uint8_t>(divisor));
    Out(kDlm, static_cast<uint8_t>(divisor >> 8));
    Out(kLcr, lcr);
  }

  ScriptedLine line;
  Uart uart;
  int64_t now = 0;
};

// A script: register writes, reads with the answer expected, and moves of the clock.
enum class Op { kWrite, kRead, kStep };
struct Access {
  Op op;
  uint8_t offset;
  uint8_t value;  // written, or expected
  int64_t at;
  const char* what;
};
Access W(uint8_t offset, uint8_t value) { return {Op::kWrite, offset, value, 0, ""}; }
Access R(uint8_t offset, uint8_t expect, const char* what) {
  return {Op::kRead, offset, expect, 0, what};
}
Access At(int64_t t) { return {Op::kStep, 0, 0, t, ""}; }

void Play(Board& board, const std::vector<Access>& script) {
  for (size_t i = 0; i < script.size(); ++i) {
    const Access& a = script[i];
    switch (a.op) {
      case Op::kWrite:
        board.Out(a.offset, a.value);
        break;
      case Op::kStep:
        board.At(a.at);
        break;
      case Op::kRead:
        SCOPED_TRACE("step " + std::to_string(i) + ": " + a.what);
        EXPECT_EQ(board.In(a.offset), a.value);
        break;
    }
  }
}

constexpr UartKind kKinds[] = {UartKind::k8250, UartKind::k16450, UartKind::k16550,
                               UartKind::k16550A};
const char* const kKindNames[] = {"8250", "16450", "16550", "16550A"};

struct KindRow {
  Op op;
  uint8_t offset;
  uint8_t value;                 // written
  std::array<uint8_t, 4> reads;  // 8250, 16450, 16550, 16550A
  const char* what;
};

const KindRow kKindRows[] = {
    {Op::kRead, kIir, 0, {0x01, 0x01, 0x01, 0x01}, "power-on: no interrupt pending"},
    {Op::kRead, kLsr, 0, {0x60, 0x60, 0x60, 0x60}, "power-on: THRE and TEMT"},
    {Op::kRead, kIer, 0, {0x00, 0x00, 0x00, 0x00}, "power-on IER"},
    {Op::kRead, kMcr, 0, {0x00, 0x00, 0x00, 0x00}, "power-on MCR"},
    {Op::kRead, kMsr, 0, {0x00, 0x00, 0x00, 0x00}, "inputs low, no deltas"},
    {Op::kWrite, kFcr, kFcrEnable | kFcrClearRx | kFcrClearTx, {}, ""},
    {Op::kRead, kIir, 0, {0x01, 0x01, 0x81, 0xC1}, "FIFO bits after FCR 0x07"},
    {Op::kWrite, kScr, 0x55, {}, ""},
    {Op::kRead, kScr, 0, {0xFF, 0x55, 0x55, 0x55}, "scratch keeps 0x55, none on the 8250"},
    {Op::kWrite, kScr, 0xAA, {}, ""},
    {Op::kRead, kScr, 0, {0xFF, 0xAA, 0xAA, 0xAA}, "scratch keeps 0xAA, none on the 8250"},
    {Op::kWrite, kLcr, kLcrDlab | kLcr8N1, {}, ""},
    {Op::kWrite, kDll, 0x80, {}, ""},
    {Op::kWrite, kDlm, 0x01, {}, ""},
    {Op::kRead, kDll, 0, {0x80, 0x80, 0x80, 0x80}, "DLL under DLAB"},
    {Op::kRead, kDlm, 0, {0x01, 0x01, 0x01, 0x01}, "DLM under DLAB"},
    {Op::kRead, kLcr, 0, {0x83, 0x83, 0x83, 0x83}, "LCR reads as written"},
    {Op::kWrite, kLcr, kLcr8N1, {}, ""},
    {Op::kRead, kIer, 0, {0x00, 0x00, 0x00, 0x00}, "DLAB off: offset 1 is IER again"},
    {Op::kWrite, kIer, 0xFF, {}, ""},
    {Op::kRead, kIer, 0, {0x0F, 0x0F, 0x0F, 0x0F}, "IER upper bits read 0"},
    {Op::kRead, kIir, 0, {0x02, 0x02, 0x82, 0xC2}, "THRE: enabled with the holding register empty"},
    {Op::kRead, kIir, 0, {0x01, 0x01, 0x81, 0xC1}, "the IIR read that reported THRE cleared it"},
    {Op::kWrite, kMcr, 0xFF, {}, ""},
    {Op::kRead, kMcr, 0, {0x1F, 0x1F, 0x1F, 0x1F}, "MCR upper bits read 0"},
    {Op::kRead, kIir, 0, {0x00, 0x00, 0x80, 0xC0}, "modem status: the loop raised every input"},
    {Op::kRead, kMsr, 0, {0xFB, 0xFB, 0xFB, 0xFB}, "all inputs, deltas but no TERI on a rise"},
    {Op::kRead, kIir, 0, {0x01, 0x01, 0x81, 0xC1}, "the MSR read cleared the deltas"},
    {Op::kWrite, kFcr, 0x00, {}, ""},
    {Op::kRead, kIir, 0, {0x01, 0x01, 0x02, 0x02}, "FIFO off: its bits go, THRE comes at once"},
};

TEST(Uart, EachKindAnswersItsRegistersAsTheDatasheetSays) {
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    SCOPED_TRACE(kKindNames[k]);
    Board board(kKinds[k]);
    for (const KindRow& row : kKindRows) {
      if (row.op == Op::kWrite) {
        board.Out(row.offset, row.value);
      } else {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(board.In(row.offset), row.reads[k]);
      }
    }
  }
}

TEST(Uart, ResetReturnsToThePowerOnState) {
  Board board(UartKind::k16550A);
  board.line.Offer(0, "q");
  Play(board, {W(kFcr, kFcrEnable), W(kIer, kIerImplemented), W(kMcr, kMcrDtr | kMcrOut2),
               W(kScr, 0x42), W(kLcr, kLcrDlab | kLcr8N1), At(0)});
  board.uart.Reset();
  Play(board,
       {R(kIir, 0x01, "IIR"), R(kLcr, 0x00, "LCR"), R(kMcr, 0x00, "MCR"), R(kIer, 0x00, "IER"),
        R(kLsr, 0x60, "LSR: the received byte is gone"), R(kScr, 0x00, "SCR")});
  EXPECT_EQ(board.line.outputs.back(), std::make_pair(false, false));
}

TEST(Uart, InterruptsComeInPriorityOrderEachClearedAsTheDatasheetSays) {
  Board board(UartKind::k16450, /*paced=*/true);
  board.SetRate(kDivisor9600, kLcr8N1);
  const int64_t c = board.uart.CharacterTimes(1);
  board.line.Offer(0, "AB");
  Play(board, {W(kMcr, kMcrOut2), W(kIer, kIerImplemented), At(0), At(c)});
  board.line.inputs.cts = true;
  board.At(c);
  EXPECT_TRUE(board.uart.InterruptOutput());
  Play(board,
       {R(kIir, kIirLineStatus, "overrun ranks highest"),
        R(kIir, kIirLineStatus, "reading IIR leaves the line status pending"),
        R(kLsr, kLsrDr | kLsrOe | kLsrThre | kLsrTemt, "the LSR read clears OE"),
        R(kIir, kIirRda, "received data next"),
        R(kRbr, 'B', "the overrunning byte replaced A in RBR"), R(kIir, kIirThre, "THRE next"),
        R(kIir, kIirModemStatus, "the IIR read that reported THRE cleared it"),
        R(kMsr, kMsrCts | kMsrDcts, "CTS rose"),
        R(kIir, kIirNoInterrupt, "the MSR read cleared the last source")});
  EXPECT_FALSE(board.uart.InterruptOutput());
}

TEST(Uart, ThreRisesWhenEnabledAndWhenTheHoldingRegisterEmpties) {
  Board board(UartKind::k16450, /*paced=*/true);
  board.SetRate(kDivisor9600, kLcr8N1);
  const int64_t c = board.uart.CharacterTimes(1);
  EXPECT_EQ(c, 1041667);  // 10 bits at 9600 bit/s
  Play(board, {R(kIir, kIirNoInterrupt, "THRE not enabled"), W(kIer, kIerThre),
               R(kIir, kIirThre, "enabling it with the holding register empty raises it"),
               R(kIir, kIirNoInterrupt, "the IIR read cleared it"), W(kThr, 'A'),
               R(kLsr, kLsrThre, "A went on to the shift register: THRE, not TEMT"),
               R(kIir, kIirThre, "the holding register emptied"), W(kThr, 'B'),
               R(kLsr, 0x00, "B waits in the holding register"),
               R(kIir, kIirNoInterrupt, "writing THR cleared THRE")});
  EXPECT_EQ(board.uart.NextDeadline(0), c);
  Play(board, {At(c - 1), R(kLsr, 0x00, "A still on the wire")});
  EXPECT_EQ(board.line.sent, "");
  Play(board, {At(c), R(kLsr, kLsrThre, "A sent, B in the shift register"),
               R(kIir, kIirThre, "the holding register emptied again")});
  EXPECT_EQ(board.line.sent, "A");
  Play(board, {At(2 * c), R(kLsr, kLsrThre | kLsrTemt, "both sent")});
  EXPECT_EQ(board.line.sent, "AB");
  EXPECT_EQ(board.uart.NextDeadline(2 * c), Uart::kNoDeadline);
}

TEST(Uart, CharacterTimeOutOnAPacedLineComesAfterFourCharacterTimes) {
  Board board(UartKind::k16550A, /*paced=*/true);
  board.SetRate(kDivisor2400, kLcr8N1);
  const int64_t c = board.uart.CharacterTimes(1);
  const int64_t four = board.uart.CharacterTimes(4);
  EXPECT_EQ(c, 4166667);  // 4.1667 ms at 2400 8N1
  EXPECT_EQ(four, 16666667);
  board.line.Offer(0, "ab");
  Play(board, {W(kFcr, kFcrEnable | kFcrTrigger4), W(kIer, kIerRda), At(0), At(c)});
  // b arrived at c and restarted the timer that a started at 0.
  EXPECT_EQ(board.uart.NextDeadline(c), c + four);
  const int64_t read = c + 16667000;
  Play(board, {At(c + 16666000), R(kIir, 0xC1, "not before four character times"), At(read),
               R(kIir, 0xCC, "character time-out"), R(kRbr, 'a', "first byte"),
               R(kIir, 0xC1, "the read clears the time-out and restarts its timer"),
               At(read + 16666000), R(kIir, 0xC1, "b alone, not yet four characters on"),
               At(read + 16667000), R(kIir, 0xCC, "time-out again"), R(kRbr, 'b', "last byte"),
               At(read + 100000000), R(kIir, 0xC1, "an empty FIFO times nothing out")});
  EXPECT_EQ(board.uart.NextDeadline(board.now), Uart::kNoDeadline);
}

TEST(Uart, CharacterTimeOutOnAnUnpacedLineComesOnceTheLineHasNothingMore) {
  Board board(UartKind::k16550A);
  board.line.Offer(0, "abc");
  board.line.Offer(10, "d");
  Play(board, {W(kFcr, kFcrEnable | kFcrTrigger14), W(kIer, kIerRda), At(0),
               R(kIir, 0xCC, "three bytes below the trigger and nothing more: time-out"),
               R(kRbr, 'a', "first byte"), R(kIir, 0xC1, "the read clears the time-out"), At(0),
               R(kIir, 0xCC, "and the next step runs it out again"), At(10), R(kRbr, 'b', "b"),
               R(kRbr, 'c', "c"), R(kRbr, 'd', "d came at 10"), At(10), R(kIir, 0xC1, "empty")});
  EXPECT_EQ(board.uart.NextDeadline(10), Uart::kNoDeadline);
}

TEST(Uart, ReceivedDataInterruptWaitsForTheTriggerLevel) {
  const std::pair<uint8_t, int> kTriggers[] = {
      {kFcrTrigger1, 1}, {kFcrTrigger4, 4}, {kFcrTrigger8, 8}, {kFcrTrigger14, 14}};
  for (const auto& [bits, level] : kTriggers) {
    SCOPED_TRACE("trigger level " + std::to_string(level));
    Board board(UartKind::k16550A, /*paced=*/true);
    board.SetRate(kDivisor115200, kLcr8N1);
    const int64_t c = board.uart.CharacterTimes(1);
    board.line.Offer(0, std::string(16, 'x'));
    Play(board, {W(kFcr, kFcrEnable | bits), W(kIer, kIerRda)});
    for (int k = 1; k <= level; ++k) {
      board.At((k - 1) * c);
      SCOPED_TRACE(std::to_string(k) + " bytes in the FIFO");
      EXPECT_EQ(board.In(kIir), k < level ? 0xC1 : 0xC4);
    }
    board.In(kRbr);
    EXPECT_EQ(board.In(kIir), 0xC1) << "one read takes the FIFO below the trigger";
  }
}

TEST(Uart, ModemStatusDeltasFollowTheInputsUntilRead) {
  struct Row {
    hw::ModemInputs inputs;  // dcd, cts, dsr, ri
    uint8_t msr;
    const char* what;
  };
  const Row kRows[] = {
      {{false, true, false, false}, 0x11, "CTS up: DCTS"},
      {{false, true, false, false}, 0x10, "no change: the read cleared DCTS"},
      {{false, true, true, true}, 0x72, "DSR and RI up: DDSR, and no TERI on RI rising"},
      {{false, true, true, false}, 0x34, "RI down: TERI"},
      {{true, false, true, false}, 0xA9, "DCD up, CTS down: DDCD and DCTS"},
      {{false, false, false, false}, 0x0A, "all down"},
  };
  Board board(UartKind::k16550A);
  board.Out(kIer, kIerMs);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    board.line.inputs = row.inputs;
    board.At(0);
    EXPECT_EQ(board.In(kIir), (row.msr & kMsrDeltas) ? kIirModemStatus : kIirNoInterrupt);
    EXPECT_EQ(board.In(kMsr), row.msr);
  }
}

TEST(Uart, LoopbackReturnsBytesAndWiresInputsToOutputs) {
  Board board(UartKind::k16450);
  board.line.inputs = {.dcd = true, .cts = true};
  board.line.Offer(1, "L");
  Play(board, {W(kMcr, kMcrDtr | kMcrRts | kMcrOut2), W(kIer, kIerRda), At(0),
               R(kMsr, kMsrCts | kMsrDcd | kMsrDcts | kMsrDdcd, "the line's CTS and DCD rose")});
  EXPECT_EQ(board.line.outputs.back(), std::make_pair(true, true));
  Play(board, {W(kMcr, kMcrLoop | kMcrDtr | kMcrRts | kMcrOut2)});
  EXPECT_EQ(board.line.outputs.back(), std::make_pair(false, false)) << "outputs forced off";
  const size_t outputCalls = board.line.outputs.size();
  Play(board, {R(kMsr, kMsrCts | kMsrDsr | kMsrDcd | kMsrDdsr, "RTS-CTS, DTR-DSR, OUT2-DCD"),
               W(kMcr, kMcrLoop | kMcrDtr | kMcrOut1),
               R(kMsr, kMsrDsr | kMsrRi | kMsrDcts | kMsrDdcd, "OUT1 to RI, no TERI on a rise"),
               W(kMcr, kMcrLoop | kMcrOut2),
               R(kMsr, kMsrDcd | kMsrDdsr | kMsrTeri | kMsrDdcd, "RI fell: TERI"), W(kThr, 'X'),
               At(1), R(kIir, kIirRda, "the byte came back into the receiver"), R(kRbr, 'X', "X")});
  EXPECT_FALSE(board.uart.InterruptOutput()) << "OUT2 is forced inactive in loopback";
  EXPECT_EQ(board.line.outputs.size(), outputCalls) << "the line's DTR and RTS stayed off";
  EXPECT_EQ(board.line.sent, "") << "nothing reaches the line";
  EXPECT_EQ(board.line.offers.size(), 1u) << "the receiver does not listen to the line";
  Play(board, {W(kMcr, kMcrDtr | kMcrRts | kMcrOut2), At(1),
               R(kMsr, kMsrCts | kMsrDcd | kMsrDcts, "the line's inputs again"),
               R(kRbr, 'L', "and its byte")});
  EXPECT_EQ(board.line.outputs.back(), std::make_pair(true, true));
}

TEST(Uart, APacedReceiverTakesOneByteEachCharacterTimeAndCatchesUpAfterALateStep) {
  Board board(UartKind::k16550A, /*paced=*/true);
  board.SetRate(kDivisor9600, kLcr8N1);
  const int64_t c = board.uart.CharacterTimes(1);
  board.Out(kFcr, kFcrEnable);
  board.line.Offer(0, "abcd");
  auto drain = [&board] {
    std::string read;
    while (board.In(kLsr) & kLsrDr) read += static_cast<char>(board.In(kRbr));
    return read;
  };
  const std::pair<int64_t, const char*> kSteps[] = {
      {0, "a"}, {c - 1, ""}, {c, "b"}, {4 * c, "cd"}, {5 * c, ""}};
  for (const auto& [at, bytes] : kSteps) {
    SCOPED_TRACE("at " + std::to_string(at));
    board.At(at);
    EXPECT_EQ(drain(), bytes);
  }
  board.line.Offer(6 * c, "e");
  board.At(6 * c);
  EXPECT_EQ(drain(), "e") << "after an idle spell a byte is taken when it comes";
}

TEST(Uart, APacedLineOverrunsWhenThereIsNoRoom) {
  struct Case {
    const char* name;
    uint8_t fcr;
    std::string offered;
    std::string read;
  };
  const Case kCases[] = {
      {"without FIFO the new byte overwrites RBR", 0, "AB", "B"},
      {"a full FIFO keeps its bytes and loses the new one", kFcrEnable, "abcdefghijklmnopq",
       "abcdefghijklmnop"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    Board board(UartKind::k16550A, /*paced=*/true);
    board.SetRate(kDivisor115200, kLcr8N1);
    const int64_t c = board.uart.CharacterTimes(1);
    board.Out(kFcr, test.fcr);
    board.line.Offer(0, test.offered);
    for (size_t k = 0; k < test.offered.size(); ++k) board.At(static_cast<int64_t>(k) * c);
    EXPECT_EQ(board.In(kLsr), kLsrDr | kLsrOe | kLsrThre | kLsrTemt);
    std::string read;
    while (board.In(kLsr) & kLsrDr) read += static_cast<char>(board.In(kRbr));
    EXPECT_EQ(read, test.read);
    EXPECT_EQ(board.In(kLsr), kLsrThre | kLsrTemt) << "the first LSR read cleared OE";
  }
}

TEST(Uart, Out2GatesThePendingInterruptOntoTheBus) {
  const std::pair<uint8_t, bool> kCases[] = {{0, false},
                                             {kMcrOut1, false},
                                             {kMcrDtr | kMcrRts, false},
                                             {kMcrOut2, true},
                                             {kMcrOut2 | kMcrDtr | kMcrRts, true},
                                             {kMcrOut2 | kMcrLoop, false}};
  for (const auto& [mcr, output] : kCases) {
    SCOPED_TRACE("MCR " + std::to_string(mcr));
    Board board(UartKind::k16550A);
    Play(board, {W(kMcr, mcr), W(kIer, kIerThre)});
    EXPECT_EQ(board.uart.InterruptOutput(), output);
    board.In(kIir);
    EXPECT_FALSE(board.uart.InterruptOutput()) << "nothing pending";
  }
}

TEST(Uart, AnUnpacedLineNeitherWaitsNorOverruns) {
  Board board(UartKind::k16450);
  Play(board, {W(kThr, 'h'), R(kLsr, kLsrThre | kLsrTemt, "sent at once"), W(kThr, 'i')});
  EXPECT_EQ(board.line.sent, "hi");
  board.line.Offer(0, "xyz");
  std::string read;
  for (int i = 0; i < 3; ++i) {
    board.At(0);
    EXPECT_EQ(board.In(kLsr), kLsrDr | kLsrThre | kLsrTemt) << "one byte in RBR, no overrun";
    read += static_cast<char>(board.In(kRbr));
  }
  EXPECT_EQ(read, "xyz");
  EXPECT_EQ(board.uart.NextDeadline(0), Uart::kNoDeadline);
}

TEST(Uart, TheLineHearsTheFormatAndTheModemOutputs) {
  Board board(UartKind::k16550A);
  ASSERT_FALSE(board.line.formats.empty());
  EXPECT_EQ(board.line.formats.back(), std::make_pair(65536u, uint8_t{0})) << "divisor 0";
  board.line.formats.clear();
  board.SetRate(kDivisor9600, kLcr8N1);
  const std::vector<std::pair<uint32_t, uint8_t>> kFormats = {
      {65536, kLcrDlab}, {kDivisor9600, kLcrDlab}, {kDivisor9600, kLcr8N1}};
  EXPECT_EQ(board.line.formats, kFormats) << "one call per change; DLM stayed 0";

  const std::pair<uint8_t, size_t> kWrites[] = {
      {kMcrDtr, 1}, {kMcrDtr | kMcrRts, 2}, {kMcrDtr | kMcrRts | kMcrOut2, 2}, {kMcrOut2, 3}};
  board.line.outputs.clear();
  for (const auto& [mcr, calls] : kWrites) {
    SCOPED_TRACE("MCR " + std::to_string(mcr));
    board.Out(kMcr, mcr);
    ASSERT_EQ(board.line.outputs.size(), calls);
    EXPECT_EQ(board.line.outputs.back(),
              std::make_pair((mcr & kMcrDtr) != 0, (mcr & kMcrRts) != 0));
  }
}

}  // namespace
