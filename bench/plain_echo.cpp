// Usage: bench_plain_echo [PORT] | bench_plain_echo --fd N [--hello]   (the reference echo for bench/serial_line.py)
//
// The yardstick the door's line is measured beside: the least a program can do with a caller.
// With a port (0 for any free one) it listens on 127.0.0.1, prints "listening PORT", accepts
// one TCP connection and sends every byte it reads straight back with blocking read() and
// write(), until the caller hangs up. With --fd it does the same on an inherited descriptor;
// --hello first writes one byte there, so that the time from launch to a first byte of a
// program that does nothing else can be set beside the door's.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBufferSize = 4096;

bool WriteAll(int fd, const char* data, ssize_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, static_cast<size_t>(length));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

int Echo(int fd) {
  char buffer[kBufferSize];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    if (!WriteAll(fd, buffer, got)) return 0;
  }
}

int ListenAndEcho(int port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    std::perror("socket");
    return 1;
  }
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
  std::printf("listening %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) {
    std::perror("accept");
    return 1;
  }
  close(listener);
  // The door sets the same on its line; a lone byte is never held back either way.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Echo(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--fd") == 0) {
    const int fd = std::atoi(argv[2]);
    if (argc >= 4 && std::strcmp(argv[3], "--hello") == 0 && !WriteAll(fd, "!", 1)) return 1;
    return Echo(fd);
  }
  return ListenAndEcho(argc >= 2 ? std::atoi(argv[1]) : 0);
}
