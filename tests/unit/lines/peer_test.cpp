// What the visit log and the node's state say of a caller's line: its kind and far end, read
// from real descriptors (a loopback TCP connection, a pty, a pipe).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/host/line_peer.h"
#include "tests/unit/lines/line_fixture.h"

namespace {

std::string Kind(const pc::CallerLine& line) { return line.kind; }
std::string Address(const pc::CallerLine& line) { return line.address; }

TEST(LinePeer, ASocketNamesItsPeerAndTelnetOrNot) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  const int door = accept(listener, nullptr, nullptr);
  ASSERT_GE(door, 0);
  struct sockaddr_in callerAddress = {};
  length = sizeof callerAddress;
  getsockname(caller, reinterpret_cast<struct sockaddr*>(&callerAddress), &length);
  const std::string expected = "127.0.0.1:" + std::to_string(ntohs(callerAddress.sin_port));

  for (bool telnet : {true, false}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    pc::CallerLine line;
    pc::DescribeLineEnd(lines_test::FdSetting(door, telnet), door, line);
    EXPECT_EQ(Kind(line), telnet ? "telnet" : "socket");
    EXPECT_EQ(Address(line), expected);
  }
  close(door);
  close(caller);
  close(listener);
}

TEST(LinePeer, ATerminalAPipeASerialPortAndALineNotYetConnected) {
  int master = -1;
  int slave = -1;
  char name[64] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pc::LineSetting stdio;
  stdio.kind = pc::LineKind::kStdio;
  pc::LineSetting tty;
  tty.kind = pc::LineKind::kTty;
  std::snprintf(tty.path, sizeof tty.path, "/dev/ttyS1");
  pc::LineSetting listening;
  const char* why = nullptr;
  ASSERT_TRUE(pc::ParseLineSetting("listen:127.0.0.1:2323", listening, why)) << why;

  struct PeerCase {
    const char* what;
    pc::LineSetting setting;
    int fd;
    std::string kind;
    std::string address;
  };
  const PeerCase cases[] = {
      {"a pty on standard input", stdio, slave, "terminal", name},
      {"a pipe", stdio, pipeEnds[0], "pipe", ""},
      {"a serial port, by its path", tty, master, "serial", "/dev/ttyS1"},
      {"a listening line before its caller", listening, -1, "telnet", "127.0.0.1:2323"},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.what);
    pc::CallerLine line;
    pc::DescribeLineEnd(c.setting, c.fd, line);
    EXPECT_EQ(Kind(line), c.kind);
    EXPECT_EQ(Address(line), c.address);
  }
  close(master);
  close(slave);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
