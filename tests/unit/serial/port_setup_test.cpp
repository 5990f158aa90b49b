// Opening the caller's port: the UART's kind and its message for the sysop, the divisor and
// line format, the vector, the IRQ's mask bit and the muting of the port that shares the IRQ;
// and the restore of all of it when the door ends.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bios/console.h"
#include "tests/unit/serial/serial_fixture.h"

namespace {

using serialtest::Base;
using serialtest::kLcrEightBits;
using serialtest::kLcrSevenBits;
using serialtest::kLeftBefore;
using serialtest::MasterBit;
using serialtest::Mcr;
using serialtest::PreviousHandler;
using serialtest::ReadRegisters;
using serialtest::SerialTest;
using serialtest::SetMcr;
using serialtest::UartRegisters;
using serialtest::Vector;
using serialtest::WriteRegisters;

constexpr uint8_t kMcrOpen = hw::kMcrDtr | hw::kMcrRts | hw::kMcrOut2;
constexpr uint8_t kIerOpen = hw::kIerRda | hw::kIerRls | hw::kIerMs;

std::optional<int> HaltCode(void (*step)()) {
  try {
    step();
  } catch (const test::Halted& halted) {
    return halted.code;
  }
  return std::nullopt;
}

uint8_t FifoBits(int port) { return pc::PortIn(Base(port) + hw::kIir) & hw::kIirFifoBits; }

// ---- The UART's kind ----

struct KindCase {
  const char* name;
  hw::UartKind part;
  UartType detected;
  const char* text;
  uint8_t fifoBits;  // IIR's FIFO bits while the door has the port
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class DetectionTest : public SerialTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DetectionTest, TellsTheSysopAloneAndLeavesTheFifoOffAtTheEnd) {
  const KindCase& c = GetParam();
  machine.headless = true;
  test::ScriptedLine& line = machine.AttachLine(1, c.part);
  pc::PortOut(Base(1) + hw::kFcr, hw::kFcrEnable);  // a FIFO some program left on

  SerialStart(1, 2400);

  EXPECT_EQ(SerialDriver.UartKind, c.detected);
  const std::string line1 = std::string("\xFE ") + c.text + " UART detected.";
  EXPECT_EQ(test::ScreenRowText(1), line1);
  EXPECT_EQ(pc::CursorScreenRow(), 2) << "a line end follows";
  EXPECT_EQ(machine.sysopMessages, std::vector<std::string>{std::string("\u25A0 ") + c.text + " UART detected."});
  EXPECT_EQ(line.sent, "") << "the caller never sees it";
  EXPECT_EQ(FifoBits(1), c.fifoBits) << "receive trigger 8 on a FIFO part";

  SerialShutdown();
  EXPECT_EQ(FifoBits(1), 0) << "the FIFO is off after the door";
}

INSTANTIATE_TEST_SUITE_P(
    Parts, DetectionTest,
    ::testing::Values(KindCase{"Uart8250", hw::UartKind::k8250, UartType::k8250, "8250", 0},
                      KindCase{"Uart16450", hw::UartKind::k16450, UartType::k16450, "16450", 0},
                      KindCase{"Uart16550", hw::UartKind::k16550, UartType::k16550, "16550", hw::kIirFifoBits16550},
                      KindCase{"Uart16550A", hw::UartKind::k16550A, UartType::k16550A, "16550", hw::kIirFifoBits}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(SerialTest, WithASysopScreenTheUartMessageStaysOffStandardError) {
  machine.AttachLine(1);
  SerialStart(1, 2400);
  EXPECT_EQ(test::ScreenRowText(1), "\xFE 16550 UART detected.");
  EXPECT_TRUE(machine.sysopMessages.empty());
  EXPECT_EQ(machine.loggedMessages, std::vector<std::string>{"\u25A0 16550 UART detected."}) << "the sysop's log has it";
}

// ---- The line's rate and format ----

TEST_F(SerialTest, TheRateSelectsItsDivisorAndAnyOtherRateTheFastest) {
  test::ScriptedLine& line = machine.AttachLine(1);
  struct Case {
    uint32_t rate;
    uint32_t divisor;
  };
  const Case cases[] = {{110, 1047},  {300, 384},  {1200, 96}, {2400, 48},   {4800, 24},
                        {9600, 12},   {19200, 6},  {38400, 3}, {57600, 2},   {0, 1},
                        {115200, 1},  {14400, 1},  {65536 + 2400, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SerialStart(1, c.rate);
    EXPECT_EQ(line.divisor, c.divisor);
    EXPECT_EQ(SerialDriver.Settings.LineRate, c.rate);
    SerialShutdown();
  }
}

TEST_F(SerialTest, SettingsGiveTheLineControlValue) {
  test::ScriptedLine& line = machine.AttachLine(1);
  SerialStart(1, 2400);
  EXPECT_EQ(line.lcr, kLcrEightBits) << "the door's own line: 8N1";
  struct Case {
    char parity;
    int16_t dataBits;
    int16_t stopBits;
    uint8_t lcr;
  };
  const uint8_t parity = hw::kLcrParity;
  const uint8_t even = hw::kLcrParity | hw::kLcrEvenParity;
  const uint8_t mark = hw::kLcrParity | hw::kLcrStickParity;
  const uint8_t space = hw::kLcrParity | hw::kLcrEvenParity | hw::kLcrStickParity;
  const Case cases[] = {
      {'N', 8, 1, kLcrEightBits},         {'E', 7, 1, static_cast<uint8_t>(even | kLcrSevenBits)},
      {'O', 8, 2, static_cast<uint8_t>(parity | kLcrEightBits | hw::kLcrStopBits)},
      {'M', 8, 1, static_cast<uint8_t>(mark | kLcrEightBits)},
      {'S', 7, 1, static_cast<uint8_t>(space | kLcrSevenBits)},
      {'e', 8, 1, kLcrEightBits},         {'X', 8, 1, kLcrEightBits},
      {'N', 5, 1, kLcrEightBits},         {'N', 8, 0, static_cast<uint8_t>(kLcrEightBits | hw::kLcrStopBits)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.parity) + " " + std::to_string(c.dataBits) + " " + std::to_string(c.stopBits));
    SerialDriver.Settings.Parity = c.parity;
    SerialDriver.Settings.DataBits = c.dataBits;
    SerialDriver.Settings.StopBits = c.stopBits;
    SetLineRate(9600);
    EXPECT_EQ(line.lcr, c.lcr);
    EXPECT_EQ(line.divisor, 12u);
  }
}

// ---- Open and restore ----

struct RestoreCase {
  const char* name;
  int port;
  hw::UartKind part;
  bool maskedBefore;
  int sharing;  // the other port on the same IRQ
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public SerialTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, EverythingTheDoorChangedIsBackAfterShutdownWithDtrRaised) {
  const RestoreCase& c = GetParam();
  test::ScriptedLine* lines[5] = {};
  for (int port = 1; port <= 4; ++port) {
    lines[port] = &machine.AttachLine(port, port == c.port ? c.part : hw::UartKind::k16550A);
    if (port != c.port) SetMcr(port, kMcrOpen | hw::kMcrOut1);
  }
  WriteRegisters(c.port, kLeftBefore);
  pc::SetIntVec(Vector(c.port), PreviousHandler);
  const uint8_t masterBefore = static_cast<uint8_t>(c.maskedBefore ? pc::PortIn(hw::kPicMasterData) | MasterBit(c.port)
                                                                   : pc::PortIn(hw::kPicMasterData) & ~MasterBit(c.port));
  pc::PortOut(hw::kPicMasterData, masterBefore);
  const uint8_t slaveBefore = pc::PortIn(hw::kPicSlaveData);

  SerialStart(static_cast<uint8_t>(c.port), 2400);

  EXPECT_TRUE(SerialDriver.Installed);
  EXPECT_EQ(pc::GetIntVec(Vector(c.port)), &UartHandler);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), masterBefore & ~MasterBit(c.port)) << "only the port's IRQ unmasked";
  EXPECT_EQ(pc::PortIn(hw::kPicSlaveData), slaveBefore);
  const UartRegisters open = ReadRegisters(c.port);
  EXPECT_EQ(open.mcr, kMcrOpen);
  EXPECT_EQ(open.ier, kIerOpen) << "the transmit-empty interrupt stays off";
  EXPECT_EQ(open.lcr, kLcrEightBits);
  EXPECT_TRUE(lines[c.port]->dtr);
  EXPECT_TRUE(lines[c.port]->rts);
  EXPECT_TRUE(SerialDriver.RtsRaised);
  for (int port = 1; port <= 4; ++port) {
    if (port == c.port) continue;
    SCOPED_TRACE(port);
    const uint8_t expected = port == c.sharing ? (kMcrOpen | hw::kMcrOut1) & ~hw::kMcrOut2 : kMcrOpen | hw::kMcrOut1;
    EXPECT_EQ(Mcr(port), expected) << (port == c.sharing ? "muted: its OUT2 off" : "another IRQ: untouched");
  }

  SerialShutdown();

  EXPECT_FALSE(SerialDriver.Installed);
  UartRegisters expected = kLeftBefore;
  expected.mcr |= hw::kMcrDtr;
  EXPECT_EQ(ReadRegisters(c.port), expected);
  EXPECT_TRUE(lines[c.port]->dtr);
  EXPECT_EQ(pc::GetIntVec(Vector(c.port)), &PreviousHandler);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), masterBefore);
  EXPECT_EQ(pc::PortIn(hw::kPicSlaveData), slaveBefore);
  for (int port = 1; port <= 4; ++port) {
    if (port != c.port) {
      EXPECT_EQ(Mcr(port), kMcrOpen | hw::kMcrOut1) << port;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, RestoreTest,
    ::testing::Values(RestoreCase{"Com1On8250", 1, hw::UartKind::k8250, true, 3},
                      RestoreCase{"Com1On16450", 1, hw::UartKind::k16450, true, 3},
                      RestoreCase{"Com1On16550Unmasked", 1, hw::UartKind::k16550, false, 3},
                      RestoreCase{"Com1On16550A", 1, hw::UartKind::k16550A, true, 3},
                      RestoreCase{"Com2", 2, hw::UartKind::k16550A, true, 4},
                      RestoreCase{"Com3Unmasked", 3, hw::UartKind::k16450, false, 1},
                      RestoreCase{"Com4", 4, hw::UartKind::k8250, true, 2}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

TEST_F(SerialTest, ANewRateOnTheOpenPortIsSavedFromTheRestoredPort) {
  test::ScriptedLine& line = machine.AttachLine(1);
  WriteRegisters(1, kLeftBefore);
  pc::SetIntVec(Vector(1), PreviousHandler);

  SerialStart(1, 2400);
  SetLineRate(9600);
  EXPECT_EQ(line.divisor, 12u);
  EXPECT_EQ(pc::GetIntVec(Vector(1)), &UartHandler);
  EXPECT_EQ(ReadRegisters(1).mcr, kMcrOpen);

  SerialShutdown();
  UartRegisters expected = kLeftBefore;
  expected.mcr |= hw::kMcrDtr;
  EXPECT_EQ(ReadRegisters(1), expected);
  EXPECT_EQ(pc::GetIntVec(Vector(1)), &PreviousHandler);
}

TEST_F(SerialTest, ClosingWhatIsNotOpenTouchesNoPort) {
  machine.AttachLine(1);
  int64_t before = machine.serves;
  ClosePort();
  EXPECT_EQ(machine.serves, before) << "nothing was ever opened";

  SerialStart(1, 2400);
  SerialShutdown();
  const UartRegisters restored = ReadRegisters(1);
  before = machine.serves;
  SerialShutdown();
  EXPECT_EQ(machine.serves, before) << "the second shutdown";
  EXPECT_EQ(ReadRegisters(1), restored);
}

TEST_F(SerialTest, AnIrqOnTheSlaveUsesItsMaskAndItsVector) {
  machine.AttachLine(1);
  constexpr uint8_t kIrq = 10;
  constexpr uint8_t kSlaveBit = 1 << (kIrq - 8);
  pc::PortOut(hw::kPicSlaveData, pc::PortIn(hw::kPicSlaveData) | kSlaveBit);
  const uint8_t masterBefore = pc::PortIn(hw::kPicMasterData);
  const uint8_t slaveBefore = pc::PortIn(hw::kPicSlaveData);
  BuildPortTables();
  SerialDriver.PortIrq[0] = kIrq;
  SerialDriver.PortVector[0] = IrqVector(kIrq);
  EXPECT_EQ(IrqVector(kIrq), hw::kAtSlaveVectors + kIrq - 8);

  OpenPort(1, 3, 'N', 1, 0);

  EXPECT_EQ(pc::GetIntVec(hw::kAtSlaveVectors + kIrq - 8), &UartHandler);
  EXPECT_EQ(pc::GetIntVec(Vector(1)), nullptr);
  EXPECT_EQ(pc::PortIn(hw::kPicSlaveData), slaveBefore & ~kSlaveBit);
  EXPECT_EQ(pc::PortIn(hw::kPicMasterData), masterBefore);

  ClosePort();
  EXPECT_EQ(pc::GetIntVec(hw::kAtSlaveVectors + kIrq - 8), nullptr);
  EXPECT_EQ(pc::PortIn(hw::kPicSlaveData), slaveBefore);
}

// ---- A port without an address ----

uint8_t noPort = 0;

TEST_F(SerialTest, APortWithoutAnAddressStopsTheDoorBeforeAnyPortIsTouched) {
  machine.headless = true;
  for (int port = 1; port <= 4; ++port) machine.AttachLine(port);
  for (uint8_t port : {0, 5, 8, 255}) {
    SCOPED_TRACE(int{port});
    pc::ResetScreen();
    machine.sysopMessages.clear();
    noPort = port;
    EXPECT_EQ(HaltCode([] { SerialStart(noPort, 2400); }), 1);
    const std::string message = "Vorlex: COM" + std::to_string(port) + " has no serial port";
    EXPECT_EQ(test::ScreenRowText(1), message);
    EXPECT_EQ(machine.sysopMessages, std::vector<std::string>{message});
    EXPECT_FALSE(SerialDriver.Installed);
    for (int i = 0; i < pc::kSerialPorts; ++i) EXPECT_FALSE(machine.GetBoard().UartInUse(i)) << "COM" << i + 1;
  }
}

// The exit hook flushes and shuts down after any remote visit, also one whose port never
// opened: with nothing open the driver reaches no port.
TEST_F(SerialTest, TheDriverReachesNoPortWhileNoneIsOpen) {
  machine.AttachLine(1);
  SendString("text");
  FlushTransmit();
  FlushReceive();
  SetDtr(true);
  RaiseRts();
  SerialShutdown();
  EXPECT_FALSE(machine.GetBoard().UartInUse(0));
  EXPECT_FALSE(SerialDataAvailable());
}

}  // namespace
