// The open-mode choice, the handle calls that keep the last DOS error, and the text-file
// driver over real files.

#include "sharedfile/sharedfile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dosfile.h"
#include "platform/dos/textfile.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::ReadFile;
using test::WriteFile;

constexpr uint16_t kDos330 = 0x1E03;
constexpr uint16_t kDos210 = 0x0A02;
constexpr uint16_t kDos500 = 0x0005;
constexpr uint8_t kCompatReadWrite = 2;

class SharedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    lastShareError = 0;
    pc::IOResult();
  }
  void TearDown() override { test::CloseFileHandles(); }

  std::vector<std::string> ReadAllLines(pc::TextRec& file) {
    std::vector<std::string> lines;
    while (!pc::Eof(file)) {
      PString text;
      pc::ReadString(file, text);
      pc::ReadLine(file);
      lines.emplace_back(text.View());
    }
    return lines;
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
  pc::TextRec file;
};

TEST_F(SharedFiles, OpenModeByShareModeAndDosVersion) {
  struct ModeCase {
    uint16_t version;
    uint8_t bytes[6];  // for share modes 0 to 5
  };
  const ModeCase cases[] = {
      {kDos330, {0x20, 0x11, 0x02, 0x40, 0x41, 0x42}},
      {kDos500, {0x20, 0x11, 0x02, 0x40, 0x41, 0x42}},
      {kDos210, {0x00, 0x01, 0x02, 0x00, 0x01, 0x02}},
  };
  for (const ModeCase& c : cases) {
    machine.dosVersion = c.version;
    for (uint8_t mode = 0; mode < 6; ++mode) {
      SCOPED_TRACE("version " + std::to_string(c.version) + ", share mode " + std::to_string(mode));
      pc::SetFileModeByte(0xEE);
      SetFileMode(mode);
      EXPECT_EQ(pc::FileMode(), c.bytes[mode]);
    }
  }
}

TEST_F(SharedFiles, ShareModesPastFiveChangeNothing) {
  machine.dosVersion = kDos330;
  SetFileMode(ReadDenyNone);
  const uint8_t outside[] = {6, 7, 255};
  for (uint8_t mode : outside) {
    SetFileMode(mode);
    EXPECT_EQ(pc::FileMode(), 0x40);
  }
}

TEST_F(SharedFiles, TheVersionIsAskedAtEveryCall) {
  machine.dosVersion = kDos330;
  SetFileMode(ReadDenyWrite);
  EXPECT_EQ(pc::FileMode(), 0x20);
  machine.dosVersion = kDos210;
  SetFileMode(ReadDenyWrite);
  EXPECT_EQ(pc::FileMode(), 0x00);
}

TEST_F(SharedFiles, OpenModeIsTwoAgainAfterEveryTextFileOpenAndClose) {
  WriteFile("exists.txt", "line\r\n");
  WriteFile("locked.txt", "line\r\n");
  test::MakeReadOnly("locked.txt");
  struct OpenCase {
    const char* name;
    bool output;
    uint16_t result;
  };
  const OpenCase cases[] = {
      {"EXISTS.TXT", false, pc::kDosOk},
      {"MISSING.TXT", false, pc::kDosFileNotFound},
      {"LOCKED.TXT", false, pc::kDosAccessDenied},
      {"NOFOLDER\\X.TXT", false, pc::kDosPathNotFound},
      {"NEW.TXT", true, pc::kDosOk},
      {"EXISTS.TXT", true, pc::kDosOk},
      {"LOCKED.TXT", true, pc::kDosAccessDenied},
      {"NOFOLDER\\X.TXT", true, pc::kDosPathNotFound},
  };
  const uint16_t versions[] = {kDos330, kDos210};
  for (uint16_t version : versions) {
    machine.dosVersion = version;
    for (const OpenCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (c.output ? " for output" : " for input") + ", version " +
                   std::to_string(version));
      AssignShared(file, c.name);
      SetFileMode(ReadDenyWrite);
      if (c.output)
        pc::Rewrite(file);
      else
        pc::Reset(file);
      EXPECT_EQ(pc::IOResult(), c.result);
      EXPECT_EQ(pc::FileMode(), kCompatReadWrite);
      if (c.result != pc::kDosOk) {
        EXPECT_EQ(file.mode, pc::TextMode::kClosed);
        EXPECT_EQ(file.handle, -1);
        EXPECT_EQ(lastShareError, c.result);
        continue;
      }
      SetFileMode(WriteDenyAll);
      pc::Close(file);
      EXPECT_EQ(pc::IOResult(), 0);
      EXPECT_EQ(pc::FileMode(), kCompatReadWrite);
    }
  }
}

