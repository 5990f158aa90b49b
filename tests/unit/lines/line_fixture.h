#pragma once
// A line on one end of a real connection, the test on the other, and a clock the test sets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/host/line.h"
#include "platform/host/settings.h"

namespace lines_test {

constexpr int64_t kMilli = 1000000;
constexpr int64_t kSecond = 1000 * kMilli;
constexpr size_t kWhyMax = 256;

inline int64_t now = 0;
inline int64_t Clock() { return now; }

inline pc::LineSetting FdSetting(int fd, bool telnet = false, bool utf8 = false) {
  pc::LineSetting setting;
  setting.kind = pc::LineKind::kFd;
  setting.fd = fd;
  setting.telnet = telnet;
  setting.utf8 = utf8;
  return setting;
}

inline void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Everything the descriptor has now, without waiting; eof set when the other end is gone.
inline std::string ReadAvailable(int fd, bool* eof = nullptr) {
  std::string text;
  char buffer[4096];
  if (eof != nullptr) *eof = false;
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (eof != nullptr && (got == 0 || errno == ECONNRESET || errno == EIO)) *eof = true;
    break;
  }
  return text;
}

inline void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(written, 0) << "errno " << errno;
    done += static_cast<size_t>(written);
  }
}

// A line on a socket pair (fd:N), RTS and DTR up, as an open port of the door has them.
class LineOnSocket : public ::testing::Test {
 protected:
  void SetUp() override { now = 0; }
  void TearDown() override {
    if (peer >= 0) close(peer);
    line.Close();
  }

  void Open(const pc::LineSetting& setting) {
    line.Configure(0, setting, Clock);
    char why[kWhyMax] = {};
    ASSERT_TRUE(line.Open(why, sizeof why)) << why;
    line.SetModemOutputs(true, true);
  }

  // A connected pair: the line's end becomes fd:N, owned (and closed) by the line.
  void OpenPair(bool telnet = false, bool utf8 = false) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    lineFd = ends[0];
    peer = ends[1];
    SetNonBlocking(peer);
    Open(FdSetting(lineFd, telnet, utf8));
  }

  void SendText(const std::string& text) {
    for (char c : text) line.Send(static_cast<uint8_t>(c));
  }
  // What reached the peer.
  std::string Sent(bool* eof = nullptr) {
    line.Flush();
    return ReadAvailable(peer, eof);
  }
  // What the UART can take, pumping until the line has nothing more.
  std::string Received() {
    std::string text;
    for (;;) {
      const bool moved = line.Pump();
      const size_t before = text.size();
      while (line.ReceiveReady()) text += static_cast<char>(line.Receive());
      if (!moved && text.size() == before) return text;
    }
  }
  bool PeerSeesEnd() {
    bool eof = false;
    ReadAvailable(peer, &eof);
    return eof;
  }

  pc::Line line;
  int lineFd = -1;
  int peer = -1;
};

}  // namespace lines_test
