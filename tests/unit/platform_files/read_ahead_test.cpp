// Reads beneath the DOS handles come from the file in blocks where no other process may
// write it; every read, seek, write and position stays what it would be read by read.
// Files here are larger than any block, so that reads cross block ends.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::ReadFile;
using test::WriteFile;

constexpr uint8_t R = pc::kAccessRead;
constexpr uint8_t RW = pc::kAccessReadWrite;
constexpr uint8_t W = pc::kAccessWrite;
constexpr uint8_t kCompat = pc::kShareCompat;
constexpr uint8_t kDenyWrite = pc::kShareDenyWrite;
constexpr uint8_t kDenyNone = pc::kShareDenyNone;
constexpr uint16_t kTextRecord = 128;  // what the text layer asks for at a time
constexpr size_t kLargeFile = 200 * 1024;
constexpr char kFile[] = "BULLETIN.TXT";
constexpr char kPath[] = "bulletin.txt";

// Bytes that differ from their neighbours and repeat at no power of two.
std::string Pattern(size_t size) {
  constexpr int kCycle = 251;
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % kCycle);
  return bytes;
}

class ReadAhead : public ::testing::Test {
 protected:
  void TearDown() override { test::CloseFileHandles(); }

  static uint16_t Open(uint8_t mode, const char* name = kFile) {
    uint16_t handle = 0;
    EXPECT_EQ(pc::DosOpen(name, mode, handle), pc::kDosOk);
    return handle;
  }
  static std::string Read(uint16_t handle, uint16_t count) {
    std::vector<char> bytes(count);
    uint16_t done = 0;
    EXPECT_EQ(pc::DosRead(handle, bytes.data(), count, done), pc::kDosOk);
    return std::string(bytes.data(), done);
  }
  static void Put(uint16_t handle, const std::string& text) {
    uint16_t done = 0;
    EXPECT_EQ(pc::DosWrite(handle, text.data(), static_cast<uint16_t>(text.size()), done), pc::kDosOk);
    EXPECT_EQ(done, text.size());
  }
  static uint32_t Seek(uint16_t handle, int32_t offset, pc::SeekFrom from) {
    uint32_t position = 0;
    EXPECT_EQ(pc::DosSeek(handle, offset, from, position), pc::kDosOk);
    return position;
  }
  static uint32_t Position(uint16_t handle) { return Seek(handle, 0, pc::SeekFrom::kCurrent); }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

TEST_F(ReadAhead, RecordByRecordReadsGiveTheFileUpToItsEnd) {
  const size_t sizes[] = {0, 1, 127, 128, 129, 4095, 4096, 4097, 16383, 16384, 16385, 65535, 65536, 65537};
  const uint8_t modes[] = {R | kDenyWrite, R | kCompat, RW | kCompat, R | kDenyNone};
  for (size_t size : sizes) {
    const std::string contents = Pattern(size);
    WriteFile(kPath, contents);
    for (uint8_t mode : modes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", mode " + std::to_string(mode));
      const uint16_t handle = Open(mode);
      std::string read;
      for (;;) {
        const std::string record = Read(handle, kTextRecord);
        read += record;
        EXPECT_EQ(Position(handle), read.size());
        if (record.size() < kTextRecord) break;
      }
      EXPECT_EQ(read, contents);
      EXPECT_EQ(Read(handle, kTextRecord), "");
      EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
    }
  }
}

TEST_F(ReadAhead, ReadsOfAnySizeFollowOneAnother) {
  const std::string contents = Pattern(kLargeFile);
  WriteFile(kPath, contents);
  const uint16_t counts[] = {128, 128, 1, 7, 4095, 16384, 128, 60000, 128, 3, 65535};
  const uint16_t handle = Open(R | kDenyWrite);
  size_t at = 0;
  for (uint16_t count : counts) {
    SCOPED_TRACE("at " + std::to_string(at) + ", count " + std::to_string(count));
    const std::string expected = contents.substr(at, count);
    EXPECT_EQ(Read(handle, count), expected);
    at += expected.size();
    EXPECT_EQ(Position(handle), at);
  }
}

TEST_F(ReadAhead, SeeksLandWhereTheyAskWithinAndBeyondWhatWasRead) {
  const std::string contents = Pattern(kLargeFile);
  WriteFile(kPath, contents);
  const uint16_t handle = Open(R | kDenyWrite);
  Read(handle, kTextRecord);
  Read(handle, kTextRecord);
  uint32_t refused = 7;
  EXPECT_EQ(pc::DosSeek(handle, -1, pc::SeekFrom::kStart, refused), pc::kDosInvalidFunction);
  EXPECT_EQ(Read(handle, kTextRecord), contents.substr(2 * kTextRecord, kTextRecord));  // where it stood
  struct SeekCase {
    int32_t offset;
    pc::SeekFrom from;
    uint32_t position;
  };
  const SeekCase cases[] = {
      {10, pc::SeekFrom::kStart, 10},
      {300, pc::SeekFrom::kCurrent, 566},
      {-200, pc::SeekFrom::kCurrent, 622},
      {100000, pc::SeekFrom::kStart, 100000},
      {-100, pc::SeekFrom::kEnd, kLargeFile - 100},
      {0, pc::SeekFrom::kStart, 0},
      {kLargeFile + 50, pc::SeekFrom::kStart, kLargeFile + 50},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE("seek " + std::to_string(c.offset) + " from " + std::to_string(static_cast<int>(c.from)));
    EXPECT_EQ(Seek(handle, c.offset, c.from), c.position);
    const size_t at = c.position < contents.size() ? c.position : contents.size();
    EXPECT_EQ(Read(handle, kTextRecord), contents.substr(at, kTextRecord));
    EXPECT_EQ(Read(handle, kTextRecord), contents.substr(std::min(at + kTextRecord, contents.size()), kTextRecord));
  }
}