TEST_F(SharedFiles, InputIsOpenedForReadingAndWritingWithNoRestriction) {
  WriteFile("drop.dat", "line\r\n");
  machine.dosVersion = kDos330;
  AssignShared(file, "DROP.DAT");
  pc::Reset(file);
  ASSERT_EQ(pc::IOResult(), 0);
  uint16_t other = 0;
  // Others may read and write beside it; one that denies writing is refused, for it writes.
  ASSERT_EQ(pc::DosOpen("DROP.DAT", pc::kAccessReadWrite | pc::kShareDenyNone, other), pc::kDosOk);
  pc::DosClose(other);
  EXPECT_EQ(pc::DosOpen("DROP.DAT", pc::kAccessRead | pc::kShareDenyWrite, other),
            pc::kDosSharingViolation);
  pc::Close(file);
  EXPECT_EQ(pc::DosOpen("DROP.DAT", pc::kAccessRead | pc::kShareDenyWrite, other), pc::kDosOk);
}

TEST_F(SharedFiles, AReadOnlyFileIsRefusedForInputEvenToRoot) {
  WriteFile("sfdoors.dat", "caller\r\n");
  test::MakeReadOnly("sfdoors.dat");
  AssignShared(file, "SFDOORS.DAT");
  pc::Reset(file);
  EXPECT_EQ(pc::IOResult(), pc::kDosAccessDenied);
  EXPECT_EQ(file.mode, pc::TextMode::kClosed);
  EXPECT_EQ(lastShareError, pc::kDosAccessDenied);
}

TEST_F(SharedFiles, OutputEmptiesAnExistingFileAtOnce) {
  WriteFile("sfvorlex.top", "old table\r\nold line\r\n");
  AssignShared(file, "SFVORLEX.TOP");
  pc::Rewrite(file);
  ASSERT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(ReadFile("sfvorlex.top"), "");
  pc::WriteLine(file, PString("new"));
  pc::Close(file);
  EXPECT_EQ(ReadFile("sfvorlex.top"), "new\r\n");
}

TEST_F(SharedFiles, WrittenTextWaitsForAFullBlockOrTheClose) {
  AssignShared(file, "OUT.TXT");
  pc::Rewrite(file);
  ASSERT_EQ(pc::IOResult(), 0);
  pc::Write(file, PString::Repeat('a', 100));
  pc::WriteLine(file, PString::Repeat('b', 25));  // 127 bytes in all
  EXPECT_EQ(ReadFile("OUT.TXT").size(), 0u);
  pc::Write(file, PString("c"));
  EXPECT_EQ(ReadFile("OUT.TXT").size(), 128u);
  pc::WriteLine(file, PString("tail"));
  EXPECT_EQ(ReadFile("OUT.TXT").size(), 128u);
  pc::Close(file);
  EXPECT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(ReadFile("OUT.TXT"), std::string(100, 'a') + std::string(25, 'b') + "\r\nctail\r\n");
}

