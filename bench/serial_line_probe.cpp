// Usage: bench_serial_line_probe script FILE | launch COUNT DIR UNTIL telnet|raw[+answer] PROGRAM [ARG...]   (driven by bench/serial_line.py)
//
// The caller's end of the line, timed in C++ so that the caller's own cost stays out of the
// figures. All times are CLOCK_MONOTONIC nanoseconds; the figures are made by the script that
// runs this program.
//
// "script FILE" plays steps, one a line, over TCP connections to 127.0.0.1:
//   connect NAME PORT   connect (retrying for 10 s while nothing listens); NAME becomes current
//   use NAME            make another connection current
//   telnet              the current connection speaks telnet: it agrees to ECHO, SGA and
//                       BINARY, refuses the rest, and its text has the commands taken out
//   quiet MS            how long a connection stays silent before a burst counts as ended (5)
//   log                 print every piece read on the current connection:
//                       "chunk NAME T WIRE_BYTES TEXT_BYTES" (text: telnet taken out)
//   prompt TEXT         read until TEXT (the rest of the line, spaces kept) stands in the text
//                       received since the last key, then until the line stays quiet; prints
//                       "prompt NAME T_LAST_PIECE WIRE_BYTES_SINCE_LAST_KEY"
//   sleep MS            pause, reading nothing
//   key C               send the byte C and wait (poll, then read) for the first byte back;
//                       prints "key NAME T_SENT T_FIRST"
//   block N             send N bytes at once and read until N bytes came back (an echo);
//                       prints "block NAME T_SENT T_FIRST T_LAST"
//   answer C            as key, for a program whose answer to a key is not known: prints
//                       "key NAME T_SENT T_FIRST" when a byte came back, then reads until the
//                       line stays quiet; "ended NAME T_SENT T_CLOSED" when the program
//                       hung up instead; nothing once the line is closed
//   hold                print "holding" and keep every connection open until standard input ends
//
// "launch" starts PROGRAM COUNT times in DIR with descriptor 3 one end of a fresh loopback
// TCP connection, and prints per launch "launch NS_TO_FIRST_BYTE NS_TO_UNTIL WIRE_BYTES",
// timed from just before the spawn; UNTIL is text to read up to ("-": the first byte is
// enough). Each program is then ended with SIGTERM. The mode "telnet+answer" or "raw+answer"
// makes the caller a UTF-8 terminal that answers cursor position requests (ESC [ 6 n) with the
// column its cursor stands in, as a door's character-set probe asks.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptionBinary = 0, kOptionEcho = 1, kOptionSga = 3;
constexpr int kConnectRetryMillis = 10000;
constexpr int kReadWaitMillis = 10000;
constexpr int kHighDescriptor = 100;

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
  std::fprintf(stderr, "bench_serial_line_probe: %s\n", why.c_str());
  std::exit(1);
}

struct Connection {
  std::string name;
  int fd = -1;
  bool telnet = false;
  bool log = false;
  int quietMillis = 5;
  std::string pending;    // an unfinished telnet command
  std::string text;       // received since the last key, telnet taken out
  long long wire = 0;     // bytes on the wire since the last key
  long long lastPiece = 0;
  bool closed = false;
  // A terminal that answers position requests: the column it draws at, and a control
  // sequence being read.
  bool answersPosition = false;
  int column = 1;
  int escape = 0;  // 0 none, 1 after ESC, 2 inside ESC [
  std::string parameters;

