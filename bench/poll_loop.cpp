// Usage: bench_poll_loop --fd N   (a reference program for bench/run)
//
// The least a program that waits by polling does: it waits in poll() on its line with a
// one-second time-out, as a loop that also keeps a clock would, and sends every byte it reads
// straight back, until the caller hangs up. Its CPU, wake-ups and resident memory while a
// caller is on line and types nothing are what the door's idle figures are set beside.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTimeoutMilliseconds = 1000;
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

int PollLoop(int fd) {
  char buffer[kBufferSize];
  for (;;) {
    struct pollfd line = {fd, POLLIN, 0};
    const int ready = poll(&line, 1, kTimeoutMilliseconds);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready <= 0) continue;  // the second passed: nothing to do but wait again
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(fd, buffer, got)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--fd") != 0) {
    std::fputs("usage: bench_poll_loop --fd N\n", stderr);
    return 2;
  }
  return PollLoop(std::atoi(argv[2]));
}
