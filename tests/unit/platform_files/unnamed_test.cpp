// A file made without a name (DosCreateUnnamed) and named by its handle (DosNameHandle):
// nothing of it shows before the name, only it can take the name, a link there is replaced and
// never followed, it keeps the mode of the file it replaces and the name's lock, and the files
// that makers killed meanwhile left behind are removed. Each way a file is made is tried: with
// no name at all, and with the temporary name a file system without such files needs.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/dos/dosfile.h"
#include "platform/dos/locks.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

constexpr uint16_t kOk = pc::kDosOk;
constexpr mode_t kModeBits = 0777;

struct Way {
  const char* description;
  bool unnamed;
};
constexpr Way kWays[] = {{"made without a name", true}, {"made with a temporary name", false}};

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// What the second set holds beyond the first.
std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> added;
  for (const std::string& name : after)
    if (before.count(name) == 0) added.insert(name);
  return added;
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & kModeBits : 0;
}

// A temporary name of the platform's kind: eight capital hexadecimal digits, the process id
// above eight bits of sequence.
std::string TempName(pid_t pid, unsigned sequence) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X", (static_cast<unsigned>(pid) << pc::kTempSequenceBits) | sequence);
  return name;
}

// A process id that no process has: a child's, once it has ended and been waited for.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(umask(mask)) {}
  ~ScopedUmask() { umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

class Unnamed : public ::testing::Test {
 protected:
  void TearDown() override {
    test::CloseFileHandles();
    chmod("locked", 0755);
  }

  static void Write(uint16_t handle, const std::string& bytes) {
    uint16_t done = 0;
    ASSERT_EQ(pc::DosWrite(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), done), kOk);
    ASSERT_EQ(done, bytes.size());
  }

  // A file made in the folder, written and named; the handle is closed.
  static void Replace(const char* folder, const char* name, const std::string& bytes) {
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosCreateUnnamed(folder, handle), kOk);
    Write(handle, bytes);
    EXPECT_EQ(pc::DosNameHandle(handle, name), kOk);
    EXPECT_EQ(pc::DosClose(handle), kOk);
  }

  test::ScriptedMachine machine;
  test::TempFolder folder;
};

TEST_F(Unnamed, TheFileShowsOnlyUnderTheNameItIsGiven) {
  ASSERT_EQ(mkdir("display", 0755), 0);
  struct Case {
    const char* folder;
    const char* name;
    const char* linuxFolder;
    const char* existing;  // the Linux path of a file the name names before, or null
    const char* landsAt;
  };
  const Case cases[] = {
      {"", "TABLE.TOP", ".", nullptr, "TABLE.TOP"},
      {"", "TABLE.TOP", ".", "table.top", "table.top"},
      {"DISPLAY\\", "DISPLAY\\DORBUL1.BBS", "display", "display/dorbul1.bbs", "display/dorbul1.bbs"},
      {"display/", "DISPLAY/DORBUL1.CLR", "display", nullptr, "display/DORBUL1.CLR"},
  };
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.description) + ", " + c.name + (c.existing != nullptr ? " over a file" : ""));
      pc::AllowUnnamedFiles(way.unnamed);
      if (c.existing != nullptr) {
        ASSERT_TRUE(WriteFile(c.existing, "old bytes"));
      }
      const std::set<std::string> before = Entries(c.linuxFolder);
      uint16_t handle = 0;
      ASSERT_EQ(pc::DosCreateUnnamed(c.folder, handle), kOk);
      Write(handle, "new bytes");
      const std::set<std::string> meanwhile = Added(before, Entries(c.linuxFolder));
      if (way.unnamed) {
        EXPECT_TRUE(meanwhile.empty()) << *meanwhile.begin();
      } else {
        ASSERT_EQ(meanwhile.size(), 1u);
        const std::string temp = *meanwhile.begin();
        EXPECT_EQ(temp.size(), static_cast<size_t>(pc::kTempNameLength));
        EXPECT_EQ(temp.find_first_not_of("0123456789ABCDEF"), std::string::npos) << temp;
      }
      if (c.existing != nullptr) {
        EXPECT_EQ(ReadFile(c.existing), "old bytes");
      }
      ASSERT_EQ(pc::DosNameHandle(handle, c.name), kOk);
      EXPECT_EQ(ReadFile(c.landsAt), "new bytes");
      Write(handle, ", more");
      EXPECT_EQ(pc::DosClose(handle), kOk);
      EXPECT_EQ(ReadFile(c.landsAt), "new bytes, more") << "the handle went on writing the named file";
      const std::set<std::string> added = Added(before, Entries(c.linuxFolder));
      const std::set<std::string> named = {c.name + std::strlen(c.folder)};
      EXPECT_EQ(added, c.existing != nullptr ? std::set<std::string>{} : named);
      std::remove(c.landsAt);
    }
  }
}

