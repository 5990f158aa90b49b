// Locks on a name between real processes: a child takes a lock and holds it while the test
// asks for one beside it; the wait on the scripted machine's clock; a lock that follows its
// name across a rename; the refusals.

#include "platform/dos/locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/dos/dosfile.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using pc::LockKind;
using test::LockHolder;
using test::ReadFile;
using test::WriteFile;

constexpr char kTable[] = "TABLE.TOP";
constexpr uint16_t kOk = pc::kDosOk;
constexpr uint16_t kLocked = pc::kDosLockViolation;

const char* KindName(LockKind kind) { return kind == LockKind::kShared ? "shared" : "exclusive"; }

class FileLocks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WriteFile("table.top", "the table\r\n")); }
  void TearDown() override { test::CloseFileHandles(); }

  // Asks for a lock and lets it go again at once; waitedMs is how long the machine's clock ran.
  uint16_t TryLock(const char* name, LockKind kind, int64_t& waitedMs) {
    const int64_t start = machine.NowMs();
    uint16_t lock = 0;
    const uint16_t result = pc::DosLockFile(name, kind, lock);
    waitedMs = machine.NowMs() - start;
    if (result == kOk) {
      EXPECT_EQ(pc::DosUnlockFile(lock), kOk);
    }
    return result;
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

TEST_F(FileLocks, SharedLocksShareAndAnExclusiveOneSharesWithNothing) {
  struct Case {
    LockKind held;
    LockKind wanted;
    uint16_t result;
  };
  const Case cases[] = {
      {LockKind::kShared, LockKind::kShared, kOk},
      {LockKind::kShared, LockKind::kExclusive, kLocked},
      {LockKind::kExclusive, LockKind::kShared, kLocked},
      {LockKind::kExclusive, LockKind::kExclusive, kLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.held)) + " held, " + KindName(c.wanted) + " wanted");
    LockHolder holder(kTable, c.held);
    ASSERT_TRUE(holder.Held());
    const int64_t servesBefore = machine.serves;
    int64_t waited = 0;
    EXPECT_EQ(TryLock(kTable, c.wanted, waited), c.result);
    if (c.result == kOk) {
      EXPECT_EQ(waited, 0);
    } else {
      // Tried again after every pause until the wait ran out, the machine served throughout.
      EXPECT_GE(waited, pc::kLockWaitMs);
      EXPECT_LT(waited, pc::kLockWaitMs + pc::kLockRetryMs);
      EXPECT_GE(machine.serves - servesBefore, waited / pc::kLockRetryMs);
    }
  }
}

// The waiter takes the lock at its next try after the holder lets go, also when the holder
// is killed and releases nothing itself.
TEST_F(FileLocks, AWaitEndsOnceTheHolderLetsGoOrIsKilled) {
  struct Case {
    const char* how;
    bool kill;
  };
  const Case cases[] = {{"released", false}, {"killed", true}};
  constexpr int64_t kHolderEndsAtMs = 3 * pc::kLockRetryMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    LockHolder holder(kTable, LockKind::kExclusive);
    ASSERT_TRUE(holder.Held());
    const int64_t start = machine.NowMs();
    machine.onServe = [&](test::ScriptedMachine& m) {
      if (m.NowMs() - start < kHolderEndsAtMs || !holder.Held()) return;
      if (c.kill)
        holder.Kill();
      else
        EXPECT_TRUE(holder.Release());
    };
    int64_t waited = 0;
    EXPECT_EQ(TryLock(kTable, LockKind::kExclusive, waited), kOk);
    machine.onServe = nullptr;
    EXPECT_GE(waited, kHolderEndsAtMs);
    EXPECT_LT(waited, kHolderEndsAtMs + 2 * pc::kLockRetryMs);
  }
}

// A rename of a new file onto a name this process holds locked keeps the name locked: another
// process finds the new file locked, not free.
TEST_F(FileLocks, ARenameOntoALockedNameKeepsTheNameLocked) {
  struct Case {
    LockKind held;
    LockKind wanted;
    bool granted;
  };
  const Case cases[] = {
      {LockKind::kExclusive, LockKind::kExclusive, false},
      {LockKind::kExclusive, LockKind::kShared, false},
      {LockKind::kShared, LockKind::kExclusive, false},
      {LockKind::kShared, LockKind::kShared, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.held)) + " held, " + KindName(c.wanted) + " wanted");
    ASSERT_TRUE(WriteFile("table.top", "old table\r\n"));
    ASSERT_TRUE(WriteFile("new.tmp", "new table\r\n"));
    uint16_t lock = 0;
    ASSERT_EQ(pc::DosLockFile(kTable, c.held, lock), kOk);
    ASSERT_EQ(pc::DosRename("NEW.TMP", kTable), kOk);
    EXPECT_EQ(ReadFile("table.top"), "new table\r\n");
    {
      LockHolder other(kTable, c.wanted);
      EXPECT_EQ(other.Held(), c.granted);
    }
    ASSERT_EQ(pc::DosUnlockFile(lock), kOk);
    LockHolder after(kTable, LockKind::kExclusive);
    EXPECT_TRUE(after.Held()) << "the lock on the new file ends with its release";
  }
}