TEST_F(ReadAhead, AWriteOnTheSameHandleLandsAtTheDosPosition) {
  const std::string contents = Pattern(kLargeFile);
  for (uint8_t mode : {static_cast<uint8_t>(RW | kCompat), static_cast<uint8_t>(RW | kDenyWrite)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    WriteFile(kPath, contents);
    const uint16_t handle = Open(mode);
    Read(handle, kTextRecord);
    Read(handle, kTextRecord);
    Put(handle, "WRITTEN");
    EXPECT_EQ(Position(handle), 2 * kTextRecord + 7);
    EXPECT_EQ(Read(handle, kTextRecord), contents.substr(2 * kTextRecord + 7, kTextRecord));
    EXPECT_EQ(Seek(handle, 2 * kTextRecord, pc::SeekFrom::kStart), 2u * kTextRecord);
    EXPECT_EQ(Read(handle, 7), "WRITTEN");
    // A seek inside what was read ahead, then a write: it goes where the seek put it.
    Read(handle, kTextRecord);
    EXPECT_EQ(Seek(handle, 300, pc::SeekFrom::kStart), 300u);
    Put(handle, "AB");
    EXPECT_EQ(Read(handle, 3), contents.substr(302, 3));
    EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);

    std::string expected = contents;
    expected.replace(2 * kTextRecord, 7, "WRITTEN");
    expected.replace(300, 2, "AB");
    EXPECT_EQ(ReadFile(kPath), expected);
  }
}