TEST_F(Unnamed, AFileClosedBeforeItHasItsNameLeavesNothing) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.description);
    pc::AllowUnnamedFiles(way.unnamed);
    const std::set<std::string> before = Entries(".");
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosCreateUnnamed("", handle), kOk);
    Write(handle, "never named");
    EXPECT_EQ(pc::DosClose(handle), kOk);
    EXPECT_EQ(Entries("."), before);
  }
}

TEST_F(Unnamed, Refusals) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_EQ(mkdir("locked", 0555), 0);  // read-only, also to root, who may write it
  ASSERT_TRUE(WriteFile("plain", "x"));
  ASSERT_TRUE(WriteFile("fixed.top", "read-only bulletin"));
  test::MakeReadOnly("fixed.top");
  struct CreateCase {
    const char* folder;
    uint16_t result;
  };
  const CreateCase creates[] = {
      {"NOWHERE\\", pc::kDosPathNotFound},
      {"PLAIN\\", pc::kDosPathNotFound},
      {"FOLDER", pc::kDosPathNotFound},  // no separator at its end
      {"LOCKED\\", pc::kDosAccessDenied},
  };
  struct NameCase {
    const char* name;
    uint16_t result;
  };
  const NameCase names[] = {
      {"FIXED.TOP", pc::kDosAccessDenied},
      {"FOLDER", pc::kDosAccessDenied},
      {"LOCKED\\TABLE.TOP", pc::kDosAccessDenied},
      {"NOWHERE\\TABLE.TOP", pc::kDosPathNotFound},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.description);
    pc::AllowUnnamedFiles(way.unnamed);
    for (const CreateCase& c : creates) {
      uint16_t handle = 0;
      EXPECT_EQ(pc::DosCreateUnnamed(c.folder, handle), c.result) << c.folder;
    }
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosCreateUnnamed("", handle), kOk);
    Write(handle, "new bytes");
    for (const NameCase& c : names) EXPECT_EQ(pc::DosNameHandle(handle, c.name), c.result) << c.name;
    EXPECT_EQ(ReadFile("fixed.top"), "read-only bulletin");
    EXPECT_TRUE(Entries("locked").empty());
    ASSERT_EQ(pc::DosNameHandle(handle, "TABLE.TOP"), kOk) << "a refused name leaves the file to be named";
    EXPECT_EQ(ReadFile("TABLE.TOP"), "new bytes");
    EXPECT_EQ(pc::DosNameHandle(handle, "OTHER.TOP"), pc::kDosInvalidFunction) << "named already";
    EXPECT_EQ(pc::DosClose(handle), kOk);
  }
  uint16_t created = 0;
  ASSERT_EQ(pc::DosCreate("MADE.TOP", 0, created), kOk);
  EXPECT_EQ(pc::DosNameHandle(created, "OTHER.TOP"), pc::kDosInvalidFunction) << "a file made by name";
  EXPECT_EQ(pc::DosNameHandle(40, "OTHER.TOP"), pc::kDosInvalidHandle);
  EXPECT_FALSE(Exists("OTHER.TOP"));
  EXPECT_EQ(pc::DosCreate("LOCKED\\NEW.TOP", 0, created), pc::kDosAccessDenied) << "a new file in a read-only folder";
}