  void Answer(uint8_t command, uint8_t option) {
    const bool agreed = option == kOptionBinary || option == kOptionEcho || option == kOptionSga;
    uint8_t reply;
    if (command == kDo)
      reply = agreed ? kWill : kWont;
    else if (command == kWill)
      reply = agreed ? kDo : kDont;
    else
      return;
    const uint8_t bytes[3] = {kIac, reply, option};
    if (send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) != 3) closed = true;
  }

  void Take(const uint8_t* data, size_t length, long long at) {
    lastPiece = at;
    wire += static_cast<long long>(length);
    const size_t textBefore = text.size();
    TakeText(data, length);
    if (log) std::printf("chunk %s %lld %zu %zu\n", name.c_str(), at, length, text.size() - textBefore);
  }

  // One byte as a UTF-8 terminal draws it: a character's lead byte takes a column, a
  // continuation byte none; CR goes to column 1.
  void Draw(uint8_t byte) {
    constexpr uint8_t kEscape = 0x1B;
    if (escape == 1) {
      escape = byte == '[' ? 2 : 0;
      parameters.clear();
      return;
    }
    if (escape == 2) {
      if (byte < 0x40 || byte > 0x7E) {
        parameters.push_back(static_cast<char>(byte));
        return;
      }
      escape = 0;
      if (byte == 'n' && parameters == "6") {
        const std::string report = "\x1b[1;" + std::to_string(column) + "R";
        if (send(fd, report.data(), report.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(report.size())) closed = true;
      }
      return;
    }
    if (byte == kEscape) {
      escape = 1;
    } else if (byte == '\r') {
      column = 1;
    } else if (byte >= 0x20 && (byte & 0xC0) != 0x80) {
      ++column;
    }
  }

  void TakeText(const uint8_t* data, size_t length) {
    const size_t before = text.size();
    TakeTelnetText(data, length);
    if (answersPosition)
      for (size_t i = before; i < text.size(); ++i) Draw(static_cast<uint8_t>(text[i]));
  }

  void TakeTelnetText(const uint8_t* data, size_t length) {
    if (!telnet) {
      text.append(reinterpret_cast<const char*>(data), length);
      return;
    }
    std::string buffer = pending;
    buffer.append(reinterpret_cast<const char*>(data), length);
    size_t i = 0;
    while (i < buffer.size()) {
      const uint8_t b = static_cast<uint8_t>(buffer[i]);
      if (b != kIac) {
        text.push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      if (i + 1 >= buffer.size()) break;
      const uint8_t c = static_cast<uint8_t>(buffer[i + 1]);
      if (c == kIac) {
        text.push_back(static_cast<char>(kIac));
        i += 2;
      } else if (c == kDo || c == kDont || c == kWill || c == kWont) {
        if (i + 2 >= buffer.size()) break;
        Answer(c, static_cast<uint8_t>(buffer[i + 2]));
        i += 3;
      } else if (c == kSb) {
        const size_t end = buffer.find(std::string{static_cast<char>(kIac), static_cast<char>(kSe)}, i);
        if (end == std::string::npos) break;
        i = end + 2;
      } else {
        i += 2;
      }
    }
    pending = buffer.substr(i);
  }

  // One read; false when nothing came (would block) or the line closed.
  bool ReadOnce(int flags) {
    uint8_t buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof buffer, flags);
    const long long at = Now();
    if (got > 0) {
      Take(buffer, static_cast<size_t>(got), at);
      return true;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
    return false;
  }

  // Waits up to the time given for input, then reads it; false on a time-out or a close.
  bool WaitAndRead(int millis) {
    struct pollfd source = {fd, POLLIN, 0};
    const int ready = poll(&source, 1, millis);
    if (ready <= 0) return false;
    return ReadOnce(MSG_DONTWAIT) || !closed;
  }

  void NewKey() {
    text.clear();
    wire = 0;
  }
};

int ConnectLoopback(int port) {
  const long long deadline = Now() + kConnectRetryMillis * 1000000LL;
  for (;;) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    close(fd);
    if (Now() > deadline) Fail("nothing listens on port " + std::to_string(port));
    SleepMillis(5);
  }
}

void WaitPrompt(Connection& c, const std::string& prompt) {
  const long long deadline = Now() + kReadWaitMillis * 1000000LL;
  while (c.text.find(prompt) == std::string::npos) {
    if (c.closed) Fail(c.name + " closed before \"" + prompt + "\"");
    if (Now() > deadline) Fail(c.name + ": no \"" + prompt + "\" within 10 s");
    c.WaitAndRead(100);
  }
  while (!c.closed && c.WaitAndRead(c.quietMillis)) {
  }
  std::printf("prompt %s %lld %lld\n", c.name.c_str(), c.lastPiece, c.wire);
}

