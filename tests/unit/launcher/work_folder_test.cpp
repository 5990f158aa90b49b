// The node's work folder the launcher prepares under the home: a folder of its own per visit,
// with the home's files linked in and the door's SFDOORS.DAT, made without ever following a
// link it did not make, planted beforehand or swapped in while it works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vorlex_door/launch.h"

namespace {

constexpr uid_t kOtherUser = 65534;

class WorkFolder : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-launcher-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    victim_ = root_ + "/victim";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(victim_.c_str(), 0755), 0);
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool IsLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }
  void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
  void Link(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }
  // A folder of another program's: the files a link could make the launcher remove or write.
  void FillVictim() {
    Write(victim_ + "/sfvorlex.dat", "the victim's questions");
    Write(victim_ + "/sfmain.dat", "the victim's drop file");
    Write(victim_ + "/SfDoors.Dat", "the victim's other drop file");
    Write(victim_ + "/precious", "the victim's own file");
  }
  void ExpectVictimUntouched() {
    EXPECT_EQ(Read(victim_ + "/sfvorlex.dat"), "the victim's questions");
    EXPECT_EQ(Read(victim_ + "/sfmain.dat"), "the victim's drop file");
    EXPECT_EQ(Read(victim_ + "/SfDoors.Dat"), "the victim's other drop file");
    EXPECT_EQ(Read(victim_ + "/precious"), "the victim's own file");
    struct stat info {};
    for (const char* name : {"SFVORLEX.DAT", "SFDOORS.DAT", "SFDOORS.DAT.new", "1"}) {
      EXPECT_NE(lstat((victim_ + "/" + name).c_str(), &info), 0) << "the launcher made " << name << " in the victim";
    }
  }
  std::optional<launcher::WorkFolder> Prepare(int node, const std::string& drop, std::string& error) {
    std::optional<launcher::WorkFolder> folder = launcher::PrepareWorkFolder(home_, node, drop, error);
    if (folder) held_.push_back(folder->fd);
    return folder;
  }

  std::string root_, home_, victim_;
  std::vector<int> held_;
};

TEST_F(WorkFolder, EachVisitGetsAFolderOfItsOwnWithTheHomesFiles) {
  Write(home_ + "/sfvorlex.dat", "questions");
  std::string error;
  std::optional<launcher::WorkFolder> first = Prepare(4, "drop one", error);
  ASSERT_TRUE(first.has_value()) << error;
  EXPECT_EQ(first->path, home_ + "/nodes/4");
  EXPECT_EQ(Read(first->path + "/SFDOORS.DAT"), "drop one");
  EXPECT_EQ(Read(first->path + "/SFVORLEX.DAT"), "questions");
  EXPECT_EQ(fcntl(first->fd, F_GETFD) & FD_CLOEXEC, 0) << "the door must inherit the lock";

  // The first visit still holds node 4's folder: a second visit with the same node number
  // (a BBS that writes none) gets one beside it.
  std::optional<launcher::WorkFolder> second = Prepare(4, "drop two", error);
  ASSERT_TRUE(second.has_value()) << error;
  EXPECT_EQ(second->path, home_ + "/nodes/4-2");
  EXPECT_EQ(Read(first->path + "/SFDOORS.DAT"), "drop one");
  EXPECT_EQ(Read(second->path + "/SFDOORS.DAT"), "drop two");
}

