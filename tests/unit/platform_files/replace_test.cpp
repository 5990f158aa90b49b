// The calls a file is replaced with: a unique new file in a folder (5Ah), commit (68h), rename
// onto an existing name (56h), delete (41h); and the text layer's flush that hands the buffer
// to the driver before a commit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/dos/dosfile.h"
#include "platform/dos/textfile.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

constexpr uint16_t kOk = pc::kDosOk;

class Replacing : public ::testing::Test {
 protected:
  void TearDown() override { test::CloseFileHandles(); }

  static std::string ReadAll(uint16_t handle) {
    std::string text;
    char bytes[64];
    uint16_t done = 0;
    do {
      EXPECT_EQ(pc::DosRead(handle, bytes, sizeof bytes, done), kOk);
      text.append(bytes, done);
    } while (done > 0);
    return text;
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

TEST_F(Replacing, RenameGivesTheFileTheNewNameAndReplacesAFileThere) {
  ASSERT_EQ(mkdir("display", 0755), 0);
  struct Case {
    const char* description;
    const char* existing;  // the file at the new name before, or null
    const char* from;
    const char* to;
    const char* landsAt;  // the Linux path that then holds the new bytes
  };
  const Case cases[] = {
      {"a new name", nullptr, "NEW.TMP", "TABLE.TOP", "TABLE.TOP"},
      {"onto an existing file", "table.top", "NEW.TMP", "TABLE.TOP", "table.top"},
      {"into another folder", "display/dorbul1.bbs", "NEW.TMP", "DISPLAY\\DORBUL1.BBS", "display/dorbul1.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.existing != nullptr) {
      ASSERT_TRUE(WriteFile(c.existing, "old bytes"));
    }
    ASSERT_TRUE(WriteFile("new.tmp", "new bytes"));
    EXPECT_EQ(pc::DosRename(c.from, c.to), kOk);
    EXPECT_EQ(ReadFile(c.landsAt), "new bytes");
    EXPECT_FALSE(Exists("new.tmp"));
    std::remove(c.landsAt);
  }
}

TEST_F(Replacing, RenameRefusals) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_TRUE(WriteFile("fixed.top", "read-only bulletin"));
  test::MakeReadOnly("fixed.top");
  struct Case {
    const char* from;
    const char* to;
    uint16_t result;
  };
  const Case cases[] = {
      {"MISSING.TMP", "TABLE.TOP", pc::kDosFileNotFound},
      {"NEW.TMP", "NOWHERE\\TABLE.TOP", pc::kDosPathNotFound},
      {"NOWHERE\\NEW.TMP", "TABLE.TOP", pc::kDosPathNotFound},
      {"NEW.TMP", "FIXED.TOP", pc::kDosAccessDenied},
      {"NEW.TMP", "FOLDER", pc::kDosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    ASSERT_TRUE(WriteFile("new.tmp", "new bytes"));
    EXPECT_EQ(pc::DosRename(c.from, c.to), c.result);
    EXPECT_EQ(ReadFile("new.tmp"), "new bytes");
  }
  EXPECT_EQ(ReadFile("fixed.top"), "read-only bulletin");
}

// A reader that opened the file before it was replaced reads the old bytes to the end; a
// reader that opens after reads the new ones.
TEST_F(Replacing, AHandleOpenOnTheReplacedFileGoesOnReadingIt) {
  ASSERT_TRUE(WriteFile("table.top", "old table"));
  ASSERT_TRUE(WriteFile("new.tmp", "new table"));
  uint16_t before = 0;
  ASSERT_EQ(pc::DosOpen("TABLE.TOP", pc::kAccessRead | pc::kShareDenyNone, before), kOk);
  ASSERT_EQ(pc::DosRename("NEW.TMP", "TABLE.TOP"), kOk);
  uint16_t after = 0;
  ASSERT_EQ(pc::DosOpen("TABLE.TOP", pc::kAccessRead | pc::kShareDenyNone, after), kOk);
  EXPECT_EQ(ReadAll(before), "old table");
  EXPECT_EQ(ReadAll(after), "new table");
}

TEST_F(Replacing, CommitTakesFileAndDeviceHandles) {
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate("TABLE.TOP", 0, handle), kOk);
  uint16_t done = 0;
  ASSERT_EQ(pc::DosWrite(handle, "bytes", 5, done), kOk);
  EXPECT_EQ(pc::DosCommit(handle), kOk);
  EXPECT_EQ(ReadFile("TABLE.TOP"), "bytes");
  EXPECT_EQ(pc::DosClose(handle), kOk);
  EXPECT_EQ(pc::DosCommit(handle), pc::kDosInvalidHandle);
  EXPECT_EQ(pc::DosCommit(1), kOk) << "standard output";
  EXPECT_EQ(pc::DosCommit(40), pc::kDosInvalidHandle);
}

TEST_F(Replacing, DeleteRemovesAFileAndNothingElse) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_TRUE(WriteFile("gone.tmp", "x"));
  ASSERT_TRUE(WriteFile("fixed.top", "x"));
  test::MakeReadOnly("fixed.top");
  struct Case {
    const char* name;
    uint16_t result;
  };
  const Case cases[] = {
      {"GONE.TMP", kOk},
      {"GONE.TMP", pc::kDosFileNotFound},
      {"NOWHERE\\GONE.TMP", pc::kDosPathNotFound},
      {"FIXED.TOP", pc::kDosAccessDenied},
      {"FOLDER", pc::kDosAccessDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::DosDelete(c.name), c.result) << c.name;
  EXPECT_FALSE(Exists("gone.tmp"));
  EXPECT_TRUE(Exists("fixed.top"));
  EXPECT_TRUE(Exists("folder"));
}

bool HexName(const char* name) {
  if (std::strlen(name) != pc::kTempNameLength) return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (std::strchr("0123456789ABCDEF", *c) == nullptr) return false;
  return true;
}

TEST_F(Replacing, CreateTempMakesANewFileOfAnUnusedNameInTheFolder) {
  ASSERT_EQ(mkdir("display", 0755), 0);
  struct Case {
    const char* folder;
    const char* linuxFolder;
  };
  const Case cases[] = {{"", "."}, {"DISPLAY\\", "display"}, {"display/", "display"}};
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    for (int i = 0; i < 3; ++i) {
      char path[32];
      std::strcpy(path, c.folder);
      uint16_t handle = 0;
      ASSERT_EQ(pc::DosCreateTemp(path, sizeof path, 0, handle), kOk);
      const size_t folderLength = std::strlen(c.folder);
      EXPECT_EQ(std::string(path, folderLength), c.folder);
      EXPECT_TRUE(HexName(path + folderLength)) << path;
      EXPECT_TRUE(names.insert(path + folderLength).second) << "a name given twice: " << path;
      uint16_t done = 0;
      ASSERT_EQ(pc::DosWrite(handle, "written", 7, done), kOk);
      ASSERT_EQ(pc::DosClose(handle), kOk);
      EXPECT_EQ(ReadFile(std::string(c.linuxFolder) + "/" + (path + folderLength)), "written");
    }
  }
}

