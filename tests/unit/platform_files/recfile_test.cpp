// Files of fixed records: whole records only, seeks, short reads, the current open mode as
// the sharing of the open, and the fatal-read path through CheckIo.

#include "platform/dos/recfile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dosfile.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

constexpr uint16_t kRecordSize = 5;

class RecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile("records.dat", "AAAAABBBBBCCCCCdd");  // three records and two bytes
    pc::AssignRecords(file, "RECORDS.DAT", kRecordSize);
    pc::IOResult();
  }
  void TearDown() override { test::CloseFileHandles(); }

  std::string Record(int32_t number) {
    uint8_t bytes[kRecordSize] = {};
    pc::SeekRecord(file, number);
    EXPECT_EQ(pc::IOResult(), 0);
    pc::ReadRecord(file, bytes);
    EXPECT_EQ(pc::IOResult(), 0);
    return std::string(reinterpret_cast<const char*>(bytes), kRecordSize);
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
  pc::RecFile file;
};

TEST_F(RecordFiles, CountsWholeRecordsAndReadsAnyOfThem) {
  pc::ResetRecords(file);
  ASSERT_EQ(pc::IOResult(), 0);
  EXPECT_TRUE(file.open);
  EXPECT_EQ(Record(1), "BBBBB");
  EXPECT_EQ(pc::RecordCount(file), 3);
  EXPECT_EQ(pc::IOResult(), 0);
  // Counting does not move the file: the next read takes the record after the last one.
  uint8_t bytes[kRecordSize] = {};
  pc::ReadRecord(file, bytes);
  EXPECT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), kRecordSize), "CCCCC");
  EXPECT_EQ(Record(0), "AAAAA");
  EXPECT_EQ(Record(2), "CCCCC");
}

TEST_F(RecordFiles, AShortReadIsADiskReadError) {
  pc::ResetRecords(file);
  ASSERT_EQ(pc::IOResult(), 0);
  const int32_t past[] = {3, 4, 100};
  for (int32_t record : past) {
    SCOPED_TRACE(record);
    uint8_t bytes[kRecordSize] = {};
    pc::SeekRecord(file, record);
    EXPECT_EQ(pc::IOResult(), 0);
    pc::ReadRecord(file, bytes);
    EXPECT_EQ(pc::IOResult(), pc::kIoDiskRead);
  }
  pc::SeekRecord(file, -1);
  EXPECT_NE(pc::IOResult(), 0);
}

TEST_F(RecordFiles, EveryOperationNeedsAnOpenFile) {
  uint8_t bytes[kRecordSize] = {};
  EXPECT_EQ(pc::RecordCount(file), 0);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
  pc::SeekRecord(file, 0);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
  pc::ReadRecord(file, bytes);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
  pc::CloseRecords(file);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);

  pc::ResetRecords(file);
  ASSERT_EQ(pc::IOResult(), 0);
  const uint16_t handle = static_cast<uint16_t>(file.handle);
  pc::CloseRecords(file);
  EXPECT_EQ(pc::IOResult(), 0);
  EXPECT_FALSE(file.open);
  EXPECT_EQ(file.handle, -1);
  uint16_t done = 0;
  EXPECT_EQ(pc::DosRead(handle, bytes, 1, done), pc::kDosInvalidHandle);
  pc::CloseRecords(file);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
}

TEST_F(RecordFiles, AMissingFileIsTheOpensResult) {
  pc::RecFile missing;
  pc::AssignRecords(missing, "NOFILE.DAT", kRecordSize);
  pc::ResetRecords(missing);
  EXPECT_EQ(pc::IOResult(), pc::kDosFileNotFound);
  EXPECT_FALSE(missing.open);
  pc::AssignRecords(missing, "NOFOLDER\\RECORDS.DAT", kRecordSize);
  pc::ResetRecords(missing);
  EXPECT_EQ(pc::IOResult(), pc::kDosPathNotFound);
}

TEST_F(RecordFiles, TheOpenTakesItsSharingFromTheCurrentOpenMode) {
  struct ModeCase {
    uint8_t fileMode;
    uint16_t writerBeside;  // a deny-none writer's open while the record file is open
  };
  const ModeCase cases[] = {
      {pc::kAccessRead | pc::kShareDenyWrite, pc::kDosSharingViolation},
      {pc::kAccessRead | pc::kShareDenyNone, pc::kDosOk},
      {pc::kAccessRead | pc::kShareDenyAll, pc::kDosSharingViolation},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fileMode));
    pc::SetFileModeByte(c.fileMode);
    pc::ResetRecords(file);
    ASSERT_EQ(pc::IOResult(), 0);
    uint16_t writer = 0;
    const uint16_t result =
        pc::DosOpen("RECORDS.DAT", pc::kAccessWrite | pc::kShareDenyNone, writer);
    EXPECT_EQ(result, c.writerBeside);
    if (result == pc::kDosOk) pc::DosClose(writer);
    pc::CloseRecords(file);
  }

  // Mode 2, read and write, is refused for a read-only file.
  test::MakeReadOnly("records.dat");
  pc::SetFileModeByte(pc::kAccessReadWrite);
  pc::ResetRecords(file);
  EXPECT_EQ(pc::IOResult(), pc::kDosAccessDenied);
  pc::SetFileModeByte(pc::kAccessRead | pc::kShareDenyWrite);
  pc::ResetRecords(file);
  EXPECT_EQ(pc::IOResult(), 0);
}

TEST_F(RecordFiles, AnUntestedFailedReadStopsTheDoorWithItsNumber) {
  pc::ResetRecords(file);
  ASSERT_EQ(pc::IOResult(), 0);
  uint8_t bytes[kRecordSize] = {};
  pc::SeekRecord(file, 3);
  pc::CheckIo("seeking in RECORDS.DAT");
  EXPECT_TRUE(machine.sysopMessages.empty());
  pc::ReadRecord(file, bytes);
  int halted = -1;
  try {
    pc::CheckIo("reading RECORDS.DAT");
  } catch (const test::Halted& h) {
    halted = h.code;
  }
  EXPECT_EQ(halted, pc::kIoDiskRead);
  ASSERT_EQ(machine.sysopMessages.size(), 1u);
  EXPECT_EQ(machine.sysopMessages[0],
            "Vorlex: I/O error 100 (disk read error) while reading RECORDS.DAT");
}

}  // namespace