TEST_F(WorkFolder, WhatAnEarlierVisitLeftDoesNotReachTheDoor) {
  std::string node = home_ + "/nodes/9";
  ASSERT_EQ(std::system(("mkdir -p '" + node + "'").c_str()), 0);
  Write(node + "/sfmain.dat", "an old drop file of another name");
  Write(node + "/sfdoors.dat", "an old visit");
  Write(node + "/SFDOORS.DAT.new", "a write an earlier launcher did not finish");
  Link("/nonexistent/SFVORLEX.LMT", node + "/SFVORLEX.LMT");
  Write(home_ + "/SFVORLEX.DAT", "questions");
  std::string error;
  ASSERT_TRUE(Prepare(9, "this visit", error).has_value()) << error;
  EXPECT_EQ(Read(node + "/SFDOORS.DAT"), "this visit");
  struct stat info {};
  EXPECT_NE(lstat((node + "/sfmain.dat").c_str(), &info), 0);
  EXPECT_NE(lstat((node + "/sfdoors.dat").c_str(), &info), 0);
  EXPECT_NE(lstat((node + "/SFDOORS.DAT.new").c_str(), &info), 0);
  EXPECT_NE(lstat((node + "/SFVORLEX.LMT").c_str(), &info), 0) << "a time-limit file the home no longer has";
}

// Links someone planted where the launcher works. Inside the node's folder, a link is removed
// as the entry it is and the launcher's own file is made in its place; the folder itself, or
// nodes/, as a link is refused with one line. Either way nothing the link points to changes.
TEST_F(WorkFolder, ALinkPlantedOnTheWayIsNeverFollowed) {
  struct LinkCase {
    const char* what;
    std::function<void(WorkFolder&)> plant;
    std::string refusal;  // empty: the visit goes ahead
  };
  const std::vector<LinkCase> cases = {
      {"SFDOORS.DAT.new a link to a file",
       [](WorkFolder& t) {
         t.MakeFolder(t.home_ + "/nodes");
         t.MakeFolder(t.home_ + "/nodes/1");
         t.Link(t.victim_ + "/precious", t.home_ + "/nodes/1/SFDOORS.DAT.new");
       },
       ""},
      {"SFDOORS.DAT.new a link to nowhere, which O_CREAT would make",
       [](WorkFolder& t) {
         t.MakeFolder(t.home_ + "/nodes");
         t.MakeFolder(t.home_ + "/nodes/1");
         t.Link(t.victim_ + "/made-through-a-link", t.home_ + "/nodes/1/SFDOORS.DAT.new");
       },
       ""},
      {"SFDOORS.DAT, SFMAIN.DAT and SFVORLEX.DAT links to files",
       [](WorkFolder& t) {
         t.MakeFolder(t.home_ + "/nodes");
         t.MakeFolder(t.home_ + "/nodes/1");
         t.Link(t.victim_ + "/SfDoors.Dat", t.home_ + "/nodes/1/SFDOORS.DAT");
         t.Link(t.victim_ + "/sfmain.dat", t.home_ + "/nodes/1/sfmain.dat");
         t.Link(t.victim_ + "/sfvorlex.dat", t.home_ + "/nodes/1/SFVORLEX.DAT");
       },
       ""},
      {"the node's folder a link to another folder",
       [](WorkFolder& t) {
         t.MakeFolder(t.home_ + "/nodes");
         t.Link(t.victim_, t.home_ + "/nodes/1");
       },
       "/nodes/1: a link, not a folder of its own: refused"},
      {"the node's folder a link to a file",
       [](WorkFolder& t) {
         t.MakeFolder(t.home_ + "/nodes");
         t.Link(t.victim_ + "/precious", t.home_ + "/nodes/1");
       },
       "/nodes/1: a link, not a folder of its own: refused"},
      {"the node's folder a link to nowhere",
       [](WorkFolder& t) {
         t.MakeFolder(t.home_ + "/nodes");
         t.Link(t.victim_ + "/1", t.home_ + "/nodes/1");
       },
       "/nodes/1: a link, not a folder of its own: refused"},
      {"nodes a link to another folder",
       [](WorkFolder& t) { t.Link(t.victim_, t.home_ + "/nodes"); },
       "/nodes: a link, not a folder of its own: refused"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + home_ + "/nodes' '" + victim_ + "'/*").c_str());
    FillVictim();
    Write(home_ + "/SFVORLEX.DAT", "questions");
    c.plant(*this);
    std::string error;
    std::optional<launcher::WorkFolder> folder = Prepare(1, "this visit", error);
    if (c.refusal.empty()) {
      ASSERT_TRUE(folder.has_value()) << error;
      EXPECT_EQ(Read(folder->path + "/SFDOORS.DAT"), "this visit");
      EXPECT_FALSE(IsLink(folder->path + "/SFDOORS.DAT"));
      EXPECT_EQ(Read(folder->path + "/SFVORLEX.DAT"), "questions");
    } else {
      EXPECT_FALSE(folder.has_value());
      EXPECT_EQ(error, home_ + c.refusal);
    }
    ExpectVictimUntouched();
    struct stat info {};
    EXPECT_NE(lstat((victim_ + "/made-through-a-link").c_str(), &info), 0);
  }
}

