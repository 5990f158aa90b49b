// Time from a key written into the sysop's terminal (a pseudo-terminal's master side) to the
// door reading it through the BIOS keyboard. The door reports each read with a monotonic
// time stamp through a pipe.
//
//   bench_key_latency [samples]     (400 by default)

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/dos/halt.h"
#include "platform/host/linux_machine.h"

namespace {

constexpr double kGoalMedianMilliseconds = 0.2;
constexpr int kDefaultSamples = 400;
constexpr char kStopKey = 'q';

struct Report {
  char key;
  long long stamp;
};

long long NowNanoseconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void DrainOutput(int master) {
  char buffer[4096];
  struct pollfd source = {master, POLLIN, 0};
  while (poll(&source, 1, 0) > 0 && (source.revents & POLLIN) && read(master, buffer, sizeof buffer) > 0) {
  }
}

[[noreturn]] void RunDoor(int reportFd) {
  setenv("TERM", "xterm-256color", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("VORLEX_SCREEN");
  unsetenv("VORLEX_SCREEN_DUMP");
  pc::StartLinuxMachine();
  for (;;) {
    if (!pc::KeyPressed()) continue;
    Report report;
    report.key = pc::ReadKey();
    report.stamp = NowNanoseconds();
    if (write(reportFd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) break;
    if (report.key == kStopKey) break;
  }
  pc::Halt(0);
}

// Writes each key after a pause (the door has gone back to waiting) or straight after the
// last report (the door is still polling), and collects the delays in milliseconds.
bool Measure(int master, int reports, int samples, int pauseMicroseconds, std::vector<double>& delays) {
  for (int i = 0; i < samples; ++i) {
    if (pauseMicroseconds > 0) {
      struct timespec pause = {0, static_cast<long>(pauseMicroseconds) * 1000L};
      nanosleep(&pause, nullptr);
    }
    DrainOutput(master);
    char key = static_cast<char>('a' + i % 16);
    long long sent = NowNanoseconds();
    if (write(master, &key, 1) != 1) return false;
    Report report;
    if (read(reports, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return false;
    if (report.key != key) {
      std::fprintf(stderr, "sent %c, the door read %d\n", key, report.key);
      return false;
    }
    delays.push_back(static_cast<double>(report.stamp - sent) * 1e-6);
  }
  return true;
}

void Print(const char* title, std::vector<double> delays) {
  std::sort(delays.begin(), delays.end());
  auto at = [&](double fraction) {
    return delays[std::min(delays.size() - 1, static_cast<size_t>(fraction * delays.size()))];
  };
  std::printf("%s (%zu keys)\n", title, delays.size());
  std::printf("  median %.3f ms   p99 %.3f ms   max %.3f ms   (goal: median under %.1f ms)\n",
              at(0.5), at(0.99), delays.back(), kGoalMedianMilliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : kDefaultSamples;
  if (samples <= 0) samples = kDefaultSamples;

  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    std::perror("pipe");
    return 1;
  }
  struct winsize size = {25, 80, 0, 0};
  int master = -1;
  pid_t door = forkpty(&master, nullptr, nullptr, &size);
  if (door < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (door == 0) {
    close(pipeFds[0]);
    RunDoor(pipeFds[1]);
  }
  close(pipeFds[1]);

  // Let the door draw its first screen and settle into waiting.
  struct timespec settle = {0, 300 * 1000000L};
  nanosleep(&settle, nullptr);
  DrainOutput(master);

  std::vector<double> waiting;
  std::vector<double> polling;
  bool ok = Measure(master, pipeFds[0], samples, 20000, waiting) &&
            Measure(master, pipeFds[0], samples, 0, polling);

  char stop = kStopKey;
  if (write(master, &stop, 1) != 1) ok = false;
  Report last;
  if (read(pipeFds[0], &last, sizeof last) <= 0) ok = false;
  DrainOutput(master);
  kill(door, SIGTERM);
  waitpid(door, nullptr, 0);
  close(master);
  if (!ok) {
    std::fprintf(stderr, "the measurement broke off\n");
    return 1;
  }
  Print("key to door, the door waiting (a key every 20 ms)", waiting);
  Print("key to door, keys back to back", polling);
  return 0;
}
