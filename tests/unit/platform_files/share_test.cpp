// Sharing modes: within one process between handles, and between real processes, where a
// child holds the file open and the test opens it beside the child.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/dos/dosfile.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::ReadFile;
using test::WriteFile;

constexpr uint8_t R = pc::kAccessRead;
constexpr uint8_t W = pc::kAccessWrite;
constexpr uint8_t RW = pc::kAccessReadWrite;
constexpr uint8_t kCompat = pc::kShareCompat;
constexpr uint8_t kDenyAll = pc::kShareDenyAll;
constexpr uint8_t kDenyWrite = pc::kShareDenyWrite;
constexpr uint8_t kDenyRead = pc::kShareDenyRead;
constexpr uint8_t kDenyNone = pc::kShareDenyNone;

constexpr uint16_t kOk = pc::kDosOk;
constexpr uint16_t kShared = pc::kDosSharingViolation;
constexpr uint16_t kDenied = pc::kDosAccessDenied;

constexpr char kFile[] = "SHARED.DAT";
constexpr char kContent[] = "question records";

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile("shared.dat", kContent); }
  void TearDown() override { test::CloseFileHandles(); }

  // Opens beside whatever is open; closes again at once when it succeeded.
  uint16_t TryOpen(uint8_t mode) {
    uint16_t handle = 0;
    const uint16_t result = pc::DosOpen(kFile, mode, handle);
    if (result == kOk) {
      EXPECT_EQ(pc::DosClose(handle), kOk);
    }
    return result;
  }
  uint16_t TryCreate() {
    uint16_t handle = 0;
    const uint16_t result = pc::DosCreate(kFile, 0, handle);
    if (result == kOk) {
      EXPECT_EQ(pc::DosClose(handle), kOk);
    }
    return result;
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

struct PairCase {
  uint8_t first;
  uint8_t second;
  uint16_t result;
};

std::string Describe(const PairCase& c) {
  return "first " + std::to_string(c.first) + ", second " + std::to_string(c.second);
}

TEST_F(Sharing, CompatibilityReadsOfAReadOnlyFileShareAsDenyWrite) {
  test::MakeReadOnly("shared.dat");
  const PairCase cases[] = {
      {R | kCompat, R | kDenyWrite, kOk},    {R | kCompat, R | kDenyNone, kOk},
      {R | kCompat, R | kCompat, kOk},       {R | kDenyWrite, R | kCompat, kOk},
      {R | kDenyNone, R | kCompat, kOk},     {R | kCompat, R | kDenyRead, kShared},
      {R | kDenyRead, R | kCompat, kShared}, {R | kCompat, W | kDenyNone, kDenied},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    uint16_t first = 0;
    ASSERT_EQ(pc::DosOpen(kFile, c.first, first), kOk);
    EXPECT_EQ(TryOpen(c.second), c.result);
    ASSERT_EQ(pc::DosClose(first), kOk);
  }
}

TEST_F(Sharing, CreateChecksLikeACompatibilityOpenBeforeItEmptiesTheFile) {
  struct CreateCase {
    uint8_t held;
    uint16_t result;
  };
  const CreateCase cases[] = {
      {R | kDenyWrite, kShared},
      {R | kDenyNone, kShared},
      {R | kDenyAll, kShared},
      {RW | kCompat, kOk},  // the same process's compatibility open
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held));
    WriteFile("shared.dat", kContent);
    uint16_t held = 0;
    ASSERT_EQ(pc::DosOpen(kFile, c.held, held), kOk);
    EXPECT_EQ(TryCreate(), c.result);
    EXPECT_EQ(ReadFile("shared.dat"), c.result == kOk ? "" : kContent);
    ASSERT_EQ(pc::DosClose(held), kOk);
  }
}

