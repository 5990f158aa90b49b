// The sysop's log: the shape of a line, and lines appended whole, by many processes at once,
// never through a link.
#include "platform/host/event_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 2026-12-22 23:59:58 UTC.
constexpr time_t kMoment = 1797983998;

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* before = std::getenv("TZ");
    had_ = before != nullptr;
    if (had_) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (had_) {
      setenv("TZ", before_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string before_;
};

std::string Format(time_t when, uint32_t node, pid_t pid, std::string_view text) {
  char line[pc::kLogLineMax];
  size_t length = pc::FormatLogLine(line, when, node, pid, text);
  return std::string(line, length);
}

TEST(EventLog, ALineIsTheLocalTimeTheNodeThePidAndTheTextOnOneLine) {
  struct LineCase {
    const char* zone;
    uint32_t node;
    std::string text;
    std::string line;
  };
  const std::vector<LineCase> cases = {
      {"UTC", 4, "vorlex-door: cannot start the door", "2026-12-22 23:59:58 node 4 pid 4242: vorlex-door: cannot start the door\n"},
      // Local time: nine hours east it is the next day.
      {"Etc/GMT-9", 0, "x", "2026-12-23 08:59:58 node 0 pid 4242: x\n"},
      {"UTC", 65535, "line\none\r\x1b[2J\x7F", "2026-12-22 23:59:58 node 65535 pid 4242: line?one??[2J?\n"},
      {"UTC", 1, "\xE2\x96\xA0 16550 UART detected.", "2026-12-22 23:59:58 node 1 pid 4242: \xE2\x96\xA0 16550 UART detected.\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    LocalZone zone(c.zone);
    EXPECT_EQ(Format(kMoment, c.node, 4242, c.text), c.line);
  }
}

TEST(EventLog, ATextTooLongForOneLineIsCutAndTheLineStillEnds) {
  LocalZone zone("UTC");
  std::string line = Format(kMoment, 1, 1, std::string(5000, 'x'));
  EXPECT_EQ(line.size(), pc::kLogLineMax);
  EXPECT_EQ(line.substr(line.size() - 4), "...\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  std::string fits = Format(kMoment, 1, 1, std::string(pc::kLogLineMax - 40, 'y'));
  EXPECT_EQ(fits.find("..."), std::string::npos) << "a text that fits is not cut";
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/vorlex.log";
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string folder_, path_;
};

TEST_F(LogFile, LinesAreAppendedToAFileMadeWhenMissing) {
  ASSERT_EQ(pc::AppendLogLine(path_.c_str(), 3, "first"), nullptr);
  ASSERT_EQ(pc::AppendLogLine(path_.c_str(), 3, "second"), nullptr);
  const std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 3 pid " + std::to_string(getpid()) + ": first\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 3 pid " + std::to_string(getpid()) + ": second\n");
  EXPECT_TRUE(std::regex_match(Read(path_), shape)) << Read(path_);
}

// Something else in the log's place: a link is not followed, a FIFO does not hold the writer.
TEST_F(LogFile, WhatIsNotAPlainFileOfItsOwnIsRefused) {
  const std::string victim = folder_ + "/victim";
  std::ofstream(victim) << "the victim's text";
  struct PlaceCase {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  const std::vector<PlaceCase> cases = {
      {"a link to a file", [&] { ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0); }, "a link, not the log itself"},
      {"a link to nowhere", [&] { ASSERT_EQ(symlink((folder_ + "/made").c_str(), path_.c_str()), 0); },
       "a link, not the log itself"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0); }, "not a plain file"},
      {"a folder", [&] { ASSERT_EQ(mkdir(path_.c_str(), 0755), 0); }, "Is a directory"},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + path_ + "'").c_str());
    c.make();
    const char* why = pc::AppendLogLine(path_.c_str(), 1, "a line");
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(Read(victim), "the victim's text");
    struct stat info {};
    EXPECT_NE(lstat((folder_ + "/made").c_str(), &info), 0);
  }
}

// Nodes log at the same moment: every line arrives whole, none mixed into another.
TEST_F(LogFile, ManyProcessesAtOnceLeaveEveryLineWhole) {
  constexpr int kProcesses = 8;
  constexpr int kLines = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string text(600, static_cast<char>('a' + p));
      for (int i = 0; i < kLines; ++i) {
        if (pc::AppendLogLine(path_.c_str(), static_cast<uint32_t>(p), text) != nullptr) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(Read(path_));
  const std::regex shape("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node (\\d) pid \\d+: ([a-h])\\2{599}");
  int count[kProcesses] = {};
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << "line " << total << ": " << line.substr(0, 80);
    const int node = std::stoi(match[1]);
    EXPECT_EQ(match[2].str()[0], 'a' + node);
    ++count[node];
    ++total;
  }
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(count[p], kLines) << "node " << p;
}

}  // namespace

namespace {

// What the code writes to standard error while it runs, through a pipe in its place.
template <typename Step>
std::string StandardErrorOf(Step step) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  step();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(ends[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  close(ends[0]);
  return text;
}

// A visit's lines go where VORLEX_LOG says, stamped as every line of the log is: standard error
// carries them too when the log is standard error, where the sysop's other messages are already.
TEST_F(LogFile, AVisitLineGoesWhereTheLogIs) {
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 7 pid " + std::to_string(getpid()) + ": ";
  struct TargetCase {
    const char* what;
    const char* setting;
    std::string standardError;  // a pattern
    std::string file;           // a pattern
  };
  const std::vector<TargetCase> cases = {
      {"a file", nullptr, "", stamp + "visit start: x\n"},
      {"standard error", "stderr", stamp + "visit start: x\n", ""},
      {"off", "off", "", ""},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -f '" + path_ + "'").c_str());
    pc::LogSetting log;
    const char* why = nullptr;
    ASSERT_TRUE(pc::ParseLogSetting(c.setting != nullptr ? c.setting : path_.c_str(), log, why));
    pc::SetSysopLog(&log, 7);
    const std::string said = StandardErrorOf([] { pc::LogVisitLine("visit start: x"); });
    pc::SetSysopLog(nullptr, 0);
    EXPECT_TRUE(std::regex_match(said, std::regex(c.standardError))) << said;
    EXPECT_TRUE(std::regex_match(Read(path_), std::regex(c.file))) << Read(path_);
  }
}

}  // namespace