TEST_F(SharedFiles, LinesReadBackAcrossBufferBoundaries) {
  const std::string line1(100, '1');
  const std::string line2(200, '2');
  WriteFile("lines.txt", line1 + "\r\n" + line2 + "\r\nlast line without end");
  AssignShared(file, "LINES.TXT");
  pc::Reset(file);
  ASSERT_EQ(pc::IOResult(), 0);
  const std::vector<std::string> expected = {line1, line2, "last line without end"};
  EXPECT_EQ(ReadAllLines(file), expected);
  pc::Close(file);

  WriteFile("marked.txt", "ONE\r\nTWO\x1AJUNK\r\n");
  AssignShared(file, "MARKED.TXT");
  pc::Reset(file);
  const std::vector<std::string> marked = {"ONE", "TWO"};
  EXPECT_EQ(ReadAllLines(file), marked);
  pc::Close(file);
}

TEST_F(SharedFiles, AssignSharedBindsAClosedRecordToANewName) {
  WriteFile("first.txt", "first\r\n");
  WriteFile("second.txt", "second\r\n");
  file.handle = 9;
  file.bufSize = 3;
  AssignShared(file, "FIRST.TXT");
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(file.mode, pc::TextMode::kClosed);
  EXPECT_EQ(file.bufSize, pc::kTextBufferSize);
  EXPECT_STREQ(file.name, "FIRST.TXT");
  pc::Reset(file);
  EXPECT_EQ(ReadAllLines(file), std::vector<std::string>{"first"});
  pc::Close(file);
  AssignShared(file, "SECOND.TXT");
  pc::Reset(file);
  EXPECT_EQ(ReadAllLines(file), std::vector<std::string>{"second"});
  pc::Close(file);

  const std::string tooLong(100, 'N');
  AssignShared(file, tooLong.c_str());
  EXPECT_EQ(std::string(file.name), tooLong.substr(0, pc::kTextNameSize - 1));
  pc::Reset(file);
  EXPECT_EQ(pc::IOResult(), pc::kDosPathNotFound);
}

TEST_F(SharedFiles, ShareCloseLeavesTheStandardHandlesAlone) {
  for (int16_t handle = 0; handle <= 4; ++handle) {
    SCOPED_TRACE(handle);
    ShareClose(handle);
    uint16_t done = 0;
    EXPECT_EQ(pc::DosWrite(static_cast<uint16_t>(handle), "x", 1, done), pc::kDosOk);
  }
  WriteFile("a.txt", "a");
  const int16_t handle = ShareOpen("A.TXT", pc::kAccessRead);
  ASSERT_GE(handle, 5);
  ShareClose(handle);
  EXPECT_EQ(lastShareError, 0);
  char byte = 0;
  uint16_t done = 0;
  EXPECT_EQ(pc::DosRead(static_cast<uint16_t>(handle), &byte, 1, done), pc::kDosInvalidHandle);
  ShareClose(handle);
  EXPECT_EQ(lastShareError, pc::kDosInvalidHandle);
}

TEST_F(SharedFiles, HandleCallsKeepTheLastDosError) {
  EXPECT_EQ(ShareOpen("MISSING.TXT", pc::kAccessRead), -1);
  EXPECT_EQ(lastShareError, pc::kDosFileNotFound);
  EXPECT_EQ(ShareCreate("NOFOLDER\\NEW.TXT"), -1);
  EXPECT_EQ(lastShareError, pc::kDosPathNotFound);
  char bytes[4];
  EXPECT_EQ(ShareRead(19, bytes, sizeof bytes), 0);
  EXPECT_EQ(lastShareError, pc::kDosInvalidHandle);

  WriteFile("a.txt", "abc");
  const int16_t reader = ShareOpen("A.TXT", pc::kAccessRead | pc::kShareDenyNone);
  ASSERT_GE(reader, 0);
  ShareWrite(reader, "x", 1);
  EXPECT_EQ(lastShareError, pc::kDosAccessDenied);
  lastShareError = 0;
  EXPECT_EQ(ShareRead(reader, bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(lastShareError, 0);  // success leaves it alone

  const int16_t writer = ShareCreate("B.TXT");
  ASSERT_GE(writer, 0);
  ShareWrite(writer, "hello", 5);
  ShareClose(writer);
  EXPECT_EQ(ReadFile("B.TXT"), "hello");  // a new file takes the name as given
  EXPECT_FALSE(test::Exists("b.txt"));
}

}  // namespace
