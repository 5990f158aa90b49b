#pragma once
// What the door and game tests share: a scratch node folder that is the current directory
// for one test, a scripted machine that turns a runaway loop into a failure, and the door's
// process-wide state put back to its program-start values.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/output.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/recfile.h"
#include "platform/dos/textfile.h"
#include "serial/serial.h"
#include "state/door_session.h"
#include "tests/support/files.h"
#include "tests/support/scripted_machine.h"

namespace doortest {

using test::Runaway;

// A wait that never ends is stopped with Runaway instead of hanging the test.
class WatchedMachine : public test::ScriptedMachine {
 public:
  static constexpr int64_t kServeLimit = 20'000'000;
  WatchedMachine() { serveLimit = kServeLimit; }
};

inline void CloseQuietly(pc::TextRec& file) {
  if (file.mode != pc::TextMode::kClosed) pc::Close(file);
  pc::IOResult();
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-node-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    ResetDoorSession();
    SerialResetState();
    stopOutput = false;
    pc::SetRandSeed(1);
    pc::IOResult();
  }

  void TearDown() override {
    CloseQuietly(DoorSession.dropFile);
    CloseQuietly(DoorSession.topTenFile);
    CloseQuietly(DoorSession.timeLimitFile);
    if (DoorSession.questionFile.open) pc::CloseRecords(DoorSession.questionFile);
    pc::IOResult();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  static bool WriteFile(const std::string& name, const std::string& bytes) { return test::WriteFile(name, bytes); }
  static std::string ReadFile(const std::string& name) { return test::ReadFile(name); }

  static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

  // The owner's write bit is the read-only attribute.
  static void MakeReadOnly(const std::string& name) { ASSERT_EQ(chmod(name.c_str(), 0444), 0); }

  // The screen's rows 1 to 25, trailing blanks removed.
  static std::vector<std::string> ScreenRows() {
    std::vector<std::string> rows;
    for (int row = 1; row <= pc::kScreenRows; ++row) rows.push_back(test::ScreenRowText(row));
    return rows;
  }

  static std::string CursorRowText() { return test::ScreenRowText(pc::CursorScreenRow()); }

  WatchedMachine machine;
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

}  // namespace doortest
