// DOS file handles: the fixed table, access rules, the read-only attribute (checked by the
// platform itself, since the tests run as root), create, read, write and seek.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos/dosfile.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::ReadFile;
using test::WriteFile;

constexpr uint16_t kFirstFileHandle = 5;
constexpr int kFileHandles = 15;  // 20 in the table, 5 of them standard

class DosHandles : public ::testing::Test {
 protected:
  void TearDown() override { test::CloseFileHandles(); }

  std::string ReadAll(uint16_t handle) {
    std::string text;
    char bytes[64];
    uint16_t done = 0;
    do {
      EXPECT_EQ(pc::DosRead(handle, bytes, sizeof bytes, done), pc::kDosOk);
      text.append(bytes, done);
    } while (done > 0);
    return text;
  }

  uint16_t Put(uint16_t handle, const std::string& text) {
    uint16_t done = 0;
    const uint16_t error =
        pc::DosWrite(handle, text.data(), static_cast<uint16_t>(text.size()), done);
    if (error == pc::kDosOk) {
      EXPECT_EQ(done, text.size());
    }
    return error;
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

TEST_F(DosHandles, FilesTakeTheLowestFreeHandleAfterTheStandardOnes) {
  WriteFile("A.TXT", "a");
  uint16_t first = 0;
  uint16_t second = 0;
  ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead, first), pc::kDosOk);
  ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead, second), pc::kDosOk);
  EXPECT_EQ(first, kFirstFileHandle);
  EXPECT_EQ(second, kFirstFileHandle + 1);
  EXPECT_EQ(pc::DosClose(first), pc::kDosOk);
  uint16_t third = 0;
  ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead, third), pc::kDosOk);
  EXPECT_EQ(third, first);
}

TEST_F(DosHandles, TheTableHoldsFifteenFiles) {
  WriteFile("A.TXT", "a");
  std::vector<uint16_t> open;
  for (int i = 0; i < kFileHandles; ++i) {
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead | pc::kShareDenyNone, handle), pc::kDosOk);
    open.push_back(handle);
  }
  uint16_t handle = 0;
  EXPECT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead, handle), pc::kDosTooManyOpenFiles);
  EXPECT_EQ(pc::DosCreate("B.TXT", 0, handle), pc::kDosTooManyOpenFiles);
  EXPECT_FALSE(test::Exists("B.TXT"));
  EXPECT_EQ(pc::DosClose(open.back()), pc::kDosOk);
  EXPECT_EQ(pc::DosCreate("B.TXT", 0, handle), pc::kDosOk);
}

TEST_F(DosHandles, StandardHandlesStayOpenAndCarryNoData) {
  for (uint16_t handle = 0; handle < kFirstFileHandle; ++handle) {
    SCOPED_TRACE(handle);
    char byte = 0;
    uint16_t done = 1;
    EXPECT_EQ(pc::DosRead(handle, &byte, 1, done), pc::kDosOk);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Put(handle, "text"), pc::kDosOk);
  }
}

TEST_F(DosHandles, HandlesThatAreNotOpenAreInvalid) {
  WriteFile("A.TXT", "a");
  uint16_t closed = 0;
  ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead, closed), pc::kDosOk);
  ASSERT_EQ(pc::DosClose(closed), pc::kDosOk);
  const uint16_t handles[] = {closed, 19, 20, 999, 0xFFFF};
  for (uint16_t handle : handles) {
    SCOPED_TRACE(handle);
    char byte = 0;
    uint16_t done = 0;
    uint32_t position = 0;
    EXPECT_EQ(pc::DosRead(handle, &byte, 1, done), pc::kDosInvalidHandle);
    EXPECT_EQ(pc::DosWrite(handle, &byte, 1, done), pc::kDosInvalidHandle);
    EXPECT_EQ(pc::DosSeek(handle, 0, pc::SeekFrom::kStart, position), pc::kDosInvalidHandle);
    EXPECT_EQ(pc::DosClose(handle), pc::kDosInvalidHandle);
  }
}

TEST_F(DosHandles, OpenModeBytesOutsideTheDefinedFieldsAreInvalid) {
  WriteFile("A.TXT", "a");
  const uint8_t modes[] = {0x03, 0x07, 0x50, 0x60, 0x70, 0x43};
  for (uint8_t mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    uint16_t handle = 0;
    EXPECT_EQ(pc::DosOpen("A.TXT", mode, handle), pc::kDosInvalidAccess);
  }
}