TEST_F(Unnamed, ALinkOfTheNameIsReplacedAndNeverFollowed) {
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere/folder", 0755), 0);
  struct Case {
    const char* description;
    const char* points;  // what the link names
    mode_t targetMode;   // of a file there, 0 for none
  };
  const Case cases[] = {
      {"a link to a file", "elsewhere/target", 0666},
      {"a link to a read-only file", "elsewhere/target", 0444},
      {"a link to nothing", "elsewhere/missing", 0},
      {"a link to a folder", "elsewhere/folder", 0},
  };
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.description) + ", " + c.description);
      pc::AllowUnnamedFiles(way.unnamed);
      if (c.targetMode != 0) {
        ASSERT_TRUE(WriteFile("elsewhere/target", "precious"));
        ASSERT_EQ(chmod("elsewhere/target", c.targetMode), 0);
      }
      std::remove("TABLE.TOP");
      ASSERT_EQ(symlink(c.points, "TABLE.TOP"), 0);
      ScopedUmask mask(0);
      Replace("", "TABLE.TOP", "new bytes");
      EXPECT_TRUE(IsRegular("TABLE.TOP"));
      EXPECT_EQ(ReadFile("TABLE.TOP"), "new bytes");
      EXPECT_EQ(ModeOf("TABLE.TOP"), 0644u) << "the mode of a new file, not of what the link names";
      if (c.targetMode != 0) {
        EXPECT_EQ(ReadFile("elsewhere/target"), "precious");
        EXPECT_EQ(ModeOf("elsewhere/target"), c.targetMode);
        ASSERT_EQ(unlink("elsewhere/target"), 0);
      }
      EXPECT_FALSE(Exists("elsewhere/missing"));
      EXPECT_EQ(Entries("elsewhere/folder"), std::set<std::string>{});
    }
  }
}

// A bulletin keeps the mode the sysop gave it; a new one gets no write bit for others whatever
// the umask, and none for the group unless the file it replaces had one.
TEST_F(Unnamed, TheFileTakesTheModeOfTheFileItReplaces) {
  struct Case {
    mode_t mask;
    mode_t existing;  // the mode of the file there, 0 for none
    mode_t mode;
  };
  const Case cases[] = {
      {0000, 0, 0644}, {0022, 0, 0644}, {0027, 0, 0640}, {0077, 0, 0600}, {0000, 0600, 0600},
      {0000, 0640, 0640}, {0022, 0664, 0664}, {0077, 0666, 0666}, {0000, 0700, 0700},
  };
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.description) + ", umask " + std::to_string(c.mask) + ", mode there " +
                   std::to_string(c.existing));
      pc::AllowUnnamedFiles(way.unnamed);
      std::remove("TABLE.TOP");
      if (c.existing != 0) {
        ASSERT_TRUE(WriteFile("TABLE.TOP", "old"));
        ASSERT_EQ(chmod("TABLE.TOP", c.existing), 0);
      }
      ScopedUmask mask(c.mask);
      Replace("", "TABLE.TOP", "new");
      EXPECT_EQ(ReadFile("TABLE.TOP"), "new");
      EXPECT_EQ(ModeOf("TABLE.TOP"), c.mode);
    }
  }
}

TEST_F(Unnamed, EveryNewFileOfThePlatformLacksTheWriteBitsOfOthers) {
  ScopedUmask mask(0);
  uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate("MADE.TOP", 0, handle), kOk);
  EXPECT_EQ(pc::DosClose(handle), kOk);
  EXPECT_EQ(ModeOf("MADE.TOP"), 0644u);
  char path[32] = "";
  ASSERT_EQ(pc::DosCreateTemp(path, sizeof path, 0, handle), kOk);
  EXPECT_EQ(pc::DosClose(handle), kOk);
  EXPECT_EQ(ModeOf(path), 0644u);
}

// Root may give the file the owner of the file it replaces, so that a BBS that reads its
// bulletins as another user still may.
TEST_F(Unnamed, RootGivesTheFileTheOwnerOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  constexpr uid_t kNobody = 65534;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.description);
    pc::AllowUnnamedFiles(way.unnamed);
    ASSERT_TRUE(WriteFile("TABLE.TOP", "old"));
    ASSERT_EQ(chown("TABLE.TOP", kNobody, kNobody), 0);
    ASSERT_EQ(chmod("TABLE.TOP", 0600), 0);
    Replace("", "TABLE.TOP", "new");
    struct stat st;
    ASSERT_EQ(stat("TABLE.TOP", &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & kModeBits, 0600u);
  }
}

