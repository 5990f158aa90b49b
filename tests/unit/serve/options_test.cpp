#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/vorlex_serve/event_loop.h"
#include "tools/vorlex_serve/listeners.h"
#include "tools/vorlex_serve/serve_options.h"

namespace serve {
namespace {

TEST(ServeOptions, ReadsTheCommandLine) {
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseServeCommandLine({"--home", "/srv/v", "--telnet=2323", "--rlogin", "[::]:513", "--telnet",
                                     "*:23", "--nodes=8", "--per-address", "2", "--per-bbs", "3", "--login-time",
                                     "5", "--login-bytes=512", "--charset", "utf8", "--minutes", "20", "--web", "*:8080",
                                     "--web-origin", "https://bbs.example.org", "--web-origin=http://bbs.example",
                                     "--", "/D15",
                                     "--home"},
                                    options, error))
      << error;
  EXPECT_EQ(options.home, "/srv/v");
  ASSERT_EQ(options.listens.size(), 4u);
  EXPECT_EQ(options.listens[0].protocol, Protocol::kTelnet);
  EXPECT_EQ(options.listens[0].host, "");
  EXPECT_EQ(options.listens[0].port, 2323);
  EXPECT_EQ(options.listens[1].protocol, Protocol::kRlogin);
  EXPECT_EQ(options.listens[1].host, "::");
  EXPECT_EQ(options.listens[1].port, 513);
  EXPECT_EQ(options.listens[2].host, "*");
  EXPECT_EQ(options.listens[3].protocol, Protocol::kWeb);
  EXPECT_EQ(options.listens[3].host, "*");
  EXPECT_EQ(options.listens[3].port, 8080);
  EXPECT_EQ(options.webOrigins, (std::vector<std::string>{"https://bbs.example.org", "http://bbs.example"}));
  EXPECT_EQ(options.nodes, 8);
  EXPECT_EQ(options.perAddress, 2);
  EXPECT_EQ(options.perBbs, 3);
  EXPECT_EQ(options.loginSeconds, 5);
  EXPECT_EQ(options.loginBytes, 512u);
  EXPECT_EQ(options.charset, Charset::kUtf8);
  EXPECT_EQ(options.minutes, 20);
  EXPECT_EQ(options.doorArgs, (std::vector<std::string>{"/D15", "--home"}));
}

TEST(ServeOptions, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--telnet"}, "--telnet needs a value"},
      {{"--telnet", "70000"}, "--telnet \"70000\": the port is not a number from 0 to 65535"},
      {{"--rlogin", "::1:513"}, "write an IPv6 host in brackets"},
      {{"--rlogin", "[::1]513"}, "needs its port after it"},
      {{"--telnet", ":23"}, "no host before"},
      {{"--nodes", "0"}, "--nodes \"0\": not a whole number from 1 to 1000"},
      {{"--login-bytes", "12"}, "from 64 to"},
      {{"--charset", "latin1"}, "auto, utf8 or cp437"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--web", "80x"}, "--web \"80x\": the port is not a number"},
      {{"--web-origin", "bbs.example.org"}, "an origin such as https://bbs.example.org"},
      {{"--web-origin", "https://a.example, https://b.example"}, "an origin such as"},
      {{"/D15"}, "door parameters go after --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ServeOptions options;
    std::string error;
    EXPECT_FALSE(ParseServeCommandLine(c.args, options, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// systemd's hand-over, as systemd-socket-activate makes it: descriptors from 3, named.
TEST(Listeners, TakesTheSocketsSystemdHandsOver) {
  std::vector<Listener> own;
  std::string error;
  ListenSpec spec;
  ASSERT_TRUE(ParseListenSpec("127.0.0.1:0", Protocol::kTelnet, spec, error));
  ASSERT_TRUE(OpenListeners(spec, own, error)) << error;
  ASSERT_TRUE(OpenListeners(spec, own, error)) << error;
  ASSERT_EQ(own.size(), 2u);
  const int saved3 = fcntl(3, F_DUPFD_CLOEXEC, 100);
  const int saved4 = fcntl(4, F_DUPFD_CLOEXEC, 100);
  ASSERT_EQ(dup2(own[0].fd, 3), 3);
  ASSERT_EQ(dup2(own[1].fd, 4), 4);
  struct Case {
    const char* names;  // null: no LISTEN_FDNAMES
    bool taken;
    Protocol second;
    const char* error;
  };
  const Case cases[] = {
      {"telnet:rlogin", true, Protocol::kRlogin, ""},
      {"vorlex-serve-telnet.socket:vorlex-rlogin", true, Protocol::kRlogin, ""},
      {nullptr, true, Protocol::kTelnet, ""},
      {"telnet:vorlex-serve-web.socket", true, Protocol::kWeb, ""},
      {"telnet:http", false, Protocol::kTelnet, "socket 4 from systemd is named \"http\": give it FileDescriptorName=telnet, rlogin or web"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names ? c.names : "no names");
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", "2", 1);
    if (c.names) {
      setenv("LISTEN_FDNAMES", c.names, 1);
    } else {
      unsetenv("LISTEN_FDNAMES");
    }
    std::vector<Listener> handed;
    EXPECT_EQ(TakeHandedSockets(handed, error), c.taken);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr) << "no door sees the hand-over";
    if (!c.taken) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].fd, 3);
    EXPECT_EQ(handed[0].protocol, Protocol::kTelnet);
    EXPECT_EQ(handed[1].protocol, c.second);
    EXPECT_EQ(handed[0].shown, own[0].shown);
  }
  setenv("LISTEN_PID", "1", 1);
  setenv("LISTEN_FDS", "2", 1);
  std::vector<Listener> handed;
  EXPECT_TRUE(TakeHandedSockets(handed, error));
  EXPECT_TRUE(handed.empty()) << "another process's sockets are not taken";
  for (auto [saved, fd] : {std::pair{saved3, 3}, std::pair{saved4, 4}}) {
    if (saved >= 0) {
      dup2(saved, fd);
      close(saved);
    } else {
      close(fd);
    }
  }
  for (const Listener& listener : own) close(listener.fd);
}

class Counting : public EventLoop::FileHandler, public EventLoop::TimerHandler {
 public:
  void OnFile(int fd, uint32_t events) override {
    ++files;
    lastEvents = events;
    char byte;
    if (events & EventLoop::kReadable) (void)!read(fd, &byte, 1);
  }
  void OnTimer(int) override { ++timers; }
  int files = 0;
  int timers = 0;
  uint32_t lastEvents = 0;
};

TEST(EventLoop, CallsTheHandlersOfWhatIsDue) {
  EventLoop loop;
  ASSERT_TRUE(loop.Open(2));
  Counting handler;
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_TRUE(loop.Watch(pipeFds[0], EventLoop::kReadable, &handler));
  const int due = loop.AddTimer(&handler);
  const int later = loop.AddTimer(&handler);
  EXPECT_EQ(loop.AddTimer(&handler), -1) << "the table is full";
  loop.SetTimer(due, MonotonicNow() - 1);
  loop.SetTimer(later, MonotonicNow() + 3600 * 1'000'000'000LL);
  ASSERT_TRUE(loop.RunOnce());
  EXPECT_EQ(handler.timers, 1) << "only the due timer, once";
  EXPECT_EQ(handler.files, 0);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  ASSERT_TRUE(loop.RunOnce());
  EXPECT_EQ(handler.files, 1);
  EXPECT_EQ(handler.timers, 1);
  close(pipeFds[1]);
  loop.RemoveTimer(later);
  ASSERT_TRUE(loop.RunOnce());  // the writer gone: a hang-up, reported though not asked for
  EXPECT_TRUE(handler.lastEvents & EventLoop::kClosed);
  loop.Forget(pipeFds[0]);
  close(pipeFds[0]);
  EXPECT_EQ(loop.Wakeups(), 3u);
}

}  // namespace
}  // namespace serve