TEST_F(ReadAhead, AWriteOfNoBytesCutsTheFileAtTheDosPosition) {
  WriteFile(kPath, Pattern(kLargeFile));
  const uint16_t handle = Open(RW | kCompat);
  Read(handle, kTextRecord);
  Read(handle, kTextRecord);
  uint16_t done = 0;
  ASSERT_EQ(pc::DosWrite(handle, "", 0, done), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(ReadFile(kPath), Pattern(2 * kTextRecord));
}

TEST_F(ReadAhead, AnotherHandleOfTheProcessWritingTheFileIsSeen) {
  const std::string contents = Pattern(kLargeFile);
  WriteFile(kPath, contents);
  const uint16_t reader = Open(R | kCompat);
  const uint16_t writer = Open(RW | kCompat);
  Read(reader, kTextRecord);
  Read(reader, kTextRecord);
  EXPECT_EQ(Seek(writer, 1000, pc::SeekFrom::kStart), 1000u);
  Put(writer, "NEWER BYTES");
  EXPECT_EQ(Seek(reader, 1000, pc::SeekFrom::kStart), 1000u);
  EXPECT_EQ(Read(reader, 11), "NEWER BYTES");

  // Written past where the reader stands, after it has read on, and then read by record.
  std::string read = Read(reader, kTextRecord);
  EXPECT_EQ(Seek(writer, 1500, pc::SeekFrom::kStart), 1500u);
  Put(writer, "LATER");
  while (read.size() < 600) read += Read(reader, kTextRecord);
  EXPECT_EQ(read.substr(489, 5), "LATER");

  // A create of the same file empties it under the reader.
  uint16_t created = 0;
  ASSERT_EQ(pc::DosCreate(kFile, 0, created), pc::kDosOk);
  EXPECT_EQ(Read(reader, kTextRecord), "");
  EXPECT_EQ(Position(reader), 1000u + 11 + read.size());
}

TEST_F(ReadAhead, HandlesReadByTurnsEachGetTheirOwnFile) {
  const std::string first = Pattern(kLargeFile);
  std::string second = Pattern(kLargeFile);
  for (char& c : second) c = static_cast<char>(~c);
  WriteFile("first.txt", first);
  WriteFile("second.txt", second);
  const uint16_t a = Open(R | kDenyWrite, "FIRST.TXT");
  const uint16_t b = Open(R | kDenyWrite, "SECOND.TXT");
  std::string readA;
  std::string readB;
  // One alone, the other alone, both by turns, the first alone again: the block changes
  // hands between the phases.
  constexpr int kPhaseRounds = 100;
  const struct {
    bool a;
    bool b;
  } phases[] = {{true, false}, {false, true}, {true, true}, {true, false}};
  for (const auto& phase : phases) {
    for (int round = 0; round < kPhaseRounds; ++round) {
      if (phase.a) readA += Read(a, kTextRecord);
      if (phase.b) readB += Read(b, kTextRecord);
    }
  }
  EXPECT_EQ(readA, first.substr(0, readA.size()));
  EXPECT_EQ(readB, second.substr(0, readB.size()));
  EXPECT_EQ(Position(a), readA.size());
  EXPECT_EQ(Position(b), readB.size());
}

TEST_F(ReadAhead, ClosingAHandleThatReadAheadLeavesTheNextOpenAtTheStart) {
  const std::string contents = Pattern(kLargeFile);
  WriteFile(kPath, contents);
  uint16_t handle = Open(R | kDenyWrite);
  Read(handle, kTextRecord);
  Read(handle, kTextRecord);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  handle = Open(R | kDenyWrite);
  EXPECT_EQ(Read(handle, kTextRecord), contents.substr(0, kTextRecord));
  EXPECT_EQ(Read(handle, kTextRecord), contents.substr(kTextRecord, kTextRecord));
  pc::CloseAllHandles();
  handle = Open(R | kDenyWrite);
  EXPECT_EQ(Read(handle, kTextRecord), contents.substr(0, kTextRecord));
}

// A handle that shares the file for writing reads what another process wrote between two of
// its reads, wherever it lies.
TEST_F(ReadAhead, AnotherProcessWritingASharedFileIsSeenAtTheNextRead) {
  const std::string contents = Pattern(kLargeFile);
  const uint8_t readerModes[] = {R | kDenyNone, RW | kDenyNone};
  for (uint8_t mode : readerModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    WriteFile(kPath, contents);
    const uint16_t reader = Open(mode);
    Read(reader, kTextRecord);
    Read(reader, kTextRecord);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      uint16_t writer = 0;
      uint16_t done = 0;
      if (pc::DosOpen(kFile, W | kDenyNone, writer) != pc::kDosOk) _exit(1);
      uint32_t position = 0;
      if (pc::DosSeek(writer, 300, pc::SeekFrom::kStart, position) != pc::kDosOk) _exit(2);
      if (pc::DosWrite(writer, "FROM ANOTHER NODE", 17, done) != pc::kDosOk || done != 17) _exit(3);
      if (pc::DosSeek(writer, 0, pc::SeekFrom::kEnd, position) != pc::kDosOk) _exit(4);
      if (pc::DosWrite(writer, "TAIL", 4, done) != pc::kDosOk || done != 4) _exit(5);
      _exit(pc::DosClose(writer) == pc::kDosOk ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::string read = contents.substr(0, 2 * kTextRecord);
    for (;;) {
      const std::string record = Read(reader, kTextRecord);
      read += record;
      if (record.size() < kTextRecord) break;
    }
    std::string expected = contents + "TAIL";
    expected.replace(300, 17, "FROM ANOTHER NODE");
    EXPECT_EQ(read, expected);
    EXPECT_EQ(pc::DosClose(reader), pc::kDosOk);
  }
}

// A file this process holds a name lock on is read ahead even where the handle shares it for
// writing (writers take the exclusive lock first); once the lock ends, a write of another
// process is seen at the next read again.
TEST_F(ReadAhead, AHandleReadsAheadOnlyWhileItsProcessHoldsTheFilesLock) {
  const std::string contents = Pattern(kLargeFile);
  WriteFile(kPath, contents);
  uint16_t lock = 0;
  ASSERT_EQ(pc::DosLockFile(kFile, pc::LockKind::kShared, lock), pc::kDosOk);
  const uint16_t reader = Open(RW | kDenyNone);
  EXPECT_EQ(Read(reader, kTextRecord), contents.substr(0, kTextRecord));
  EXPECT_EQ(Read(reader, kTextRecord), contents.substr(kTextRecord, kTextRecord));
  ASSERT_EQ(pc::DosUnlockFile(lock), pc::kDosOk);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint16_t writer = 0;
    uint16_t done = 0;
    uint16_t held = 0;
    if (pc::DosLockFile(kFile, pc::LockKind::kExclusive, held) != pc::kDosOk) _exit(1);
    if (pc::DosOpen(kFile, W | kDenyNone, writer) != pc::kDosOk) _exit(2);
    uint32_t position = 0;
    if (pc::DosSeek(writer, 300, pc::SeekFrom::kStart, position) != pc::kDosOk) _exit(3);
    if (pc::DosWrite(writer, "WRITTEN AFTER THE LOCK", 22, done) != pc::kDosOk || done != 22) _exit(4);
    _exit(pc::DosClose(writer) == pc::kDosOk ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::string expected = contents;
  expected.replace(300, 22, "WRITTEN AFTER THE LOCK");
  EXPECT_EQ(Read(reader, kTextRecord), expected.substr(2 * kTextRecord, kTextRecord));
  EXPECT_EQ(Position(reader), 3u * kTextRecord);
  EXPECT_EQ(pc::DosClose(reader), pc::kDosOk);
}

}  // namespace