// As DosRename does: the lock this process holds on the name is on the new file once it has
// the name, without a moment in which another process could take it.
TEST_F(Unnamed, ALockHeldOnTheNameStaysHeld) {
  using pc::LockKind;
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
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.description) + (c.held == LockKind::kShared ? ", shared held" : ", exclusive held"));
      pc::AllowUnnamedFiles(way.unnamed);
      ASSERT_TRUE(WriteFile("table.top", "old table\r\n"));
      uint16_t lock = 0;
      ASSERT_EQ(pc::DosLockFile("TABLE.TOP", c.held, lock), kOk);
      Replace("", "TABLE.TOP", "new table\r\n");
      EXPECT_EQ(ReadFile("table.top"), "new table\r\n");
      {
        test::LockHolder other("TABLE.TOP", c.wanted);
        EXPECT_EQ(other.Held(), c.granted);
      }
      ASSERT_EQ(pc::DosUnlockFile(lock), kOk);
      test::LockHolder after("TABLE.TOP", LockKind::kExclusive);
      EXPECT_TRUE(after.Held()) << "the lock on the new file ends with its release";
    }
  }
}

// Another process opens the name over and over while this one replaces the file there a
// few hundred times: every open finds a file, and every file it finds is whole.
TEST_F(Unnamed, AReaderAlwaysOpensTheOldFileOrTheNewOne) {
  constexpr int kReplacements = 300;
  const std::string one(600, '1');
  const std::string two(600, '2');
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.description);
    pc::AllowUnnamedFiles(way.unnamed);
    ASSERT_TRUE(WriteFile("TABLE.TOP", one));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t reader = fork();
    if (reader == 0) {
      close(report[0]);
      int missing = 0, torn = 0, opens = 0;
      for (;; ++opens) {
        const std::string seen = ReadFile("TABLE.TOP");
        if (seen == "stop") break;
        if (seen.empty() && !Exists("TABLE.TOP")) ++missing;
        else if (seen != one && seen != two) ++torn;
      }
      const int counts[3] = {missing, torn, opens};
      _exit(write(report[1], counts, sizeof counts) == sizeof counts ? 0 : 1);
    }
    close(report[1]);
    for (int i = 0; i < kReplacements; ++i) Replace("", "TABLE.TOP", i % 2 == 0 ? two : one);
    Replace("", "TABLE.TOP", "stop");
    int counts[3] = {-1, -1, -1};
    EXPECT_EQ(read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    close(report[0]);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(counts[0], 0) << "opens that found no file";
    EXPECT_EQ(counts[1], 0) << "opens that found a file half written";
    EXPECT_GT(counts[2], 0);
  }
}

// The temporary name that a file system without files of no name needs lies in the folder
// while the file is written, where another program may put something else under it: a link
// to a file it wants overwritten, a file of its own, or nothing. The handle's file is still
// the one that takes the name, and nothing is written anywhere else.
TEST_F(Unnamed, WhatTookTheTemporaryNameMeanwhileIsNeverWrittenNorNamed) {
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  struct Case {
    const char* description;
    void (*take)(const std::string& name);
  };
  const Case cases[] = {
      {"a link to another file",
       [](const std::string& name) {
         ASSERT_EQ(symlink("elsewhere/target", "swap"), 0);
         ASSERT_EQ(rename("swap", name.c_str()), 0);
       }},
      {"another program's file",
       [](const std::string& name) {
         ASSERT_TRUE(WriteFile("swap", "theirs"));
         ASSERT_EQ(rename("swap", name.c_str()), 0);
       }},
      {"nothing", [](const std::string& name) { ASSERT_EQ(unlink(name.c_str()), 0); }},
  };
  pc::AllowUnnamedFiles(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ASSERT_TRUE(WriteFile("elsewhere/target", "precious"));
    ASSERT_TRUE(WriteFile("TABLE.TOP", "old table"));
    const std::set<std::string> before = Entries(".");
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosCreateUnnamed("", handle), kOk);
    const std::set<std::string> added = Added(before, Entries("."));
    ASSERT_EQ(added.size(), 1u);
    const std::string temp = *added.begin();
    Write(handle, "new ");
    c.take(temp);
    Write(handle, "table");
    ASSERT_EQ(pc::DosNameHandle(handle, "TABLE.TOP"), kOk);
    EXPECT_EQ(pc::DosClose(handle), kOk);
    EXPECT_TRUE(IsRegular("TABLE.TOP"));
    EXPECT_EQ(ReadFile("TABLE.TOP"), "new table");
    EXPECT_EQ(ReadFile("elsewhere/target"), "precious");
    const std::set<std::string> left = Added(before, Entries("."));
    EXPECT_EQ(left, std::string(c.description) == "nothing" ? std::set<std::string>{} : std::set<std::string>{temp})
        << "what took the name is another program's to remove";
    std::remove(temp.c_str());
  }
}

