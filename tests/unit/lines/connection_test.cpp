// How a line makes its connection: a telnet caller on a listening socket, a call out, an
// inherited descriptor, a serial port; the reasons given when it cannot; the lines the sysop
// reads; whose terminal a line uses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/signals.h"
#include "tests/unit/lines/line_fixture.h"

namespace {

using lines_test::Clock;
using lines_test::kWhyMax;
using lines_test::ReadAvailable;
using lines_test::WriteAll;

using namespace std::string_literals;

const std::string kTelnetOffers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00"s;

pc::LineSetting Network(pc::LineKind kind, uint16_t port, bool telnet = true) {
  pc::LineSetting setting;
  setting.kind = kind;
  std::strcpy(setting.host, "127.0.0.1");
  setting.port = port;
  setting.telnet = telnet;
  return setting;
}

struct sockaddr_in Loopback(uint16_t port) {
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket connected to 127.0.0.1:port, or -1 with errno.
int Call(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const struct sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A listening socket on a port the system chose.
int ListenAnywhere(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
  listen(fd, 1);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A port nobody listens on.
uint16_t ClosedPort() {
  uint16_t port = 0;
  close(ListenAnywhere(port));
  return port;
}

std::string Describe(const pc::Line& line) {
  char text[kWhyMax];
  line.Describe(text, sizeof text);
  return text;
}

bool NoDelay(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

int LineDescriptor(const pc::Line& line) {
  struct pollfd wait[pc::Line::kWaitDescriptorsMax];
  return line.WaitDescriptors(wait, pc::Line::kWaitDescriptorsMax) > 0 ? wait[0].fd : -1;
}

TEST(Connection, ListenTakesOneTelnetCallerAndNoOther) {
  pc::Line line;
  line.Configure(1, Network(pc::LineKind::kListen, 0), Clock);
  char why[kWhyMax];
  ASSERT_TRUE(line.Listen(why, sizeof why)) << why;
  const std::string described = Describe(line);
  const std::string start = "COM2: waiting for a caller on 127.0.0.1:";
  ASSERT_EQ(described.rfind(start, 0), 0u) << described;
  const uint16_t port = static_cast<uint16_t>(std::atoi(described.c_str() + start.size()));
  ASSERT_NE(port, 0);

  const int caller = Call(port);
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(line.Open(why, sizeof why)) << why;
  line.SetModemOutputs(true, true);
  EXPECT_TRUE(NoDelay(LineDescriptor(line)));
  EXPECT_TRUE(line.ModemStatus().dcd);
  line.Flush();
  EXPECT_EQ(ReadAvailable(caller), kTelnetOffers);

  EXPECT_EQ(Call(port), -1) << "a second caller got through";
  EXPECT_EQ(errno, ECONNREFUSED);
  close(caller);
  line.Close();
}

TEST(Connection, ConnectCallsOutAndCarriesBytesBothWays) {
  uint16_t port = 0;
  const int listener = ListenAnywhere(port);
  pc::Line line;
  line.Configure(0, Network(pc::LineKind::kConnect, port, false), Clock);
  EXPECT_EQ(Describe(line), "COM1: calling 127.0.0.1:" + std::to_string(port));
  char why[kWhyMax];
  ASSERT_TRUE(line.Open(why, sizeof why)) << why;
  line.SetModemOutputs(true, true);
  const int far = accept(listener, nullptr, nullptr);
  ASSERT_GE(far, 0);
  EXPECT_TRUE(NoDelay(LineDescriptor(line)));
  line.Send('h');
  line.Send('i');
  line.Flush();
  struct pollfd ready = {far, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  EXPECT_EQ(ReadAvailable(far), "hi");
  WriteAll(far, "yo");
  std::string received;
  for (int tries = 0; tries < 100 && received.size() < 2; ++tries) {
    struct pollfd input = {LineDescriptor(line), POLLIN, 0};
    poll(&input, 1, 50);
    line.Pump();
    while (line.ReceiveReady()) received += static_cast<char>(line.Receive());
  }
  EXPECT_EQ(received, "yo");
  close(far);
  close(listener);
  line.Close();
}

struct RefusalCase {
  pc::LineSetting setting;
  std::string why;
};

TEST(Connection, ALineThatCannotOpenSaysWhyInOneLine) {
  const uint16_t closed = ClosedPort();
  uint16_t busy = 0;
  const int holder = ListenAnywhere(busy);
  pc::LineSetting badFd;
  badFd.kind = pc::LineKind::kFd;
  badFd.fd = 987;
  pc::LineSetting missingTty;
  missingTty.kind = pc::LineKind::kTty;
  std::strcpy(missingTty.path, "/nonexistent/ttyS0");
  pc::LineSetting none;
  none.kind = pc::LineKind::kNone;
  pc::LineSetting unknownHost = Network(pc::LineKind::kConnect, 23);
  std::strcpy(unknownHost.host, "no-such-host.invalid");
  const std::string closedText = "127.0.0.1:" + std::to_string(closed);
  const std::string busyText = "127.0.0.1:" + std::to_string(busy);
  const RefusalCase cases[] = {
      {Network(pc::LineKind::kConnect, closed), "connect:" + closedText + ": Connection refused"},
      {Network(pc::LineKind::kListen, busy), "listen:" + busyText + ": Address already in use"},
      {badFd, "fd:987: Bad file descriptor"},
      {missingTty, "tty:/nonexistent/ttyS0: No such file or directory"},
      {none, "none: no line behind this port"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.why);
    pc::Line line;
    line.Configure(0, c.setting, Clock);
    char why[kWhyMax] = {};
    EXPECT_FALSE(line.Open(why, sizeof why));
    EXPECT_EQ(std::string(why), c.why);
    EXPECT_FALSE(line.IsOpen());
  }
  pc::Line line;
  line.Configure(0, unknownHost, Clock);
  char why[kWhyMax] = {};
  EXPECT_FALSE(line.Open(why, sizeof why));
  EXPECT_EQ(std::string(why).rfind("connect:no-such-host.invalid:23: ", 0), 0u) << why;
  close(holder);
}

// In a child: a stop signal while the line waits for its caller ends the wait.
TEST(Connection, AStopSignalEndsTheWaitForACaller) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    if (!pc::InstallStopSignals()) _exit(10);
    pc::Line line;
    line.Configure(0, Network(pc::LineKind::kListen, 0), Clock);
    char why[kWhyMax];
    if (!line.Listen(why, sizeof why)) _exit(11);
    if (write(ready[1], "r", 1) != 1) _exit(12);
    if (line.Open(why, sizeof why)) _exit(13);
    if (std::strstr(why, ": stopped while waiting for a caller") == nullptr) _exit(14);
    if (!pc::StopSignalPending()) _exit(15);
    _exit(0);
  }
  close(ready[1]);
  char signal = 0;
  if (read(ready[0], &signal, 1) == 1) kill(child, SIGTERM);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Connection, TheSysopReadsWhereEachLineGoes) {
  pc::LineSetting stdio;
  pc::LineSetting fd;
  fd.kind = pc::LineKind::kFd;
  fd.fd = 5;
  pc::LineSetting tty;
  tty.kind = pc::LineKind::kTty;
  std::strcpy(tty.path, "/dev/ttyS0");
  pc::LineSetting ipv6 = Network(pc::LineKind::kListen, 2323);
  std::strcpy(ipv6.host, "::1");
  const struct {
    int com;
    pc::LineSetting setting;
    const char* text;
  } cases[] = {
      {0, Network(pc::LineKind::kListen, 2323), "COM1: waiting for a caller on 127.0.0.1:2323"},
      {3, ipv6, "COM4: waiting for a caller on [::1]:2323"},
      {1, stdio, "COM2: the standard input and output"},
      {2, fd, "COM3: descriptor 5"},
      {0, tty, "COM1: serial port /dev/ttyS0"},
  };
  for (const auto& c : cases) {
    pc::Line line;
    line.Configure(c.com, c.setting, Clock);
    EXPECT_EQ(Describe(line), c.text);
  }
}

TEST(Connection, ALineUsesTheTerminalOfItsOwnDescriptorsOnly) {
  int master = -1;
  int slave = -1;
  int otherMaster = -1;
  int otherSlave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
  const int sameTerminal = dup(slave);
  pc::LineSetting fd;
  fd.kind = pc::LineKind::kFd;
  fd.fd = slave;
  pc::LineSetting tty;
  tty.kind = pc::LineKind::kTty;
  ASSERT_EQ(ttyname_r(slave, tty.path, sizeof tty.path), 0);
  const struct {
    pc::LineSetting setting;
    int fd;
    bool uses;
  } cases[] = {
      {fd, slave, true},
      {fd, sameTerminal, true},
      {fd, otherSlave, false},
      {tty, sameTerminal, true},
      {tty, otherSlave, false},
      {Network(pc::LineKind::kListen, 2323), slave, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.setting.kind) << " fd " << c.fd);
    pc::Line line;
    line.Configure(0, c.setting, Clock);
    EXPECT_EQ(line.UsesTerminalOf(c.fd), c.uses);
  }
  for (int open : {master, slave, otherMaster, otherSlave, sameTerminal}) close(open);
}

}  // namespace

namespace {

std::vector<int> raised;
void NoteRaise(int comIndex, void*) { raised.push_back(comIndex); }

// The host opens a line when the door takes its port, that is when DTR first rises; MCR
// writes that leave DTR low (a neighbour's port muted) open nothing.
TEST(Connection, ARaiseOfDtrOnAClosedLineAsksForIt) {
  raised.clear();
  pc::Line line;
  pc::LineSetting setting;
  setting.kind = pc::LineKind::kStdio;
  line.Configure(2, setting, Clock);
  line.SetRaiseHook(NoteRaise, nullptr);
  line.SetModemOutputs(false, false);
  line.SetModemOutputs(false, true);
  EXPECT_TRUE(raised.empty());
  line.SetModemOutputs(true, true);
  EXPECT_EQ(raised, std::vector<int>{2});
}

}  // namespace
