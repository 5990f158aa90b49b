// A line on a terminal (fd:N and stdio on a pty): raw for the visit so that every byte passes
// as it is, and the terminal's modes and file flags back exactly as they were afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/unit/lines/line_fixture.h"

namespace {

using lines_test::Clock;
using lines_test::FdSetting;
using lines_test::kWhyMax;
using lines_test::ReadAvailable;
using lines_test::WriteAll;

const std::string kBytes = "\r\n\xFF\xE9";

bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Raw as the visit needs it: no echo, no line editing, no CR/LF translation either way,
// no signals from the keyboard, 8 bits.
bool IsRaw(const struct termios& modes) {
  return (modes.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 && (modes.c_oflag & OPOST) == 0 &&
         (modes.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) == 0 &&
         (modes.c_cflag & CSIZE) == CS8 && modes.c_cc[VMIN] == 1;
}

// What the pty's far end (the master) has, waiting a little for it to arrive.
std::string ReadMaster(int master, size_t wanted) {
  std::string text;
  for (int tries = 0; tries < 100 && text.size() < wanted; ++tries) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 50) == 1) text += ReadAvailable(master);
  }
  return text;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    flagsBefore = fcntl(slave, F_GETFL);
  }
  void TearDown() override {
    if (master >= 0) close(master);
    close(slave);
  }

  int master = -1;
  int slave = -1;
  struct termios before = {};
  int flagsBefore = 0;
};

TEST_F(Terminal, FdOnAPtyIsRawForTheVisitAndRestoredExactlyAtClose) {
  ASSERT_FALSE(IsRaw(before)) << "a new pty should start cooked";
  pc::Line line;
  line.Configure(0, FdSetting(dup(slave)), Clock);
  char why[kWhyMax];
  ASSERT_TRUE(line.Open(why, sizeof why)) << why;
  line.SetModemOutputs(true, true);
  struct termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_TRUE(IsRaw(during));
  EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);

  WriteAll(master, kBytes);
  std::string received;
  for (int tries = 0; tries < 100 && received.size() < kBytes.size(); ++tries) {
    struct pollfd wait[pc::Line::kWaitDescriptorsMax];
    const int count = line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax);
    poll(wait, static_cast<nfds_t>(count), 50);
    line.Pump();
    while (line.ReceiveReady()) received += static_cast<char>(line.Receive());
  }
  EXPECT_EQ(received, kBytes);
  EXPECT_EQ(ReadAvailable(master), "") << "the terminal echoed";

  for (char c : kBytes) line.Send(static_cast<uint8_t>(c));
  line.Flush();
  EXPECT_EQ(ReadMaster(master, kBytes.size()), kBytes);

  line.Close();
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameModes(after, before));
  EXPECT_EQ(fcntl(slave, F_GETFL), flagsBefore);
}

TEST_F(Terminal, TheFarEndClosingIsAHangUp) {
  pc::Line line;
  line.Configure(0, FdSetting(dup(slave)), Clock);
  char why[kWhyMax];
  ASSERT_TRUE(line.Open(why, sizeof why)) << why;
  line.SetModemOutputs(true, true);
  close(master);
  master = -1;
  EXPECT_TRUE(line.Pump());
  EXPECT_FALSE(line.ModemStatus().dcd);
  line.Close();
}

// stdio takes fd 0 and fd 1: in a child whose standard input and output are the pty. The
// child reports the first check that failed as its exit code.
enum ChildResult {
  kChildOk = 0,
  kNotOpened = 10,
  kNotRaw,
  kNotTheSysopsTerminal,
  kWrongWait,
  kWrongBytes,
  kNotRestored,
  kClosedStandardDescriptors,
  kNoReady,
};

int RunStdioVisit(int slave, int ready) {
  struct termios original;
  if (tcgetattr(slave, &original) != 0) return kNotRestored;
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  pc::LineSetting setting;
  setting.kind = pc::LineKind::kStdio;
  pc::Line line;
  line.Configure(0, setting, Clock);
  char why[kWhyMax];
  if (!line.Open(why, sizeof why)) return kNotOpened;
  line.SetModemOutputs(true, true);
  struct termios during;
  if (tcgetattr(STDIN_FILENO, &during) != 0 || !IsRaw(during)) return kNotRaw;
  if (!line.UsesTerminalOf(STDOUT_FILENO) || !line.UsesTerminalOf(slave) ||
      line.UsesTerminalOf(ready))
    return kNotTheSysopsTerminal;
  line.Send('x');
  struct pollfd wait[pc::Line::kWaitDescriptorsMax];
  if (line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax) != 2 || wait[0].fd != STDIN_FILENO ||
      wait[0].events != POLLIN || wait[1].fd != STDOUT_FILENO || wait[1].events != POLLOUT)
    return kWrongWait;
  line.Flush();
  if (write(ready, "r", 1) != 1) return kNoReady;

  std::string received;
  for (int tries = 0; tries < 200 && received.size() < kBytes.size(); ++tries) {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    poll(&input, 1, 50);
    line.Pump();
    while (line.ReceiveReady()) received += static_cast<char>(line.Receive());
  }
  if (received != kBytes) return kWrongBytes;
  for (char c : received) line.Send(static_cast<uint8_t>(c));
  line.Close();

  struct termios after;
  if (tcgetattr(STDIN_FILENO, &after) != 0 || !SameModes(after, original)) return kNotRestored;
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0)
    return kClosedStandardDescriptors;
  return kChildOk;
}

TEST_F(Terminal, StdioIsRawForTheVisitPassesEveryByteAndIsRestoredNotClosed) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    _exit(RunStdioVisit(slave, ready[1]));
  }
  close(ready[1]);
  char signal = 0;
  if (read(ready[0], &signal, 1) == 1) {
    EXPECT_EQ(ReadMaster(master, 1), "x");
    WriteAll(master, kBytes);
    EXPECT_EQ(ReadMaster(master, kBytes.size()), kBytes);
  }
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildOk);
}

}  // namespace