// A process killed in the middle of a replacement leaves its temporary file. The next file
// made in the folder removes such files whose maker is gone, and nothing else.
TEST_F(Unnamed, FilesLeftByMakersThatAreGoneAreRemoved) {
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_TRUE(WriteFile("elsewhere/target", "precious"));
  const pid_t gone = GonePid();
  std::string lower = TempName(gone, 0x2C);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    const char* description;
    std::string name;
    enum Kind { kFile, kReadOnly, kHeld, kLink, kFolder, kLinkFolder } kind;
    bool removed;
  };
  const Case cases[] = {
      {"a file of a maker that is gone", TempName(gone, 0x2A), Case::kFile, true},
      {"another of the same maker", TempName(gone, 0x2B), Case::kFile, true},
      {"a file of process 0", TempName(0, 0x01), Case::kFile, true},
      {"a file of this process", TempName(getpid(), 0xF0), Case::kFile, false},
      {"a file of a living process", TempName(getppid(), 0x01), Case::kFile, false},
      {"a file that a handle holds open", TempName(gone, 0x30), Case::kHeld, false},
      {"a read-only file", TempName(gone, 0x31), Case::kReadOnly, false},
      {"a link", TempName(gone, 0x32), Case::kLink, false},
      {"a folder others may enter", TempName(gone, 0x33), Case::kFolder, false},
      // Where a file of no name has its first link, with the old bulletin and a link in it.
      {"a link folder of a maker that is gone", TempName(gone, 0x34), Case::kLinkFolder, true},
      {"a link folder of a living process", TempName(getppid(), 0x02), Case::kLinkFolder, false},
      {"a name in lower case", lower, Case::kFile, false},
      {"a name of nine digits", TempName(gone, 0x2D) + "0", Case::kFile, false},
      {"a name with an extension", TempName(gone, 0x2E) + ".TMP", Case::kFile, false},
  };
  uint16_t held = 0;
  for (const Case& c : cases) {
    switch (c.kind) {
      case Case::kFile:
      case Case::kReadOnly:
      case Case::kHeld:
        ASSERT_TRUE(WriteFile(c.name, "left over"));
        break;
      case Case::kLink:
        ASSERT_EQ(symlink("elsewhere/target", c.name.c_str()), 0);
        break;
      case Case::kFolder:
        ASSERT_EQ(mkdir(c.name.c_str(), 0755), 0);
        break;
      case Case::kLinkFolder:
        ASSERT_EQ(mkdir(c.name.c_str(), 0700), 0);
        ASSERT_TRUE(WriteFile(c.name + "/" + TempName(gone, 0x40), "old bulletin"));
        ASSERT_EQ(symlink("../elsewhere/target", (c.name + "/" + TempName(gone, 0x41)).c_str()), 0);
        break;
    }
    if (c.kind == Case::kReadOnly) test::MakeReadOnly(c.name);
    if (c.kind == Case::kHeld) {
      ASSERT_EQ(pc::DosOpen(c.name.c_str(), pc::kAccessRead | pc::kShareDenyNone, held), kOk);
    }
  }
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.description);
    pc::AllowUnnamedFiles(way.unnamed);
    uint16_t handle = 0;
    ASSERT_EQ(pc::DosCreateUnnamed("", handle), kOk);
    EXPECT_EQ(pc::DosClose(handle), kOk);
    for (const Case& c : cases) EXPECT_EQ(Exists(c.name), !c.removed) << c.description << ": " << c.name;
    EXPECT_EQ(ReadFile("elsewhere/target"), "precious");
  }
  EXPECT_EQ(pc::DosClose(held), kOk);
}

}  // namespace
