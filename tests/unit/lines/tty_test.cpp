// A tty: line: the port's modem lines through a fake of the kernel's TIOCM calls (a pty has
// none), its data and speed on a real pty, the format the UART's registers give.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/serial_device.h"
#include "platform/hw/uart_registers.h"
#include "tests/unit/lines/line_fixture.h"

namespace {

using lines_test::Clock;
using lines_test::kSecond;
using lines_test::kWhyMax;
using lines_test::now;
using lines_test::ReadAvailable;

// A modem's lines as the kernel would report them: the inputs the test sets, the outputs the
// line drives.
class FakeModemLines : public pc::ModemControl {
 public:
  bool Get(int, int& bits) override {
    if (!present) return Absent();
    bits = inputs | outputs;
    return true;
  }
  bool Raise(int, int bits) override {
    if (!present) return Absent();
    outputs |= bits;
    return true;
  }
  bool Lower(int, int bits) override {
    if (!present) return Absent();
    outputs &= ~bits;
    return true;
  }

  bool present = true;
  int inputs = 0;
  int outputs = 0;

 private:
  static bool Absent() {
    errno = ENOTTY;
    return false;
  }
};

class Tty : public ::testing::Test {
 protected:
  void SetUp() override {
    now = 0;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    lines_test::SetNonBlocking(master);
    setting.kind = pc::LineKind::kTty;
    ASSERT_EQ(ttyname_r(slave, setting.path, sizeof setting.path), 0);
  }
  void TearDown() override {
    line.Close();
    if (master >= 0) close(master);
    close(slave);
  }
  void Open() {
    line.Configure(0, setting, Clock);
    char why[kWhyMax];
    ASSERT_TRUE(line.Open(why, sizeof why)) << why;
  }
  struct termios Modes() const {
    struct termios modes;
    tcgetattr(slave, &modes);
    return modes;
  }

  FakeModemLines modem;
  pc::Line line{modem};
  pc::LineSetting setting;
  int master = -1;
  int slave = -1;
};

struct OutputCase {
  bool dtr;
  bool rts;
  int bits;
};

TEST_F(Tty, DtrAndRtsGoOutToThePort) {
  Open();
  const OutputCase cases[] = {
      {true, true, TIOCM_DTR | TIOCM_RTS},
      {false, true, TIOCM_RTS},
      {true, false, TIOCM_DTR},
      {false, false, 0},
      {true, true, TIOCM_DTR | TIOCM_RTS},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "dtr " << c.dtr << " rts " << c.rts);
    line.SetModemOutputs(c.dtr, c.rts);
    EXPECT_EQ(modem.outputs & (TIOCM_DTR | TIOCM_RTS), c.bits);
  }
}

TEST_F(Tty, OutputsSetBeforeTheOpenReachThePortAtTheOpen) {
  line.Configure(0, setting, Clock);
  line.SetModemOutputs(true, true);
  Open();
  EXPECT_EQ(modem.outputs, TIOCM_DTR | TIOCM_RTS);
}

struct InputCase {
  int bits;
  bool dcd;
  bool cts;
  bool dsr;
  bool ri;
};

TEST_F(Tty, DcdCtsDsrAndRiComeInFromThePortAsActivity) {
  const InputCase cases[] = {
      {TIOCM_CAR | TIOCM_CTS | TIOCM_DSR, true, true, true, false},
      {TIOCM_CTS | TIOCM_DSR, false, true, true, false},
      {TIOCM_CAR | TIOCM_DSR, true, false, true, false},
      {TIOCM_CAR | TIOCM_CTS, true, true, false, false},
      {TIOCM_RNG | TIOCM_DSR | TIOCM_CTS, false, true, true, true},
      {0, false, false, false, false},
  };
  Open();
  line.SetModemOutputs(true, true);
  line.Pump();
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.bits);
    modem.inputs = c.bits;
    EXPECT_TRUE(line.Pump()) << "a modem line change is activity";
    EXPECT_FALSE(line.Pump());
    const hw::ModemInputs status = line.ModemStatus();
    EXPECT_EQ(status.dcd, c.dcd);
    EXPECT_EQ(status.cts, c.cts);
    EXPECT_EQ(status.dsr, c.dsr);
    EXPECT_EQ(status.ri, c.ri);
  }
}