// A process that waited on the old file while another replaced it ends up holding the file the
// name names now, not the old one that no name reaches any more.
TEST_F(FileLocks, ALockThatWaitedHoldsTheFileTheNameNamesNow) {
  uint16_t lock = 0;
  ASSERT_EQ(pc::DosLockFile(kTable, LockKind::kExclusive, lock), kOk);
  LockHolder waiter(kTable, LockKind::kExclusive, true);
  ASSERT_TRUE(waiter.Waiting());
  ASSERT_TRUE(WriteFile("new.tmp", "new table\r\n"));
  ASSERT_EQ(pc::DosRename("NEW.TMP", kTable), kOk);
  ASSERT_EQ(pc::DosUnlockFile(lock), kOk);
  waiter.GoOn();
  ASSERT_TRUE(waiter.Held());
  int64_t waited = 0;
  EXPECT_EQ(TryLock(kTable, LockKind::kExclusive, waited), kLocked) << "the waiter holds the new file";
}

TEST_F(FileLocks, ALockLeavesTheShareRecordsAlone) {
  uint16_t lock = 0;
  ASSERT_EQ(pc::DosLockFile(kTable, LockKind::kExclusive, lock), kOk);
  const uint8_t modes[] = {
      pc::kAccessReadWrite | pc::kShareCompat,   pc::kAccessRead | pc::kShareDenyAll,
      pc::kAccessReadWrite | pc::kShareDenyNone, pc::kAccessRead | pc::kShareDenyWrite,
  };
  for (uint8_t mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosOpen(kTable, mode, handle), kOk);
    EXPECT_EQ(pc::DosClose(handle), kOk);
  }
  uint16_t created = 0;
  ASSERT_EQ(pc::DosCreate(kTable, 0, created), kOk);
  EXPECT_EQ(pc::DosClose(created), kOk);
  EXPECT_EQ(pc::DosUnlockFile(lock), kOk);
}

TEST_F(FileLocks, Refusals) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_TRUE(WriteFile("fixed.dat", "read-only\r\n"));
  test::MakeReadOnly("fixed.dat");
  struct Case {
    std::string name;
    LockKind kind;
    uint16_t result;
  };
  const Case cases[] = {
      {"MISSING.TOP", LockKind::kShared, pc::kDosFileNotFound},
      {"NOWHERE\\TABLE.TOP", LockKind::kExclusive, pc::kDosPathNotFound},
      {"FOLDER", LockKind::kShared, pc::kDosAccessDenied},
      {"FIXED.DAT", LockKind::kExclusive, pc::kDosAccessDenied},
      {"FIXED.DAT", LockKind::kShared, kOk},
      {std::string(70, 'A'), LockKind::kShared, pc::kDosPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", " + KindName(c.kind));
    int64_t waited = 0;
    EXPECT_EQ(TryLock(c.name.c_str(), c.kind, waited), c.result);
    EXPECT_EQ(waited, 0);
  }
}

TEST_F(FileLocks, AProcessHoldsFourLocksAndReleasesEachOnce) {
  constexpr int kLocksPerProcess = 4;
  uint16_t locks[kLocksPerProcess];
  for (uint16_t& lock : locks) ASSERT_EQ(pc::DosLockFile(kTable, LockKind::kShared, lock), kOk);
  uint16_t extra = 0;
  EXPECT_EQ(pc::DosLockFile(kTable, LockKind::kShared, extra), pc::kDosTooManyOpenFiles);
  for (uint16_t lock : locks) EXPECT_EQ(pc::DosUnlockFile(lock), kOk);
  EXPECT_EQ(pc::DosUnlockFile(locks[0]), pc::kDosInvalidHandle);
  EXPECT_EQ(pc::DosUnlockFile(kLocksPerProcess), pc::kDosInvalidHandle);
}

}  // namespace