TEST_F(DosHandles, AccessOfTheHandleIsEnforced) {
  WriteFile("A.TXT", "abc");
  uint16_t reader = 0;
  uint16_t writer = 0;
  ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessRead | pc::kShareDenyNone, reader), pc::kDosOk);
  ASSERT_EQ(pc::DosOpen("A.TXT", pc::kAccessWrite | pc::kShareDenyNone, writer), pc::kDosOk);
  char byte = 0;
  uint16_t done = 0;
  EXPECT_EQ(pc::DosWrite(reader, "x", 1, done), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosRead(writer, &byte, 1, done), pc::kDosAccessDenied);
  EXPECT_EQ(Put(writer, "XY"), pc::kDosOk);
  EXPECT_EQ(ReadAll(reader), "XYc");
}

TEST_F(DosHandles, TheReadOnlyAttributeRefusesWritingEvenToRoot) {
  WriteFile("LOCKED.DAT", "keep");
  test::MakeReadOnly("LOCKED.DAT");
  struct ModeCase {
    uint8_t mode;
    uint16_t result;
  };
  const ModeCase cases[] = {
      {pc::kAccessRead, pc::kDosOk},
      {pc::kAccessRead | pc::kShareDenyNone, pc::kDosOk},
      {pc::kAccessRead | pc::kShareDenyWrite, pc::kDosOk},
      {pc::kAccessWrite, pc::kDosAccessDenied},
      {pc::kAccessReadWrite, pc::kDosAccessDenied},
      {pc::kAccessWrite | pc::kShareDenyNone, pc::kDosAccessDenied},
      {pc::kAccessReadWrite | pc::kShareDenyNone, pc::kDosAccessDenied},
      {pc::kAccessWrite | pc::kShareDenyAll, pc::kDosAccessDenied},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    uint16_t handle = 0;
    const uint16_t result = pc::DosOpen("LOCKED.DAT", c.mode, handle);
    EXPECT_EQ(result, c.result);
    if (result == pc::kDosOk) {
      EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
    }
  }
  uint16_t handle = 0;
  EXPECT_EQ(pc::DosCreate("LOCKED.DAT", 0, handle), pc::kDosAccessDenied);
  EXPECT_EQ(ReadFile("LOCKED.DAT"), "keep");
}

