// Which entry a DOS name stands for when entries differ only in case, found by name where
// the spelling as given, in capitals or in lower case exists, and by reading the folder
// otherwise; both ways choose alike. In a program's start a folder is read once, and its
// later lookups choose alike from what the read kept.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// A start's listings, dropped after each test as the machine drops them at its first wait.
class StartListings : public NameLookup {
 protected:
  void TearDown() override {
    pc::DropFolderListings();
    NameLookup::TearDown();
  }

  // A file made outside this process's DOS calls, as another node makes it.
  static void MadeElsewhere(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
};

TEST_F(StartListings, AStartReadsAFolderOnceAndLaterLookupsInItAnswerFromThatRead) {
  WriteFile("Notes.Txt", "notes");
  pc::KeepFolderListings();
  EXPECT_EQ(Resolve("SFVORLEX.LMT"), "SFVORLEX.LMT");  // no such file: the folder is read
  EXPECT_EQ(Resolve("NOTES.TXT"), "Notes.Txt");
  EXPECT_EQ(Opened("notes.txt"), "notes");

  // Made after the read: in capitals or lower case a file is found by name at once; in mixed
  // case only once the start is over, the folder being read once in the start.
  MadeElsewhere("LATER.TOP");
  MadeElsewhere("later.clr");
  MadeElsewhere("Later.Bbs");
  EXPECT_EQ(Resolve("later.top"), "LATER.TOP");
  EXPECT_EQ(Resolve("LATER.CLR"), "later.clr");
  EXPECT_EQ(Resolve("LATER.BBS"), "LATER.BBS");
  pc::DropFolderListings();
  EXPECT_EQ(Resolve("LATER.BBS"), "Later.Bbs");

  // A new start reads the folder afresh.
  pc::KeepFolderListings();
  EXPECT_EQ(Resolve("SFVORLEX.LMT"), "SFVORLEX.LMT");
  MadeElsewhere("Later.Dat");
  EXPECT_EQ(Resolve("LATER.DAT"), "LATER.DAT");
  pc::KeepFolderListings();
  EXPECT_EQ(Resolve("LATER.DAT"), "Later.Dat");
}

// The listing chooses as a read does, for every set of spellings of a name and each asked,
// in a folder and in a folder below it.
TEST_F(StartListings, TheListingChoosesAsReadingTheFolderDoes) {
  const std::string spellings[] = {"READ.ME", "read.me", "Read.Me", "rEAD.mE"};
  const std::string asked[] = {"READ.ME", "read.me", "Read.Me", "rEAD.mE", "ReAd.mE", "READ.me"};
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  constexpr int kSets = 1 << 4;
  for (const std::string folderName : {"", "Sub/"}) {
    for (int set = 1; set < kSets; ++set) {
      std::vector<std::string> entries;
      for (int i = 0; i < 4; ++i) {
        if ((set & (1 << i)) == 0) continue;
        entries.push_back(spellings[i]);
        WriteFile(folderName + spellings[i], spellings[i]);
      }
      pc::KeepFolderListings();
      EXPECT_EQ(Resolve(folderName + "MISSING.NOW"), folderName + "MISSING.NOW");
      for (int round = 0; round < 2; ++round) {
        for (const std::string& name : asked) {
          SCOPED_TRACE("folder " + folderName + ", set " + std::to_string(set) + ", asked " + name);
          EXPECT_EQ(Resolve("SUB/../" + folderName + name), "Sub/../" + folderName + Expected(entries, name));
          EXPECT_EQ(Resolve(folderName + name), folderName + Expected(entries, name));
        }
      }
      pc::DropFolderListings();
      for (const std::string& entry : entries) ASSERT_EQ(unlink((folderName + entry).c_str()), 0);
    }
  }
}

// What this process makes, renames and removes through the DOS calls in the start is found
// as it is now, the folder's listing notwithstanding.
TEST_F(StartListings, ThisProcessesOwnChangesAreSeenInTheStart) {
  WriteFile("Old.Txt", "old");
  WriteFile("Gone.Txt", "gone");
  pc::KeepFolderListings();
  EXPECT_EQ(Resolve("MISSING.NOW"), "MISSING.NOW");

  uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate("New.Txt", 0, handle), pc::kDosOk);
  ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
  ASSERT_EQ(pc::DosRename("OLD.TXT", "Moved.Txt"), pc::kDosOk);
  ASSERT_EQ(pc::DosDelete("GONE.TXT"), pc::kDosOk);
  ASSERT_EQ(pc::DosCreate("gONE.tXT", 0, handle), pc::kDosOk);
  ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);

  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"NEW.TXT", "New.Txt"},   {"new.txt", "New.Txt"},     {"MOVED.TXT", "Moved.Txt"},
      {"OLD.TXT", "OLD.TXT"},   {"Old.Txt", "Old.Txt"},     {"GONE.TXT", "gONE.tXT"},
      {"Gone.Txt", "gONE.tXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resolve(c.name), c.path);
  }
  EXPECT_EQ(Opened("MOVED.TXT"), "old");
}

// More names in mixed case than the start keeps: the folder is read at each lookup, as after
// the start, and nothing is lost.
TEST_F(StartListings, AFolderPastTheBoundIsReadAtEachLookup) {
  constexpr int kNames = 1000;  // 14 bytes each, past the 8 KiB kept
  char name[32];
  for (int i = 0; i < kNames; ++i) {
    std::snprintf(name, sizeof name, "Fill%04d.Txt", i);
    MadeElsewhere(name);
  }
  pc::KeepFolderListings();
  EXPECT_EQ(Resolve("MISSING.NOW"), "MISSING.NOW");
  EXPECT_EQ(Resolve("FILL0999.TXT"), "Fill0999.Txt");
  MadeElsewhere("Later.Bbs");
  EXPECT_EQ(Resolve("LATER.BBS"), "Later.Bbs");
}

}  // namespace
