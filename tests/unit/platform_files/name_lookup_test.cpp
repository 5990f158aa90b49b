// Which entry a DOS name stands for when entries differ only in case, found by name where
// the spelling as given, in capitals or in lower case exists, and by reading the folder
// otherwise; both ways choose alike.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::ReadFile;
using test::WriteFile;

class NameLookup : public ::testing::Test {
 protected:
  void TearDown() override { test::CloseFileHandles(); }

  static std::string Resolve(const std::string& name) {
    char out[PATH_MAX];
    const uint16_t error = pc::ResolveDosName(name.c_str(), out, sizeof out);
    EXPECT_EQ(error, pc::kDosOk) << name;
    return out;
  }

  // The contents of the file the name opens.
  static std::string Opened(const char* name) {
    uint16_t handle = 0;
    if (pc::DosOpen(name, pc::kAccessRead, handle) != pc::kDosOk) return "(not opened)";
    char bytes[64];
    uint16_t done = 0;
    EXPECT_EQ(pc::DosRead(handle, bytes, sizeof bytes, done), pc::kDosOk);
    EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
    return std::string(bytes, done);
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

// The rule, written out: as given, then capitals, then lower case, then byte order.
std::string Expected(const std::vector<std::string>& entries, const std::string& name) {
  std::string upper = name;
  std::string lower = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& preferred : {name, upper, lower})
    if (std::find(entries.begin(), entries.end(), preferred) != entries.end()) return preferred;
  std::string best;
  for (const std::string& entry : entries) {
    std::string folded = entry;
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded == upper && (best.empty() || entry < best)) best = entry;
  }
  return best.empty() ? name : best;
}

TEST_F(NameLookup, OfEntriesDifferingInCaseTheSpellingAsGivenWinsThenCapitals) {
  WriteFile("FILE.TXT", "capitals");
  WriteFile("file.txt", "lower");
  WriteFile("File.Txt", "mixed");
  struct LookupCase {
    const char* name;
    const char* contents;
  };
  const LookupCase cases[] = {
      {"FILE.TXT", "capitals"}, {"file.txt", "lower"},    {"File.Txt", "mixed"},
      {"fILE.tXT", "capitals"}, {"FiLe.TxT", "capitals"}, {".\\file.TXT", "capitals"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Opened(c.name), c.contents);
  }
}

TEST_F(NameLookup, WithoutCapitalsLowerCaseWinsThenTheFirstInByteOrder) {
  WriteFile("file.txt", "lower");
  WriteFile("File.Txt", "mixed");
  WriteFile("FiLe.TxT", "mixed, first in byte order");
  EXPECT_EQ(Opened("FILE.TXT"), "lower");
  EXPECT_EQ(Opened("File.Txt"), "mixed");
  ASSERT_EQ(unlink("file.txt"), 0);
  EXPECT_EQ(Opened("FILE.TXT"), "mixed, first in byte order");
  EXPECT_EQ(Opened("fILE.TXT"), "mixed, first in byte order");
}

TEST_F(NameLookup, AComponentThatExistsOnlyInMixedCaseIsFoundByReadingTheFolder) {
  WriteFile("Notes.Txt", "notes");
  EXPECT_EQ(Resolve("NOTES.TXT"), "Notes.Txt");
  EXPECT_EQ(Resolve("notes.txt"), "Notes.Txt");
  EXPECT_EQ(Opened("NOTES.TXT"), "notes");
}

TEST_F(NameLookup, APathThroughFoldersMatchesEachComponentItsOwnWay) {
  ASSERT_EQ(mkdir("door", 0755), 0);
  ASSERT_EQ(mkdir("door/NODES", 0755), 0);
  ASSERT_EQ(mkdir("door/NODES/Node1", 0755), 0);
  WriteFile("door/NODES/Node1/sfdoors.dat", "drop");
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"DOOR\\NODES\\NODE1\\SFDOORS.DAT", "door/NODES/Node1/sfdoors.dat"},
      {"door/nodes/node1/sfdoors.dat", "door/NODES/Node1/sfdoors.dat"},
      {"Door\\Nodes\\Node1\\SfDoors.Dat", "door/NODES/Node1/sfdoors.dat"},
      {"DOOR\\NODES\\NODE1\\NEW.DAT", "door/NODES/Node1/NEW.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resolve(c.name), c.path);
  }
  uint16_t handle = 0;
  EXPECT_EQ(pc::DosOpen("DOOR\\NODE\\NODE1\\SFDOORS.DAT", pc::kAccessRead, handle), pc::kDosPathNotFound);
}

// Every set of four spellings of one name in a folder, each spelling asked: the choice
// follows the rule, whether the name was found by name or by reading the folder.
TEST_F(NameLookup, FindingByNameAndReadingTheFolderChooseAlike) {
  const std::string spellings[] = {"READ.ME", "read.me", "Read.Me", "rEAD.mE"};
  const std::string asked[] = {"READ.ME", "read.me", "Read.Me", "rEAD.mE", "ReAd.mE", "READ.me"};
  constexpr int kSets = 1 << 4;
  for (int set = 1; set < kSets; ++set) {
    std::vector<std::string> entries;
    for (int i = 0; i < 4; ++i) {
      if ((set & (1 << i)) == 0) continue;
      entries.push_back(spellings[i]);
      WriteFile(spellings[i], spellings[i]);
    }
    for (const std::string& name : asked) {
      SCOPED_TRACE("set " + std::to_string(set) + ", asked " + name);
      EXPECT_EQ(Resolve(name), Expected(entries, name));
    }
    for (const std::string& entry : entries) ASSERT_EQ(unlink(entry.c_str()), 0);
  }
}

// A folder that may be searched but not read: the spellings tried by name are found, a
// mixed-case entry is not, since finding it needs the folder's listing. Runs in a child
// that gives up root, for which no folder is unreadable.
TEST_F(NameLookup, TheSpellingsTriedByNameNeedNoListingOfTheFolder) {
  constexpr uid_t kNobody = 65534;
  constexpr mode_t kSearchOnly = 0311;
  constexpr mode_t kSearchForAll = 0711;
  ASSERT_EQ(mkdir("locked", 0755), 0);
  WriteFile("locked/lower.txt", "");
  WriteFile("locked/CAPITALS.TXT", "");
  WriteFile("locked/Mixed.Txt", "");
  ASSERT_EQ(chmod(folder.Path().c_str(), kSearchForAll), 0);
  ASSERT_EQ(chmod("locked", kSearchOnly), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
    char out[PATH_MAX];
    const struct {
      const char* name;
      const char* path;
    } cases[] = {
        {"LOCKED\\LOWER.TXT", "locked/lower.txt"},
        {"LOCKED\\Lower.Txt", "locked/lower.txt"},
        {"LOCKED\\capitals.txt", "locked/CAPITALS.TXT"},
        {"LOCKED\\MIXED.TXT", "locked/MIXED.TXT"},  // not found: kept as given
    };
    int failed = 0;
    for (const auto& c : cases) {
      ++failed;
      if (pc::ResolveDosName(c.name, out, sizeof out) != pc::kDosOk || std::string(out) != c.path) _exit(failed);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod("locked", 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) << " failed (10: could not give up root)";
}

}  // namespace