// A folder on the way that another user owns: whoever could write into it could plant links.
TEST_F(WorkFolder, AFolderOfAnotherUsersIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  Write(home_ + "/SFVORLEX.DAT", "questions");
  for (const char* folder : {"/nodes", "/nodes/1"}) {
    SCOPED_TRACE(folder);
    std::system(("rm -rf '" + home_ + "/nodes'").c_str());
    ASSERT_EQ(std::system(("mkdir -p '" + home_ + "/nodes/1'").c_str()), 0);
    ASSERT_EQ(chown((home_ + folder).c_str(), kOtherUser, kOtherUser), 0);
    std::string error;
    EXPECT_FALSE(Prepare(1, "this visit", error).has_value());
    EXPECT_EQ(error, home_ + folder + ": owned by uid 65534, not by this user (uid 0): refused");
    struct stat info {};
    EXPECT_NE(lstat((home_ + "/nodes/1/SFDOORS.DAT").c_str(), &info), 0);
  }
}

// Another process watches the node's folder and, the moment the launcher opens it, moves it
// away and puts a link to a folder of its choice in its place. A folder of many entries keeps
// the launcher busy in it for milliseconds after that moment. The launcher goes on in the
// folder it opened, or refuses; the other folder is never touched.
TEST_F(WorkFolder, AFolderSwappedForALinkWhileTheLauncherWorksIsNeverFollowed) {
  constexpr int kEntries = 20000;
  constexpr unsigned kChildSeconds = 20;
  const std::string nodes = home_ + "/nodes";
  const std::string node = nodes + "/1";
  MakeFolder(nodes);
  MakeFolder(node);
  for (int i = 0; i < kEntries; ++i) {
    int fd = open((node + "/entry" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  Write(home_ + "/SFVORLEX.DAT", "questions");
  FillVictim();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    alarm(kChildSeconds);
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, nodes.c_str(), IN_OPEN) < 0) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(2);
    alignas(inotify_event) char events[4096];
    for (;;) {
      ssize_t got = read(watch, events, sizeof events);
      if (got <= 0) _exit(3);
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "1") {
          if (rename(node.c_str(), (node + ".moved").c_str()) != 0) _exit(4);
          if (symlink(victim_.c_str(), node.c_str()) != 0) _exit(5);
          _exit(0);
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the swapping process did not start";
  close(ready[0]);

  std::string error;
  std::optional<launcher::WorkFolder> folder = Prepare(1, "this visit", error);
  int status = 0;
  ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the folder was not swapped: " << status;
  ASSERT_TRUE(IsLink(node));

  ExpectVictimUntouched();
  if (folder) {
    // The folder it opened, under the name it was moved to.
    struct stat held {}, moved {};
    ASSERT_EQ(fstat(folder->fd, &held), 0);
    ASSERT_EQ(stat((node + ".moved").c_str(), &moved), 0);
    EXPECT_EQ(held.st_ino, moved.st_ino);
    EXPECT_EQ(Read(node + ".moved/SFDOORS.DAT"), "this visit");
  } else {
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
  }
}

}  // namespace