TEST_F(Replacing, CreateTempRefusals) {
  ASSERT_TRUE(WriteFile("plain", "x"));
  struct Case {
    const char* folder;
    unsigned size;
    uint16_t result;
  };
  const Case cases[] = {
      {"NOWHERE\\", 32, pc::kDosPathNotFound},
      {"PLAIN\\", 32, pc::kDosPathNotFound},
      {"DISPLAY", 32, pc::kDosPathNotFound},  // no separator at its end
      {"", pc::kTempNameLength, pc::kDosPathNotFound},  // no room for the closing NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    char path[32];
    std::strcpy(path, c.folder);
    uint16_t handle = 0;
    EXPECT_EQ(pc::DosCreateTemp(path, c.size, 0, handle), c.result);
    EXPECT_STREQ(path, c.folder);
  }
}

// A driver that keeps what reaches it, to see when the buffer is handed over.
std::string handedOver;

int KeepWriteOut(pc::TextRec& file) {
  handedOver.append(reinterpret_cast<const char*>(file.buffer), file.bufPos);
  file.bufPos = 0;
  return 0;
}
int NoOp(pc::TextRec&) { return 0; }
int KeepOpen(pc::TextRec& file) {
  file.inOutFunc = KeepWriteOut;
  file.flushFunc = NoOp;
  file.closeFunc = NoOp;
  return 0;
}

TEST_F(Replacing, FlushHandsTheBufferToTheDriverAndKeepsTheFileOpen) {
  handedOver.clear();
  pc::TextRec file;
  file.openFunc = KeepOpen;
  pc::Rewrite(file);
  ASSERT_EQ(pc::IOResult(), 0);
  pc::WriteLine(file, "a line");
  EXPECT_EQ(handedOver, "") << "a line waits in the buffer";
  pc::Flush(file);
  EXPECT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(handedOver, "a line\r\n");
  EXPECT_EQ(file.mode, pc::TextMode::kOutput);
  pc::Write(file, "more");
  pc::Close(file);
  EXPECT_EQ(handedOver, "a line\r\nmore");

  pc::Flush(file);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOpen);
  pc::Reset(file);
  ASSERT_EQ(pc::IOResult(), 0);
  pc::Flush(file);
  EXPECT_EQ(pc::IOResult(), pc::kIoNotOutput);
  pc::Close(file);
}

}  // namespace
