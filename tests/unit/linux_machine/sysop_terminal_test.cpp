// The sysop's terminal on a pseudo-terminal: the bytes the terminal library writes for the
// screen, read from the pty's other side while the terminal runs.
#include "platform/host/sysop_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "door/status_line.h"
#include "platform/bios/console.h"
#include "platform/host/settings.h"
#include "platform/host/terminal_render.h"
#include "state/door_session.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr size_t kReadBlock = 4096;
// How often the reader looks whether the test is over.
constexpr int kPollMilliseconds = 10;

// A pseudo-terminal of a given size whose output side a thread drains all the time, so that
// the terminal library never blocks on a full pty; Written() returns what came since the last
// call, up to a mark the test wrote after it.
class PtyReader {
 public:
  PtyReader(int columns, int rows) {
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, &size) == 0) path_ = name;
    if (master_ >= 0) reader_ = std::thread([this] { Drain(); });
  }
  ~PtyReader() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Open() const { return master_ >= 0; }
  const std::string& Path() const { return path_; }

  void Resize(int columns, int rows) {
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // Everything written to the terminal since the last call. A mark written behind it on the
  // same pty comes out after it, so its arrival says the reader has it all.
  std::string Written() {
    const std::string mark = "\x1b[0m<mark " + std::to_string(++marks_) + ">";
    if (write(slave_, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return "";
    std::unique_lock<std::mutex> lock(mutex_);
    seen_.wait(lock, [&] { return text_.find(mark) != std::string::npos; });
    const size_t at = text_.find(mark);
    std::string written = text_.substr(0, at);
    text_.erase(0, at + mark.size());
    return written;
  }

 private:
  void Drain() {
    char block[kReadBlock];
    while (!stop_) {
      struct pollfd source = {master_, POLLIN, 0};
      if (poll(&source, 1, kPollMilliseconds) <= 0) continue;
      const ssize_t got = read(master_, block, sizeof block);
      if (got <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(block, static_cast<size_t>(got));
      seen_.notify_all();
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable seen_;
  std::string text_;
  int marks_ = 0;
};

class SysopTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Open());
    const char* term = std::getenv("TERM");
    if (term != nullptr) savedTerm_ = term;
    hadTerm_ = term != nullptr;
    setenv("TERM", "tmux-256color", 1);
    settings.screen = pc::ScreenKind::kDevice;
    std::snprintf(settings.screenPath, sizeof settings.screenPath, "%s", pty.Path().c_str());
    ResetDoorSession();
  }
  void TearDown() override {
    if (hadTerm_)
      setenv("TERM", savedTerm_.c_str(), 1);
    else
      unsetenv("TERM");
  }

  test::ScriptedMachine machine;
  PtyReader pty{pc::kScreenColumns, pc::kScreenRows};
  pc::MachineSettings settings;
  pc::SysopTerminal terminal;

  // What the machine does with the screen at its next serve and before it blocks.
  void Show() {
    terminal.Service();
    terminal.Flush();
  }

 private:
  std::string savedTerm_;
  bool hadTerm_ = false;
};

// A listening line tells the sysop that it waits for a caller before the visit, while the
// terminal still shows the shell; the screen starts once the caller is there. The status
// line the door then draws stands on row 25 at once, with nothing of the finished wait on or
// after the screen.
TEST_F(SysopTerminalTest, ALineToldBeforeTheScreenStoodIsNotShownOnIt) {
  const std::string waiting = "COM1: waiting for a caller on 127.0.0.1:2323";
  ASSERT_TRUE(terminal.Prepare(settings));
  ::testing::internal::CaptureStderr();
  terminal.ShowSysopLine(waiting);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), waiting + "\n");

  terminal.Start();
  DoorSession.firstNumber = 0;
  DoorSession.callerName = "Rita Remote";
  DoorSession.securityLevel = 10;
  DoorSession.baudRate = 19200;
  DrawStatusLine();
  Show();
  const std::string shown = pty.Written();
  EXPECT_NE(shown.find("Rita Remote"), std::string::npos) << "the status line was not drawn";
  EXPECT_EQ(shown.find("waiting for a caller"), std::string::npos) << "the finished wait covers the screen";

  terminal.Close();
  const std::string after = pty.Written();
  EXPECT_NE(after.find("Rita Remote"), std::string::npos) << "no last screen after the exit";
  EXPECT_EQ(after.find("waiting for a caller"), std::string::npos) << "the finished wait is told again";
}

// Rows 1-24 of the screen each with a text at its left and one past column 40, row 25 the
// status line; the terminal shows it all.
class SysopTerminalResizeTest : public SysopTerminalTest {
 protected:
  static std::string West(int row) { return "west " + std::to_string(row) + " text"; }
  static std::string East(int row) { return "east " + std::to_string(row) + " text"; }
  static constexpr int kEastColumn = 50;

  void SetUp() override {
    SysopTerminalTest::SetUp();
    ASSERT_TRUE(terminal.Prepare(settings));
    for (int row = 1; row < pc::kScreenRows; ++row) {
      pc::GotoXY(1, row);
      pc::CrtWrite(West(row));
      pc::GotoXY(kEastColumn, row);
      pc::CrtWrite(East(row));
    }
    DoorSession.firstNumber = 0;
    DoorSession.callerName = "Rita Remote";
    DoorSession.localMode = true;
    DrawStatusLine();
    terminal.Start();
    Show();
    pty.Written();
  }

  // What the terminal is sent once its size is columns x rows.
  std::string ResizedTo(int columns, int rows) {
    pty.Resize(columns, rows);
    terminal.HandleResize();
    Show();
    return pty.Written();
  }

  static bool Has(const std::string& written, const std::string& text) {
    return written.find(text) != std::string::npos;
  }
};

// A terminal keeps its old picture through a change of size in its own way (tmux drops the
// top rows when it loses some): every row that fits is sent again, and nothing of the rows
// and columns that do not.
TEST_F(SysopTerminalResizeTest, EachSizeGetsTheWholeScreenAgain) {
  struct SizeCase {
    int columns;
    int rows;
  };
  const SizeCase sizes[] = {{80, 20}, {80, 25}, {60, 20}, {40, 10}, {80, 25}};
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const std::string written = ResizedTo(size.columns, size.rows);
    const pc::ScreenLayout layout = pc::LayoutFor(size.columns, size.rows);
    for (int row = 1; row < pc::kScreenRows; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const bool shown = layout.TerminalRowOf(row) != 0;
      EXPECT_EQ(Has(written, West(row)), shown);
      EXPECT_EQ(Has(written, East(row)), shown && size.columns >= kEastColumn + static_cast<int>(East(row).size()) - 1);
    }
    char shortfall[128];
    pc::DescribeShortfall(shortfall, sizeof shortfall, size.columns, size.rows);
    // A smaller terminal tells the sysop on its last row, over the status line, for a moment
    // (the row's last cell goes out apart, as a terminal's bottom-right cell must).
    EXPECT_EQ(Has(written, std::string(shortfall).substr(0, static_cast<size_t>(size.columns - 1))), !layout.Whole());
    EXPECT_EQ(Has(written, "Rita Remote"), layout.Whole());
  }
}

}  // namespace
