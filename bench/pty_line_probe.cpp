// Usage: bench_pty_line_probe KEYS GAP_MS QUESTION PROMPT -- ECHO [ARG...] -- DOOR [ARG...]   (driven by bench/run)
//
// Key to echo on a pseudo-terminal line, the door beside a plain echo: each program runs with
// a pty of its own as standard input and output (its controlling terminal, as a BBS hands a
// native door its caller), standard error to /dev/null. The echo's pty is set raw first (it
// sets nothing itself); the door sets its own line raw, as it does for a BBS.
//
// The door is answered "y" at QUESTION and waits at PROMPT. Then, KEYS times and in turn,
// after GAP_MS of quiet: "1" to the echo, timed to its first byte back, and "1" to the door,
// timed to its first byte back and then read until PROMPT and 5 ms of quiet (the next
// question). Prints "key echo T_SENT T_FIRST" and "key door T_SENT T_FIRST" per key,
// CLOCK_MONOTONIC nanoseconds, after a blocking wait in poll() as a caller waits.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kReadWaitMillis = 10000;
constexpr int kQuietMillis = 5;
constexpr char kAnswerYes = 'y';
constexpr char kKey = '1';

long long Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void SleepMillis(int millis) {
  struct timespec pause = {millis / 1000, static_cast<long>(millis % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_pty_line_probe: %s\n", why.c_str());
  std::exit(1);
}

struct Program {
  const char* name;
  pid_t pid = -1;
  int master = -1;
  std::string text;  // read since the last key
  long long lastPiece = 0;

  // Waits up to the time given for output and reads it; false on a time-out or a hang-up.
  bool WaitAndRead(int millis) {
    struct pollfd source = {master, POLLIN, 0};
    if (poll(&source, 1, millis) <= 0) return false;
    char buffer[65536];
    const ssize_t got = read(master, buffer, sizeof buffer);
    lastPiece = Now();
    if (got <= 0) return false;
    text.append(buffer, static_cast<size_t>(got));
    return true;
  }

  void ReadUntil(const char* wanted) {
    const long long deadline = Now() + kReadWaitMillis * 1000000LL;
    while (text.find(wanted) == std::string::npos) {
      if (Now() > deadline) Fail(std::string(name) + ": no \"" + wanted + "\" within 10 s");
      WaitAndRead(100);
    }
    while (WaitAndRead(kQuietMillis)) {
    }
  }

  void Send(char key) {
    text.clear();
    if (write(master, &key, 1) != 1) Fail(std::string(name) + ": write failed");
  }

  long long FirstByte() {
    while (text.empty())
      if (!WaitAndRead(kReadWaitMillis)) Fail(std::string(name) + ": no byte back");
    return lastPiece;
  }
};

Program Spawn(const char* name, char** argv, bool setRaw) {
  Program program;
  program.name = name;
  int slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&program.master, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
  fcntl(program.master, F_SETFD, FD_CLOEXEC);
  if (setRaw) {
    struct termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  program.pid = fork();
  if (program.pid < 0) Fail("fork");
  if (program.pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    if (slave > STDERR_FILENO) close(slave);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(slave);
  return program;
}

// A hang-up (the master closed) ends both; one that lets it pass gets SIGKILL after 2 s.
void End(Program& program) {
  close(program.master);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(program.pid, nullptr, WNOHANG) == program.pid) return;
    SleepMillis(10);
  }
  kill(program.pid, SIGKILL);
  waitpid(program.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> separators;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) separators.push_back(i);
  if (argc < 8 || separators.size() != 2 || separators[0] != 5 || separators[1] == separators[0] + 1 ||
      separators[1] == argc - 1) {
    std::fprintf(stderr, "usage: bench_pty_line_probe KEYS GAP_MS QUESTION PROMPT -- ECHO [ARG...] -- DOOR [ARG...]\n");
    return 2;
  }
  const int keys = std::atoi(argv[1]);
  const int gapMillis = std::atoi(argv[2]);
  const char* question = argv[3];
  const char* prompt = argv[4];
  argv[separators[1]] = nullptr;  // ends the echo's arguments
  signal(SIGPIPE, SIG_IGN);

  Program echo = Spawn("echo", argv + separators[0] + 1, true);
  Program door = Spawn("door", argv + separators[1] + 1, false);
  door.ReadUntil(question);
  door.Send(kAnswerYes);
  door.ReadUntil(prompt);

  for (int i = 0; i < keys; ++i) {
    SleepMillis(gapMillis);
    long long sent = Now();
    echo.Send(kKey);
    long long first = echo.FirstByte();
    std::printf("key echo %lld %lld\n", sent, first);
    SleepMillis(gapMillis);
    sent = Now();
    door.Send(kKey);
    first = door.FirstByte();
    door.ReadUntil(prompt);
    std::printf("key door %lld %lld\n", sent, first);
  }
  std::fflush(stdout);
  End(echo);
  End(door);
  return 0;
}