TEST_F(DosHandles, CreateMakesOrEmptiesAndOpensForReadingAndWriting) {
  WriteFile("OLD.TXT", "old content");
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate("OLD.TXT", 0, handle), pc::kDosOk);
  EXPECT_EQ(ReadFile("OLD.TXT"), "");
  EXPECT_EQ(Put(handle, "new"), pc::kDosOk);
  uint32_t position = 99;
  ASSERT_EQ(pc::DosSeek(handle, 0, pc::SeekFrom::kStart, position), pc::kDosOk);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(ReadAll(handle), "new");
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(ReadFile("OLD.TXT"), "new");

  // A file created read-only is writable through the handle that created it, as on DOS.
  ASSERT_EQ(pc::DosCreate("RO.TXT", pc::kAttrReadOnly, handle), pc::kDosOk);
  EXPECT_EQ(Put(handle, "data"), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  struct stat st;
  ASSERT_EQ(stat("RO.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(ReadFile("RO.TXT"), "data");
  EXPECT_EQ(pc::DosOpen("RO.TXT", pc::kAccessWrite, handle), pc::kDosAccessDenied);

  EXPECT_EQ(pc::DosCreate("DIR.TXT", pc::kAttrDirectory, handle), pc::kDosAccessDenied);
  EXPECT_FALSE(test::Exists("DIR.TXT"));
}

// Function 5Bh makes a file only where none is: one that is there, another process's maybe,
// is left whole.
TEST_F(DosHandles, CreateNewMakesAFileOnlyWhereNoneIs) {
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreateNew("NEW.TXT", 0, handle), pc::kDosOk);
  EXPECT_EQ(Put(handle, "made"), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(ReadFile("NEW.TXT"), "made");

  EXPECT_EQ(pc::DosCreateNew("new.txt", 0, handle), pc::kDosFileExists);
  EXPECT_EQ(ReadFile("NEW.TXT"), "made");
  WriteFile("LOCKED.DAT", "keep");
  ASSERT_EQ(chmod("LOCKED.DAT", 0444), 0);
  EXPECT_EQ(pc::DosCreateNew("LOCKED.DAT", 0, handle), pc::kDosFileExists);
  EXPECT_EQ(ReadFile("LOCKED.DAT"), "keep");

  EXPECT_EQ(pc::DosCreateNew("NOFOLDER\\NEW.TXT", 0, handle), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosCreateNew("DIR.TXT", pc::kAttrDirectory, handle), pc::kDosAccessDenied);
  EXPECT_FALSE(test::Exists("DIR.TXT"));
}

TEST_F(DosHandles, FoldersCannotBeOpenedAsFiles) {
  ASSERT_EQ(mkdir("FOLDER", 0755), 0);
  uint16_t handle = 0;
  EXPECT_EQ(pc::DosOpen("FOLDER", pc::kAccessRead, handle), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosOpen("FOLDER", pc::kAccessReadWrite, handle), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosCreate("FOLDER", 0, handle), pc::kDosAccessDenied);
}

TEST_F(DosHandles, SeekMovesFromStartCurrentAndEnd) {
  WriteFile("DIGITS.TXT", "0123456789");
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosOpen("DIGITS.TXT", pc::kAccessRead, handle), pc::kDosOk);
  struct SeekCase {
    int32_t offset;
    pc::SeekFrom from;
    uint16_t result;
    uint32_t position;
    char next;  // the byte read there, 0 for none
  };
  const SeekCase cases[] = {
      {3, pc::SeekFrom::kStart, pc::kDosOk, 3, '3'},
      {2, pc::SeekFrom::kCurrent, pc::kDosOk, 6, '6'},
      {-2, pc::SeekFrom::kCurrent, pc::kDosOk, 5, '5'},
      {-1, pc::SeekFrom::kEnd, pc::kDosOk, 9, '9'},
      {0, pc::SeekFrom::kEnd, pc::kDosOk, 10, 0},
      {20, pc::SeekFrom::kStart, pc::kDosOk, 20, 0},
      {-30, pc::SeekFrom::kEnd, pc::kDosInvalidFunction, 0, 0},
      {0, static_cast<pc::SeekFrom>(3), pc::kDosInvalidFunction, 0, 0},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.offset);
    uint32_t position = 12345;
    EXPECT_EQ(pc::DosSeek(handle, c.offset, c.from, position), c.result);
    if (c.result != pc::kDosOk) continue;
    EXPECT_EQ(position, c.position);
    char byte = 0;
    uint16_t done = 0;
    EXPECT_EQ(pc::DosRead(handle, &byte, 1, done), pc::kDosOk);
    EXPECT_EQ(done, c.next != 0 ? 1 : 0);
    if (c.next != 0) {
      EXPECT_EQ(byte, c.next);
    }
  }
}

TEST_F(DosHandles, WritingNoBytesSetsTheLengthToThePosition) {
  WriteFile("CUT.TXT", "0123456789");
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosOpen("CUT.TXT", pc::kAccessReadWrite, handle), pc::kDosOk);
  uint32_t position = 0;
  ASSERT_EQ(pc::DosSeek(handle, 4, pc::SeekFrom::kStart, position), pc::kDosOk);
  uint16_t done = 9;
  EXPECT_EQ(pc::DosWrite(handle, "", 0, done), pc::kDosOk);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(ReadFile("CUT.TXT"), "0123");
  ASSERT_EQ(pc::DosSeek(handle, 6, pc::SeekFrom::kStart, position), pc::kDosOk);
  EXPECT_EQ(pc::DosWrite(handle, "", 0, done), pc::kDosOk);
  EXPECT_EQ(ReadFile("CUT.TXT"), std::string("0123\0\0", 6));
}

TEST_F(DosHandles, FileModeStartsAtTwoAndHoldsWhatIsSet) {
  EXPECT_EQ(pc::FileMode(), 2);  // the scripted machine puts the program-start value back
  pc::SetFileModeByte(0x20);
  EXPECT_EQ(pc::FileMode(), 0x20);
}

}  // namespace
