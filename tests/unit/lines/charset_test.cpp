// The caller's character set asked of the terminal: the decision over a table of answers, and
// the line that asks a terminal on the far end of a real socket before the visit's first byte.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/host/line_charset.h"
#include "tests/unit/lines/line_fixture.h"

namespace {

using pc::CharsetQuestion;
using pc::TelnetCharset;
using Step = CharsetQuestion::Step;

constexpr int64_t kMilli = 1'000'000;

std::string HeldOf(const CharsetQuestion& question) {
  return std::string(reinterpret_cast<const char*>(question.Held()), question.HeldCount());
}

void Feed(CharsetQuestion& question, const std::string& bytes) {
  question.Data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct ProbeCase {
  const char* what;
  const char* answers;  // what the terminal and the caller send after the probe
  bool done;            // decided before the wait runs out
  bool utf8;
  const char* held;
};

TEST(CharsetQuestion, TheColumnsBetweenTheTwoReportsDecide) {
  const ProbeCase cases[] = {
      {"a UTF-8 terminal: one column", "\x1b[3;1R\x1b[3;2R", true, true, ""},
      {"a CP437 terminal: two columns", "\x1b[3;1R\x1b[3;3R", true, false, ""},
      {"a terminal that wrapped", "\x1b[3;80R\x1b[4;1R", true, false, ""},
      {"no movement at all", "\x1b[3;5R\x1b[3;5R", true, false, ""},
      {"wide numbers", "\x1b[24;9998R\x1b[24;9999R", true, true, ""},
      {"only the first request answered", "\x1b[3;1R", false, false, ""},
      {"no answer", "", false, false, ""},
      {"keys typed around the reports", "ab\x1b[3;1Rc\x1b[3;2Rd", true, true, "abcd"},
      {"an arrow key is the caller's", "\x1b[A\x1b[1;1R\x1b[1;2R", true, true, "\x1b[A"},
      {"an escape alone is the caller's", "\x1b\x1b[1;1R\x1b[1;3R", true, false, "\x1b"},
      {"a report with no column is the caller's", "\x1b[5;R", false, false, "\x1b[5;R"},
      {"a report with no row is the caller's", "\x1b[;5R", false, false, "\x1b[;5R"},
      {"numbers beyond any screen are the caller's", "\x1b[123456;1R", false, false, "\x1b[123456;1R"},
      {"a cut report is kept as it was", "\x1b[3;1R\x1b[3;", false, false, "\x1b[3;"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    CharsetQuestion question(false, 0);
    ASSERT_EQ(question.Next(), Step::kSendProbe);
    question.ProbeSent(10 * kMilli);
    Feed(question, c.answers);
    question.Tick(10 * kMilli + CharsetQuestion::kWaitNanos - 1);
    EXPECT_EQ(question.Next() == Step::kDone, c.done);
    question.Tick(10 * kMilli + CharsetQuestion::kWaitNanos);
    ASSERT_EQ(question.Next(), Step::kDone);
    EXPECT_EQ(question.Utf8(), c.utf8);
    EXPECT_EQ(question.From(), c.done ? pc::CharsetFrom::kTerminal : pc::CharsetFrom::kNoAnswer);
    EXPECT_EQ(HeldOf(question), c.held);
  }
}

TEST(CharsetQuestion, ATelnetAnswerDecidesWithoutTheProbe) {
  struct TelnetCase {
    const char* what;
    TelnetCharset answer;
    Step next;
    bool utf8;
  };
  const TelnetCase cases[] = {
      {"UTF-8 taken", TelnetCharset::kUtf8, Step::kDone, true},
      {"CP437 taken", TelnetCharset::kCp437, Step::kDone, false},
      {"refused: the terminal is asked", TelnetCharset::kRefused, Step::kSendProbe, false},
  };
  for (const TelnetCase& c : cases) {
    SCOPED_TRACE(c.what);
    CharsetQuestion question(true, 0);
    ASSERT_EQ(question.Next(), Step::kAskTelnet);
    Feed(question, "y");  // typed before the answer: kept
    question.TelnetAnswer(c.answer);
    EXPECT_EQ(question.Next(), c.next);
    if (c.next == Step::kDone) {
      EXPECT_EQ(question.Utf8(), c.utf8);
      EXPECT_EQ(question.From(), pc::CharsetFrom::kTelnet);
    }
    EXPECT_EQ(HeldOf(question), "y");
  }
  CharsetQuestion silent(true, 0);
  silent.Tick(CharsetQuestion::kWaitNanos);
  EXPECT_EQ(silent.Next(), Step::kDone);
  EXPECT_FALSE(silent.Utf8());
  EXPECT_EQ(silent.From(), pc::CharsetFrom::kNoAnswer);
}

// ---------------------------------------------------------------------------------------------
// A line that asks a terminal played by a thread on the socket's far end: it draws what it is
// sent into a row of cells as a UTF-8 or a CP437 terminal would, and answers each position
// request as far as it is told to.

enum class Draws { kUtf8, kCp437 };

struct Terminal {
  Draws draws = Draws::kUtf8;
  int answers = 2;             // how many position requests it answers
  const char* typed = "";      // what the caller types right after the first request
  bool telnetUtf8 = false;     // a telnet client that takes UTF-8 through CHARSET
};

int64_t RealNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// One call: a line with charset=auto on a socket pair whose far end is the terminal.
class Call {
 public:
  Call(const Terminal& terminal, bool telnet) { Open(terminal, telnet); }
  ~Call() {
    Hang();
    line.Close();
    if (peer >= 0) close(peer);
  }
  // The terminal stops; what it was sent is in seen.
  void Hang() {
    stop = true;
    if (player.joinable()) player.join();
  }

  void Open(const Terminal& terminal, bool telnet) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer = ends[1];
    player = std::thread([this, terminal] { Play(terminal); });
    pc::LineSetting setting = lines_test::FdSetting(ends[0], telnet);
    setting.charsetAuto = true;
    line.Configure(0, setting, RealNanos);
    char why[lines_test::kWhyMax] = {};
    const int64_t start = RealNanos();
    ASSERT_TRUE(line.Open(why, sizeof why)) << why;
    openNanos = RealNanos() - start;
    line.SetModemOutputs(true, true);
  }

  std::string Keys() {
    std::string keys;
    for (int i = 0; i < 20; ++i) {
      line.Pump();
      while (line.ReceiveReady()) keys += static_cast<char>(line.Receive());
    }
    return keys;
  }

  void Play(const Terminal& terminal) {
    int column = 1;
    int answered = 0;
    int utf8Left = 0;
    std::string pending;
    // Once told to stop, the terminal still reads what reached it.
    for (;;) {
      struct pollfd ready = {peer, POLLIN, 0};
      if (poll(&ready, 1, 10) != 1) {
        if (stop) return;
        continue;
      }
      char buffer[256];
      const ssize_t got = read(peer, buffer, sizeof buffer);
      if (got <= 0) return;
      seen.append(buffer, static_cast<size_t>(got));
      pending.append(buffer, static_cast<size_t>(got));
      for (;;) {
        if (pending.rfind("\xff\xfd\x2a", 0) == 0) {  // IAC DO CHARSET
          pending.erase(0, 3);
          Reply(terminal.telnetUtf8 ? "\xff\xfb\x2a" : "\xff\xfc\x2a");
          continue;
        }
        if (pending.rfind("\xff\xfa", 0) == 0) {  // IAC SB CHARSET REQUEST ... IAC SE
          const size_t end = pending.find("\xff\xf0");
          if (end == std::string::npos) break;
          if (pending.rfind("\xff\xfa\x2a\x01", 0) == 0) Reply("\xff\xfa\x2a\x02UTF-8\xff\xf0");
          pending.erase(0, end + 2);
          continue;
        }
        if (pending.size() >= 3 && static_cast<uint8_t>(pending[0]) == 0xFF) {
          pending.erase(0, 3);  // the door's other offers, unanswered
          continue;
        }
        if (pending.rfind("\x1b[6n", 0) == 0) {
          pending.erase(0, 4);
          if (answered < terminal.answers) Reply("\x1b[5;" + std::to_string(column) + "R");
          if (answered++ == 0) Reply(terminal.typed);
          continue;
        }
        if (pending.rfind("\x1b[K", 0) == 0) {
          pending.erase(0, 3);
          continue;
        }
        if (pending.empty() || (pending[0] == '\x1b' && pending.size() < 4) ||
            (static_cast<uint8_t>(pending[0]) == 0xFF && pending.size() < 3))
          break;
        const uint8_t byte = static_cast<uint8_t>(pending[0]);
        pending.erase(0, 1);
        if (byte == '\r') {
          column = 1;
        } else if (terminal.draws == Draws::kCp437) {
          ++column;
        } else if (utf8Left > 0) {
          --utf8Left;  // a continuation byte draws nothing of its own
        } else {
          utf8Left = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
          ++column;
        }
      }
    }
  }

  void Reply(const std::string& bytes) {
    if (!bytes.empty()) lines_test::WriteAll(peer, bytes);
  }

 public:
  pc::Line line;
  int peer = -1;
  std::thread player;
  std::atomic<bool> stop{false};
  std::string seen;  // what the terminal was sent; read once the player has stopped
  int64_t openNanos = 0;
};

struct LineCase {
  const char* what;
  Terminal terminal;
  bool telnet;
  bool utf8;
  const char* keys;
  pc::CharsetFrom from;  // as the visit log tells it
};

TEST(CharsetLine, AsksTheTerminalBeforeTheVisitAndKeepsWhatTheCallerTyped) {
  const LineCase cases[] = {
      {"a UTF-8 terminal", {Draws::kUtf8, 2, "", false}, false, true, "", pc::CharsetFrom::kTerminal},
      {"a CP437 terminal", {Draws::kCp437, 2, "", false}, false, false, "", pc::CharsetFrom::kTerminal},
      {"a terminal that never answers", {Draws::kUtf8, 0, "", false}, false, false, "", pc::CharsetFrom::kNoAnswer},
      {"one that answers only the first request", {Draws::kUtf8, 1, "", false}, false, false, "",
       pc::CharsetFrom::kNoAnswer},
      {"a caller who types during the probe", {Draws::kUtf8, 2, "yes\r", false}, false, true, "yes\r",
       pc::CharsetFrom::kTerminal},
      {"a telnet client that refuses CHARSET", {Draws::kUtf8, 2, "", false}, true, true, "",
       pc::CharsetFrom::kTerminal},
      {"a telnet client that takes UTF-8", {Draws::kCp437, 2, "", true}, true, true, "", pc::CharsetFrom::kTelnet},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Call call(c.terminal, c.telnet);
    EXPECT_EQ(call.line.SpeaksUtf8(), c.utf8);
    pc::CallerLine described;
    call.line.DescribeCaller(described);
    EXPECT_STREQ(described.kind, c.telnet ? "telnet" : "socket");
    EXPECT_EQ(described.utf8, c.utf8);
    EXPECT_EQ(described.charsetFrom, c.from);
    EXPECT_LE(call.openNanos, CharsetQuestion::kWaitNanos + 200 * kMilli);
    EXPECT_EQ(call.Keys(), c.keys);
    // The door's bytes go out as the decision says: a full block is UTF-8's three bytes or one.
    call.line.Send(0xDB);
    call.line.Flush();
    call.Hang();
    const bool probed = call.seen.find("\x1b[6n") != std::string::npos;
    EXPECT_EQ(probed, !(c.telnet && c.terminal.telnetUtf8));
    const std::string after = probed ? call.seen.substr(call.seen.rfind("\x1b[K") + 3) : call.seen;
    EXPECT_NE(after.find(c.utf8 ? "\xe2\x96\x88" : "\xdb"), std::string::npos);
  }
}

TEST(CharsetLine, AUtf8CallersAccentArrivesAsTheCp437Byte) {
  Call call({Draws::kUtf8, 2, "\xc3\xa9", false}, false);
  ASSERT_TRUE(call.line.SpeaksUtf8());
  EXPECT_EQ(call.Keys(), "\x82");
}

}  // namespace
