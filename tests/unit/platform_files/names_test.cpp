// DOS names on Linux: case-insensitive components, both separators, drive letters, the
// 64-character limit, and the directory search for one name.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <string>

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

class DosNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir("Data", 0755), 0);
    ASSERT_EQ(mkdir("Data/Sub", 0755), 0);
    WriteFile("sfvorlex.dat", "questions");
    WriteFile("Data/Sub/notes.txt", "notes");
  }
  void TearDown() override { test::CloseFileHandles(); }

  std::string Resolve(const char* name, uint16_t& error) {
    char out[PATH_MAX];
    error = pc::ResolveDosName(name, out, sizeof out);
    return out;
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

struct NameCase {
  const char* name;
  uint16_t error;
  const char* path;  // the Linux path it stands for, when found
};

TEST_F(DosNames, ComponentsMatchInAnyCaseAndBothSeparatorsSplit) {
  const NameCase cases[] = {
      {"SFVORLEX.DAT", pc::kDosOk, "sfvorlex.dat"},
      {"SfVorlex.Dat", pc::kDosOk, "sfvorlex.dat"},
      {"sfvorlex.dat", pc::kDosOk, "sfvorlex.dat"},
      {"DATA\\SUB\\NOTES.TXT", pc::kDosOk, "Data/Sub/notes.txt"},
      {"data/sub/Notes.Txt", pc::kDosOk, "Data/Sub/notes.txt"},
      {"DATA/SUB\\NOTES.TXT", pc::kDosOk, "Data/Sub/notes.txt"},
      {"DATA\\\\SUB\\NOTES.TXT", pc::kDosOk, "Data/Sub/notes.txt"},
      {".\\DATA\\..\\SFVORLEX.DAT", pc::kDosOk, "./Data/../sfvorlex.dat"},
      // A name that does not exist keeps its spelling, so a create makes it as given.
      {"DATA\\SUB\\NEW.TXT", pc::kDosOk, "Data/Sub/NEW.TXT"},
      {"New.Top", pc::kDosOk, "New.Top"},
      {"DATA\\MISSING\\NOTES.TXT", pc::kDosPathNotFound, nullptr},
      {"MISSING\\SFVORLEX.DAT", pc::kDosPathNotFound, nullptr},
      {"SFVORLEX.DAT\\NOTES.TXT", pc::kDosPathNotFound, nullptr},
      {"", pc::kDosFileNotFound, nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t error = 0;
    const std::string path = Resolve(c.name, error);
    EXPECT_EQ(error, c.error);
    if (c.path != nullptr) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST_F(DosNames, PathFromTheRootMatchesInCapitals) {
  std::string upper = folder.Path() + "/DATA/SUB/NOTES.TXT";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_LE(upper.size(), 64u);
  uint16_t error = 1;
  EXPECT_EQ(Resolve(upper.c_str(), error), folder.Path() + "/Data/Sub/notes.txt");
  EXPECT_EQ(error, pc::kDosOk);
}

TEST_F(DosNames, OpenAndCreateGoThroughTheMatching) {
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosOpen("DATA\\SUB\\NOTES.TXT", pc::kAccessRead, handle), pc::kDosOk);
  char bytes[16] = {};
  uint16_t done = 0;
  ASSERT_EQ(pc::DosRead(handle, bytes, sizeof bytes, done), pc::kDosOk);
  EXPECT_EQ(std::string(bytes, done), "notes");
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);

  // A create of an existing name in other case empties that file rather than making another.
  ASSERT_EQ(pc::DosCreate("SFVORLEX.DAT", 0, handle), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(ReadFile("sfvorlex.dat"), "");
  EXPECT_FALSE(Exists("SFVORLEX.DAT"));

  ASSERT_EQ(pc::DosCreate("Data\\NEWFILE.TXT", 0, handle), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_TRUE(Exists("Data/NEWFILE.TXT"));

  EXPECT_EQ(pc::DosOpen("DATA\\NOFILE.TXT", pc::kAccessRead, handle), pc::kDosFileNotFound);
  EXPECT_EQ(pc::DosOpen("NOFOLDER\\NOTES.TXT", pc::kAccessRead, handle), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosCreate("NOFOLDER\\NEW.TXT", 0, handle), pc::kDosPathNotFound);
}

TEST_F(DosNames, NamesOverSixtyFourCharactersAreRefusedNotCut) {
  const std::string fits = std::string(60, 'A') + ".DAT";  // 64 characters
  const std::string over = std::string(61, 'A') + ".DAT";  // 65 characters
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate(fits.c_str(), 0, handle), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_TRUE(Exists(fits));

  uint16_t error = 0;
  Resolve(over.c_str(), error);
  EXPECT_EQ(error, pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosCreate(over.c_str(), 0, handle), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosOpen(over.c_str(), pc::kAccessRead, handle), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosFindFirst(over.c_str(), 63), pc::kDosPathNotFound);
  EXPECT_FALSE(Exists(over));
  EXPECT_FALSE(Exists(over.substr(0, 64)));
  EXPECT_FALSE(Exists(over.substr(0, 63)));
}

TEST_F(DosNames, DriveLettersNeedTheirSetting) {
  ASSERT_EQ(mkdir("drive-c", 0755), 0);
  ASSERT_EQ(mkdir("drive-c/Door", 0755), 0);
  WriteFile("drive-c/Door/sfdoors.dat", "drop");
  const std::string drive = folder.Path() + "/drive-c";
  const std::string missing = folder.Path() + "/no-such-folder";
  // The machine hands the DOS layer its drive folders; the environment is the host's business.
  test::ScopedEnv environment("VORLEX_DRIVE_D", drive.c_str());
  pc::SetDriveFolder('C', drive.c_str());
  pc::SetDriveFolder('d', nullptr);
  pc::SetDriveFolder('E', "");
  pc::SetDriveFolder('F', missing.c_str());

  const NameCase cases[] = {
      {"C:\\DOOR\\SFDOORS.DAT", pc::kDosOk, "/Door/sfdoors.dat"},
      {"c:/door/SFDOORS.DAT", pc::kDosOk, "/Door/sfdoors.dat"},
      {"C:DOOR\\SFDOORS.DAT", pc::kDosOk, "/Door/sfdoors.dat"},
      {"C:\\DOOR\\NEW.BBS", pc::kDosOk, "/Door/NEW.BBS"},
      {"C:\\NOWHERE\\NEW.BBS", pc::kDosPathNotFound, nullptr},
      {"D:\\DOOR\\SFDOORS.DAT", pc::kDosPathNotFound, nullptr},
      {"E:\\SFDOORS.DAT", pc::kDosPathNotFound, nullptr},
      {"F:\\SFDOORS.DAT", pc::kDosPathNotFound, nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t error = 0;
    const std::string path = Resolve(c.name, error);
    EXPECT_EQ(error, c.error);
    if (c.path != nullptr) {
      EXPECT_EQ(path, drive + c.path);
    }
  }

  uint16_t handle = 0;
  ASSERT_EQ(pc::DosOpen("C:\\DOOR\\SFDOORS.DAT", pc::kAccessRead, handle), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(pc::DosOpen("D:\\DOOR\\SFDOORS.DAT", pc::kAccessRead, handle), pc::kDosPathNotFound);
  for (char letter : {'C', 'F'}) pc::SetDriveFolder(letter, nullptr);
}

TEST_F(DosNames, FindFirstLooksForOneNameWithAnAttributeMask) {
  WriteFile("locked.dat", "x");
  test::MakeReadOnly("locked.dat");
  struct FindCase {
    const char* name;
    uint8_t mask;
    uint16_t result;
  };
  const FindCase cases[] = {
      {"SFVORLEX.DAT", 63, pc::kDosOk},
      {"SFVORLEX.DAT", 0, pc::kDosOk},
      {"LOCKED.DAT", 0, pc::kDosOk},  // read-only and archive never hide a file
      {"LOCKED.DAT", 63, pc::kDosOk},
      {"SFDOORS.DAT", 63, pc::kDosNoMoreFiles},
      {"DATA", 63, pc::kDosOk},
      {"DATA", pc::kAttrDirectory, pc::kDosOk},
      {"DATA", pc::kAttrReadOnly | pc::kAttrHidden | pc::kAttrSystem, pc::kDosNoMoreFiles},
      {"DATA\\SUB\\NOTES.TXT", 63, pc::kDosOk},
      {"SFVORLEX.DAT", pc::kAttrVolume, pc::kDosNoMoreFiles},
      {"MISSING\\SFDOORS.DAT", 63, pc::kDosPathNotFound},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mask " + std::to_string(c.mask));
    EXPECT_EQ(pc::DosFindFirst(c.name, c.mask), c.result);
  }
}

}  // namespace
