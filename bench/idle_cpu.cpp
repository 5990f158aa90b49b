// CPU time of a door waiting at a timed choice with nothing typed, with a pseudo-terminal as
// the sysop's screen: CPU seconds per wall second, and how often the process wakes.
//
//   bench_idle_cpu [seconds]     (20 by default)

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/input.h"
#include "platform/dos/halt.h"
#include "platform/host/linux_machine.h"
#include "state/door_session.h"

namespace {

constexpr double kGoalCpuPerSecond = 0.002;
constexpr int kWarmUpMilliseconds = 1000;
constexpr int kDefaultSeconds = 20;

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Nanoseconds the process has run on a CPU, from the scheduler's own count.
bool CpuNanoseconds(pid_t pid, unsigned long long& nanoseconds) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  bool ok = std::fscanf(file, "%llu", &nanoseconds) == 1;
  std::fclose(file);
  return ok;
}

// Voluntary context switches: each is one wait the process went into.
bool Waits(pid_t pid, long& count) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, file) != nullptr)
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1) found = true;
  std::fclose(file);
  return found;
}

// Keeps the pseudo-terminal's output drained so that the door never waits on it.
void DrainFor(int master, int milliseconds) {
  double end = Now() + milliseconds / 1000.0;
  char buffer[4096];
  for (double left = end - Now(); left > 0; left = end - Now()) {
    struct pollfd source = {master, POLLIN, 0};
    if (poll(&source, 1, static_cast<int>(left * 1000) + 1) > 0 &&
        read(master, buffer, sizeof buffer) <= 0)
      return;
  }
}

[[noreturn]] void RunDoor(int seconds) {
  setenv("TERM", "xterm-256color", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("VORLEX_SCREEN");
  unsetenv("VORLEX_SCREEN_DUMP");
  pc::StartLinuxMachine();
  DoorSession.answerSeconds = static_cast<int16_t>(seconds + 30);
  char choice = 0;
  TimedChoice(choice, "1234Q");
  pc::Halt(0);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
  if (seconds <= 0) seconds = kDefaultSeconds;

  struct winsize size = {25, 80, 0, 0};
  int master = -1;
  pid_t door = forkpty(&master, nullptr, nullptr, &size);
  if (door < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (door == 0) RunDoor(seconds);

  DrainFor(master, kWarmUpMilliseconds);
  unsigned long long cpuBefore = 0;
  unsigned long long cpuAfter = 0;
  long waitsBefore = 0;
  long waitsAfter = 0;
  double start = Now();
  bool measured = CpuNanoseconds(door, cpuBefore) && Waits(door, waitsBefore);
  DrainFor(master, seconds * 1000);
  double wall = Now() - start;
  measured = measured && CpuNanoseconds(door, cpuAfter) && Waits(door, waitsAfter);

  kill(door, SIGTERM);
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  DrainFor(master, 200);
  wait4(door, &status, 0, &usage);
  close(master);

  if (!measured) {
    std::fprintf(stderr, "could not read /proc for the door (pid %d)\n", static_cast<int>(door));
    return 1;
  }
  double cpu = static_cast<double>(cpuAfter - cpuBefore) * 1e-9;
  double lifetimeCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::printf("door waiting at a timed choice, nothing typed, %.1f s measured\n", wall);
  std::printf("  CPU per wall second: %.6f s   (goal: at most %.3f)\n", cpu / wall,
              kGoalCpuPerSecond);
  std::printf("  waits per second:    %.1f\n", static_cast<double>(waitsAfter - waitsBefore) / wall);
  std::printf("  CPU over its whole life, start-up included: %.4f s\n", lifetimeCpu);
  std::printf("  exit after SIGTERM: %s %d (expected: exit code 1)\n",
              WIFEXITED(status) ? "exit code" : "signal",
              WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  return 0;
}
