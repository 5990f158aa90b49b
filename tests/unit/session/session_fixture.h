#pragma once
// What the session tests share: a scratch node folder as the current directory, the door's
// state back at its program-start values, a fake command line, question records written
// byte by byte, and a machine that answers prompts as they appear on the screen.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/dos/halt.h"
#include "platform/dos/recfile.h"
#include "platform/dos/textfile.h"
#include "serial/serial.h"
#include "state/door_session.h"
#include "tests/support/files.h"
#include "tests/support/scripted_machine.h"

namespace sessiontest {

using test::Runaway;

// Types the keys of each step once the cursor's row shows that step's prompt, in order;
// a door that keeps calling the machine far longer than any visit here needs fails.
class PromptMachine : public test::ScriptedMachine {
 public:
  struct Step {
    std::string prompt;
    std::string keys;
  };
  static constexpr int64_t kServeLimit = 20'000'000;

  PromptMachine() {
    serveLimit = kServeLimit;
    onIdle = [this](test::ScriptedMachine& m) {
      if (next_ >= steps.size()) return;
      const std::string row = test::ScreenRowText(pc::CursorScreenRow());
      if (row.find(steps[next_].prompt) != std::string::npos) m.Type(steps[next_++].keys);
    };
  }
  size_t StepsDone() const { return next_; }

  std::vector<Step> steps;

 private:
  size_t next_ = 0;
};

// The parameters after the program's name; kept alive for ParamStr.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> parameters) : texts_(std::move(parameters)) {
    texts_.insert(texts_.begin(), "SFVORLEX");
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pc::SetProgramArgs(static_cast<int>(pointers_.size()), pointers_.data());
  }
  ~CommandLine() { pc::SetProgramArgs(0, nullptr); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

constexpr int kRecordSize = 247;

// One question record: two lines, four answers, the correct answer's digit.
inline std::string QuestionRecordBytes(const std::string& line1, const std::string& answer1, char correct) {
  std::string record(kRecordSize, ' ');
  auto field = [&record](int offset, int size, const std::string& text) {
    const int length = static_cast<int>(text.size()) < size ? static_cast<int>(text.size()) : size;
    record[offset] = static_cast<char>(length);
    record.replace(offset + 1, length, text.substr(0, length));
  };
  field(0, 60, line1);
  field(61, 60, ";");
  field(122, 30, answer1);
  field(153, 30, "Two");
  field(184, 30, "Three");
  field(215, 30, "Four");
  record[246] = correct;
  return record;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-session-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    ResetDoorSession();
    SerialResetState();
    stopOutput = false;
    pc::ResetKeyboard();
    pc::IOResult();
  }

  void TearDown() override {
    for (pc::TextRec* file : {&DoorSession.dropFile, &DoorSession.topTenFile, &DoorSession.timeLimitFile}) {
      if (file->mode != pc::TextMode::kClosed) pc::Close(*file);
    }
    if (DoorSession.questionFile.open) pc::CloseRecords(DoorSession.questionFile);
    pc::IOResult();
    pc::ResetExitChain();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  static bool WriteFile(const std::string& name, const std::string& bytes) { return test::WriteFile(name, bytes); }
  static std::string ReadFile(const std::string& name) { return test::ReadFile(name); }

  // Runs the step; the exit code when it halted.
  template <typename Step>
  static std::optional<int> HaltCode(Step step) {
    try {
      step();
    } catch (const test::Halted& halted) {
      return halted.code;
    }
    return std::nullopt;
  }

  // The last screen row that holds the text, 0 when none does.
  static int RowOf(const std::string& text) {
    for (int row = pc::kScreenRows; row >= 1; --row)
      if (test::ScreenRowText(row).find(text) != std::string::npos) return row;
    return 0;
  }

  PromptMachine machine;
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

}  // namespace sessiontest