void SendAll(Connection& c, const std::string& bytes) {
  if (send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    Fail(c.name + ": send failed");
}

// A blocking wait, as a telnet client waits. A caller spinning on its socket instead measures
// the scheduler: the woken program is often placed on the spinning caller's CPU and waits out
// the caller's time slice there (milliseconds).
long long WaitForByte(Connection& c) {
  while (c.wire == 0) {
    if (c.closed || !c.WaitAndRead(kReadWaitMillis)) Fail(c.name + ": no byte back");
  }
  return c.lastPiece;
}

int RunScript(const char* path) {
  std::ifstream file(path);
  if (!file) Fail(std::string("cannot read ") + path);
  std::map<std::string, Connection> connections;
  Connection* current = nullptr;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "connect") {
      const size_t split = arg.find(' ');
      const std::string name = arg.substr(0, split);
      Connection& c = connections[name];
      c.name = name;
      c.fd = ConnectLoopback(std::atoi(arg.substr(split + 1).c_str()));
      std::printf("connected %s %lld\n", name.c_str(), Now());
      current = &c;
      continue;
    }
    if (verb == "use") {
      if (connections.find(arg) == connections.end()) Fail("no connection " + arg);
      current = &connections[arg];
      continue;
    }
    if (verb == "sleep") {
      SleepMillis(std::atoi(arg.c_str()));
      continue;
    }
    if (verb == "hold") {
      std::printf("holding\n");
      std::fflush(stdout);
      char sink[256];
      while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
      }
      continue;
    }
    if (current == nullptr) Fail("no connection for: " + line);
    Connection& c = *current;
    if (verb == "telnet") {
      c.telnet = true;
    } else if (verb == "quiet") {
      c.quietMillis = std::atoi(arg.c_str());
    } else if (verb == "log") {
      c.log = true;
    } else if (verb == "prompt") {
      WaitPrompt(c, arg);
    } else if (verb == "key") {
      c.NewKey();
      const long long sent = Now();
      SendAll(c, arg.substr(0, 1));
      const long long first = WaitForByte(c);
      std::printf("key %s %lld %lld\n", c.name.c_str(), sent, first);
    } else if (verb == "answer") {
      if (c.closed) continue;
      c.NewKey();
      const long long sent = Now();
      SendAll(c, arg.substr(0, 1));
      while (c.wire == 0 && !c.closed) {
        if (!c.WaitAndRead(kReadWaitMillis) && !c.closed) Fail(c.name + ": no byte back and no hang-up");
      }
      if (c.wire == 0) {
        std::printf("ended %s %lld %lld\n", c.name.c_str(), sent, Now());
      } else {
        std::printf("key %s %lld %lld\n", c.name.c_str(), sent, c.lastPiece);
        while (!c.closed && c.WaitAndRead(c.quietMillis)) {
        }
      }
    } else if (verb == "block") {
      c.NewKey();
      const long long size = std::atoll(arg.c_str());
      const std::string bytes(static_cast<size_t>(size), 'x');
      const long long sent = Now();
      SendAll(c, bytes);
      const long long first = WaitForByte(c);
      while (c.wire < size) {
        if (c.closed || !c.WaitAndRead(kReadWaitMillis)) Fail(c.name + ": the block did not come back");
      }
      std::printf("block %s %lld %lld %lld\n", c.name.c_str(), sent, first, c.lastPiece);
    } else {
      Fail("unknown step: " + line);
    }
    std::fflush(stdout);
  }
  std::fflush(stdout);
  for (auto& entry : connections) close(entry.second.fd);
  return 0;
}

// A connected pair over loopback TCP: the caller's end and the program's end.
void LoopbackPair(int listener, int& callerEnd, int& programEnd) {
  struct sockaddr_in address = {};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
  callerEnd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (callerEnd < 0 || connect(callerEnd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
    Fail("connect for a launch");
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) Fail("accept for a launch");
  // Out of the way of descriptor 3, so that the child's dup2 really makes a new descriptor.
  programEnd = fcntl(accepted, F_DUPFD_CLOEXEC, kHighDescriptor);
  close(accepted);
  const int on = 1;
  setsockopt(callerEnd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A program that lets SIGTERM pass gets SIGKILL after two seconds.
void EndChild(pid_t child) {
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) return;
    SleepMillis(10);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

int RunLaunches(int argc, char** argv) {
  if (argc < 7) Fail("launch COUNT DIR UNTIL telnet|raw[+answer] PROGRAM [ARG...]");
  const int count = std::atoi(argv[2]);
  const char* dir = argv[3];
  const std::string until = argv[4];
  const std::string mode = argv[5];
  const bool telnet = mode.rfind("telnet", 0) == 0;
  const bool answers = mode.size() > 7 && mode.compare(mode.size() - 7, 7, "+answer") == 0;
  char** program = argv + 6;

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0)
    Fail("listen for launches");

  for (int i = 0; i < count; ++i) {
    int callerEnd = -1;
    int programEnd = -1;
    LoopbackPair(listener, callerEnd, programEnd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, programEnd, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir);
    pid_t child = -1;
    const long long start = Now();
    const int spawned = posix_spawn(&child, program[0], &actions, nullptr, program, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail(std::string("spawn ") + program[0] + ": " + std::strerror(spawned));
    close(programEnd);

    Connection c;
    c.name = "launch";
    c.fd = callerEnd;
    c.telnet = telnet;
    c.answersPosition = answers;
    if (!c.WaitAndRead(kReadWaitMillis) || c.wire == 0) Fail("no first byte from a launch");
    const long long first = c.lastPiece;
    long long reached = first;
    if (until != "-") {
      const long long deadline = Now() + kReadWaitMillis * 1000000LL;
      while (c.text.find(until) == std::string::npos) {
        if (c.closed || Now() > deadline) Fail("a launch never showed \"" + until + "\"");
        c.WaitAndRead(100);
      }
      reached = c.lastPiece;
    }
    std::printf("launch %lld %lld %lld\n", first - start, reached - start, c.wire);
    kill(child, SIGTERM);
    // Whatever the program writes on its way out is read, so that it never waits on the line.
    while (!c.closed && c.WaitAndRead(1000)) {
    }
    EndChild(child);
    close(callerEnd);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::strcmp(argv[1], "script") == 0) return RunScript(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "launch") == 0) return RunLaunches(argc, argv);
  std::fprintf(stderr,
               "usage: bench_serial_line_probe script FILE\n"
               "       bench_serial_line_probe launch COUNT DIR UNTIL telnet|raw[+answer] PROGRAM [ARG...]\n");
  return 2;
}