// A child process that opens the file, reports, then holds it until told to close it or
// until it is killed.
class Holder {
 public:
  Holder(const char* name, uint8_t mode) {
    int report[2];
    int command[2];
    if (pipe(report) != 0 || pipe(command) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(command[1]);
      uint16_t handle = 0;
      const uint16_t result = pc::DosOpen(name, mode, handle);
      char answer = result == pc::kDosOk ? 'y' : 'n';
      if (write(report[1], &answer, 1) != 1) _exit(2);
      char order = 0;
      while (read(command[0], &order, 1) == 1) {
        if (order == 'c') {
          answer = pc::DosClose(handle) == pc::kDosOk ? 'y' : 'n';
          if (write(report[1], &answer, 1) != 1) _exit(2);
        }
      }
      _exit(0);
    }
    close(report[1]);
    close(command[0]);
    report_ = report[0];
    command_ = command[1];
    char answer = 0;
    opened_ = read(report_, &answer, 1) == 1 && answer == 'y';
  }
  ~Holder() {
    if (pid_ > 0) Kill();
    if (report_ >= 0) close(report_);
    if (command_ >= 0) close(command_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Opened() const { return opened_; }

  bool CloseFile() {
    const char order = 'c';
    char answer = 0;
    return write(command_, &order, 1) == 1 && read(report_, &answer, 1) == 1 && answer == 'y';
  }

  // Ends the child without letting it close anything; its open file goes with it.
  void Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int command_ = -1;
  bool opened_ = false;
};

// The sharing table of docs/files.md. Rows: the open already there; columns: the second
// open, in the same order. Y succeeds, . fails with 32, P succeeds only within one process.
constexpr uint8_t kSharings[] = {kCompat, kDenyAll, kDenyWrite, kDenyRead, kDenyNone};
constexpr uint8_t kAccesses[] = {R, W, RW};
constexpr int kModes = 15;
constexpr const char* kTable[kModes] = {
    "PPP ... ... ... ...",  // Compat R
    "PPP ... ... ... ...",  // Compat W
    "PPP ... ... ... ...",  // Compat RW
    "... ... ... ... ...",  // DenyAll R
    "... ... ... ... ...",  // DenyAll W
    "... ... ... ... ...",  // DenyAll RW
    "... ... Y.. ... Y..",  // DenyWrite R
    "... ... ... Y.. Y..",  // DenyWrite W
    "... ... ... ... Y..",  // DenyWrite RW
    "... ... .Y. ... .Y.",  // DenyRead R
    "... ... ... .Y. .Y.",  // DenyRead W
    "... ... ... ... .Y.",  // DenyRead RW
    "... ... YYY ... YYY",  // DenyNone R
    "... ... ... YYY YYY",  // DenyNone W
    "... ... ... ... YYY",  // DenyNone RW
};

uint8_t ModeAt(int index) { return kSharings[index / 3] | kAccesses[index % 3]; }

uint16_t Expected(int first, int second, bool sameProcess) {
  const char cell = kTable[first][(second / 3) * 4 + second % 3];
  if (cell == 'Y' || (cell == 'P' && sameProcess)) return kOk;
  return kShared;
}

TEST_F(Sharing, TheWholeTableBetweenHandlesOfOneProcess) {
  for (int first = 0; first < kModes; ++first) {
    uint16_t held = 0;
    ASSERT_EQ(pc::DosOpen(kFile, ModeAt(first), held), kOk);
    for (int second = 0; second < kModes; ++second) {
      SCOPED_TRACE("first " + std::to_string(ModeAt(first)) + ", second " +
                   std::to_string(ModeAt(second)));
      EXPECT_EQ(TryOpen(ModeAt(second)), Expected(first, second, true));
    }
    ASSERT_EQ(pc::DosClose(held), kOk);
  }
  // The closes took every record away.
  for (int mode = 0; mode < kModes; ++mode) EXPECT_EQ(TryOpen(ModeAt(mode)), kOk);
}

TEST_F(Sharing, TheWholeTableBetweenProcesses) {
  for (int first = 0; first < kModes; ++first) {
    Holder holder(kFile, ModeAt(first));
    ASSERT_TRUE(holder.Opened());
    for (int second = 0; second < kModes; ++second) {
      SCOPED_TRACE("first " + std::to_string(ModeAt(first)) + ", second " +
                   std::to_string(ModeAt(second)));
      EXPECT_EQ(TryOpen(ModeAt(second)), Expected(first, second, false));
    }
  }
}

TEST_F(Sharing, DenyWriteHolderKeepsOtherProcessesFromWritingUntilItIsKilled) {
  Holder holder(kFile, R | kDenyWrite);
  ASSERT_TRUE(holder.Opened());
  EXPECT_EQ(TryOpen(W | kDenyNone), kShared);
  EXPECT_EQ(TryOpen(RW | kDenyNone), kShared);
  EXPECT_EQ(TryOpen(RW | kCompat), kShared);
  EXPECT_EQ(TryOpen(R | kDenyNone), kOk);
  EXPECT_EQ(TryOpen(R | kDenyWrite), kOk);
  EXPECT_EQ(TryCreate(), kShared);
  EXPECT_EQ(ReadFile("shared.dat"), kContent);

  holder.Kill();
  EXPECT_EQ(TryOpen(W | kDenyNone), kOk);
  EXPECT_EQ(TryCreate(), kOk);
}

TEST_F(Sharing, DenyAllHolderKeepsReadersOutUntilItCloses) {
  Holder holder(kFile, W | kDenyAll);
  ASSERT_TRUE(holder.Opened());
  EXPECT_EQ(TryOpen(R | kDenyNone), kShared);
  EXPECT_EQ(TryOpen(R | kCompat), kShared);
  EXPECT_EQ(TryOpen(R | kDenyWrite), kShared);
  ASSERT_TRUE(holder.CloseFile());
  EXPECT_EQ(TryOpen(R | kDenyNone), kOk);
}

TEST_F(Sharing, DenyNoneHolderRestrictsNothingThatSharesToo) {
  Holder holder(kFile, RW | kDenyNone);
  ASSERT_TRUE(holder.Opened());
  EXPECT_EQ(TryOpen(RW | kDenyNone), kOk);
  EXPECT_EQ(TryOpen(W | kDenyNone), kOk);
  EXPECT_EQ(TryOpen(R | kDenyRead), kShared);  // it reads
  EXPECT_EQ(TryOpen(R | kCompat), kShared);    // compatibility mode shares with no deny mode
}

TEST_F(Sharing, CompatibilityOpenBelongsToItsProcess) {
  Holder holder(kFile, RW | kCompat);
  ASSERT_TRUE(holder.Opened());
  EXPECT_EQ(TryOpen(R | kCompat), kShared);
  EXPECT_EQ(TryOpen(RW | kCompat), kShared);
  EXPECT_EQ(TryOpen(R | kDenyNone), kShared);
  EXPECT_EQ(TryCreate(), kShared);
  EXPECT_EQ(ReadFile("shared.dat"), kContent);
  holder.Kill();
  EXPECT_EQ(TryOpen(RW | kCompat), kOk);
}

TEST_F(Sharing, ReadOnlyFileIsReadByManyProcessesInCompatibilityMode) {
  test::MakeReadOnly("shared.dat");
  Holder holder(kFile, R | kCompat);
  ASSERT_TRUE(holder.Opened());
  EXPECT_EQ(TryOpen(R | kCompat), kOk);
  EXPECT_EQ(TryOpen(R | kDenyWrite), kOk);
  EXPECT_EQ(TryOpen(R | kDenyNone), kOk);
  EXPECT_EQ(TryOpen(R | kDenyRead), kShared);
}

TEST_F(Sharing, HolderIsRefusedWhatTheTestAlreadyHolds) {
  uint16_t held = 0;
  ASSERT_EQ(pc::DosOpen(kFile, R | kDenyWrite, held), kOk);
  Holder writer(kFile, W | kDenyNone);
  EXPECT_FALSE(writer.Opened());
  Holder reader(kFile, R | kDenyNone);
  EXPECT_TRUE(reader.Opened());
}

}  // namespace