TEST_F(Tty, ThePortsModemGetsTheEscapeAndTheCommandsAsData) {
  modem.inputs = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR;
  Open();
  line.SetModemOutputs(true, true);
  now = 5 * lines_test::kSecond;
  const std::string commands = "\x01\x01\x01" "ATH\r";
  for (char c : commands) line.Send(static_cast<uint8_t>(c));
  line.Flush();
  EXPECT_EQ(ReadAvailable(master), commands);
  line.Pump();
  EXPECT_FALSE(line.ReceiveReady());
  EXPECT_TRUE(line.ModemStatus().dcd);
  line.SetModemOutputs(false, true);
  now += 10 * kSecond;
  line.Pump();
  EXPECT_TRUE(line.ModemStatus().dcd) << "DTR is the port's modem's business";
  EXPECT_EQ(modem.outputs & TIOCM_DTR, 0);
}

TEST_F(Tty, APortWithoutModemLinesKeepsCarrierUntilItsFarEndHangsUp) {
  modem.present = false;
  Open();
  line.SetModemOutputs(true, true);
  EXPECT_FALSE(line.Pump());
  hw::ModemInputs status = line.ModemStatus();
  EXPECT_TRUE(status.dcd);
  EXPECT_TRUE(status.cts);
  EXPECT_TRUE(status.dsr);
  close(master);
  master = -1;
  EXPECT_TRUE(line.Pump());
  EXPECT_FALSE(line.ModemStatus().dcd);
}

TEST_F(Tty, ThePortIsRawWithItsModemLinesLeftToTheLineAndRestoredAtClose) {
  const struct termios before = Modes();
  Open();
  const struct termios during = Modes();
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(during.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(during.c_cflag & CRTSCTS, 0u);
  line.Close();
  const struct termios after = Modes();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

struct SpeedCase {
  uint32_t divisor;
  speed_t speed;
};

const SpeedCase kSpeedCases[] = {
    {1, B115200}, {2, B57600}, {3, B38400}, {6, B19200}, {12, B9600},  {24, B4800},
    {48, B2400},  {96, B1200}, {384, B300}, {1047, B110}, {5, B19200}, {7, B19200},
    {9, B9600},   {0, B50},
};

TEST_F(Tty, ThePortRunsAtTheStandardSpeedNearestTheDivisor) {
  Open();
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE(c.divisor);
    line.SetFormat(c.divisor, hw::kLcr8N1);
    const struct termios modes = Modes();
    EXPECT_EQ(cfgetospeed(&modes), c.speed);
    EXPECT_EQ(cfgetispeed(&modes), c.speed);
  }
}

TEST_F(Tty, AFormatGivenBeforeTheOpenIsTheOneTheOpenSets) {
  line.Configure(0, setting, Clock);
  line.SetFormat(12, hw::kLcr8N1 | hw::kLcrStopBits);
  Open();
  const struct termios modes = Modes();
  EXPECT_EQ(cfgetospeed(&modes), B9600);
  EXPECT_NE(modes.c_cflag & CSTOPB, 0u) << "two stop bits";
}

struct FormatCase {
  uint8_t lcr;
  tcflag_t flags;  // of CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
};

// A pty keeps 8 bits and no parity whatever it is told, so the format is read off the modes.
TEST(SerialModes, TheLcrGivesWordLengthStopBitsAndParity) {
  using namespace hw;
  const FormatCase cases[] = {
      {kLcr8N1, CS8},
      {0x00, CS5},
      {0x01, CS6},
      {0x02, CS7},
      {kLcr8N1 | kLcrStopBits, CS8 | CSTOPB},
      {0x02 | kLcrParity | kLcrEvenParity, CS7 | PARENB},                       // 7E1
      {kLcr8N1 | kLcrParity, CS8 | PARENB | PARODD},                            // 8O1
      {kLcr8N1 | kLcrParity | kLcrStickParity, CS8 | PARENB | PARODD | CMSPAR},  // mark
      {kLcr8N1 | kLcrParity | kLcrEvenParity | kLcrStickParity, CS8 | PARENB | CMSPAR},  // space
      {kLcr8N1 | kLcrStickParity, CS8},  // stick without parity: none
      {kLcr8N1 | kLcrBreak | kLcrDlab, CS8},
  };
  constexpr tcflag_t kFormatFlags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(int{c.lcr});
    struct termios modes = {};
    modes.c_cflag = CRTSCTS | HUPCL | PARENB;
    modes.c_lflag = ECHO | ICANON;
    pc::SetSerialModes(modes, 12, c.lcr);
    EXPECT_EQ(modes.c_cflag & kFormatFlags, c.flags);
    EXPECT_EQ(modes.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
    EXPECT_EQ(modes.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
  }
}

}  // namespace
