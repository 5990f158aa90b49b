// A caller's door as the server starts it: the launcher's node folder with its lock, the drop
// file, the socket as the door's line and nothing of it left in the server, and the hang-up.
#include "tools/vorlex_serve/door_start.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/files.h"
#include "tools/vorlex_door/launch.h"
#include "tools/vorlex_serve/home.h"

namespace serve {
namespace {

// A door that tells what it was given, answers on its line, and reads it to the end.
constexpr const char* kDoorScript = R"(#!/usr/bin/python3
import os, stat, sys
def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
fds = [str(fd) for fd in range(256) if is_open(fd)]
home = os.environ["VORLEX_DRIVE_C"]
line = "socket" if stat.S_ISSOCK(os.fstat(3).st_mode) else "not a socket"
with open(home + "/report", "w") as report:
    for name in ("VORLEX_COM1", "VORLEX_NODE", "VORLEX_DRIVE_C", "VORLEX_LOG", "VORLEX_SCREEN"):
        report.write(name + "=" + os.environ.get(name, "") + "\n")
    report.write(os.getcwd() + "\n" + " ".join(sys.argv[1:]) + "\n" + " ".join(fds) + "\n" + line + "\n")
os.write(3, b"ready\n")
keys = b""
while True:
    got = os.read(3, 100)
    if not got:
        break
    keys += got
open(home + "/input", "wb").write(keys)
)";

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

class DoorStart : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-serve-door-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    door_ = home_ + "/door.sh";
    ASSERT_TRUE(test::WriteFile(door_, kDoorScript));
    ASSERT_EQ(chmod(door_.c_str(), 0755), 0);
    ASSERT_TRUE(test::WriteFile(home_ + "/SFVORLEX.DAT", "questions"));
  }
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }

  DoorPlan Plan() const {
    DoorPlan plan;
    plan.node = 1;
    plan.name = "Jos\x82 Q";
    plan.minutes = 45;
    plan.line = "fd:3,telnet,charset=utf8";
    plan.home = home_;
    plan.log = home_ + "/vorlex.log";
    plan.doorArgs = {"/D15"};
    return plan;
  }

  std::string home_;
  std::string door_;
};

TEST_F(DoorStart, HandsTheSocketToTheDoorInItsNodeFolder) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int before = OpenDescriptors();
  std::string error;
  std::optional<StartedDoor> door = StartDoor(Plan(), pair[1], door_, error);
  ASSERT_TRUE(door) << error;
  EXPECT_EQ(OpenDescriptors(), before) << "the server keeps no copy of the socket or the folder";
  close(pair[1]);
  EXPECT_EQ(door->folder, home_ + "/nodes/1");

  char ready[6] = {};
  ASSERT_EQ(read(pair[0], ready, 6), 6);
  EXPECT_EQ(std::string(ready, 6), "ready\n");
  // The folder is the door's while it runs: another visit of node 1 gets the next folder.
  std::optional<launcher::WorkFolder> other = launcher::PrepareWorkFolder(home_, 1, "x", error);
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(other->path, home_ + "/nodes/1-2");
  close(other->fd);

  ASSERT_EQ(write(pair[0], "keys", 4), 4);
  close(pair[0]);
  int status = 0;
  ASSERT_EQ(waitpid(door->pid, &status, 0), door->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::ReadFile(home_ + "/input"), "keys");
  EXPECT_EQ(test::ReadFile(home_ + "/report"),
            "VORLEX_COM1=fd:3,telnet,charset=utf8\nVORLEX_NODE=1\nVORLEX_DRIVE_C=" + home_ + "\nVORLEX_LOG=" + home_ +
                "/vorlex.log\nVORLEX_SCREEN=none\n" + home_ + "/nodes/1\n/P C:\\SFVORLEX /D15\n0 1 2 3 4\nsocket\n")
      << "the door's environment, folder, parameters and descriptors: its line and its folder's lock alone";
  const std::string drop = test::ReadFile(home_ + "/nodes/1/SFDOORS.DAT");
  EXPECT_EQ(drop.substr(0, drop.find("\r\n", 3) + 2), "0\r\nJos\x82 Q\r\n") << "the CP437 name as it is";
  EXPECT_NE(drop.find("\r\n45\r\n"), std::string::npos) << "the minutes";
}

TEST_F(DoorStart, HangingUpEndsTheDoorsLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string error;
  std::optional<StartedDoor> door = StartDoor(Plan(), pair[1], door_, error);
  ASSERT_TRUE(door) << error;
  close(pair[1]);
  char ready[6] = {};
  ASSERT_EQ(read(pair[0], ready, 6), 6);
  // The caller is still there: only the hang-up can end the door's read.
  ASSERT_TRUE(HangUpDoor(door->pid));
  int status = 0;
  ASSERT_EQ(waitpid(door->pid, &status, 0), door->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char end = 0;
  EXPECT_EQ(read(pair[0], &end, 1), 0) << "the caller sees the connection end";
  close(pair[0]);
}

TEST_F(DoorStart, ADoorThatCannotStartIsReported) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string error;
  EXPECT_FALSE(StartDoor(Plan(), pair[1], home_ + "/missing", error));
  EXPECT_NE(error.find("cannot start the door " + home_ + "/missing: No such file or directory"), std::string::npos)
      << error;
  close(pair[0]);
  close(pair[1]);
}

TEST(Home, GetsTheBundledQuestionsOnlyWhenItHasNone) {
  char pattern[] = "/tmp/vorlex-serve-home-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string bundled = root + "/bundled.dat";
  ASSERT_TRUE(test::WriteFile(bundled, "bundled questions"));
  ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/own").c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(root + "/own/sfvorlex.dat", "the sysop's"));
  ASSERT_EQ(mkdir((root + "/planted").c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(root + "/victim", "the victim's"));
  ASSERT_EQ(symlink((root + "/victim").c_str(), (root + "/planted/SFVORLEX.DAT.new").c_str()), 0);

  std::string error;
  bool copied = false;
  ASSERT_TRUE(ProvideQuestions(root + "/empty", bundled, copied, error)) << error;
  EXPECT_TRUE(copied);
  EXPECT_EQ(test::ReadFile(root + "/empty/SFVORLEX.DAT"), "bundled questions");
  ASSERT_TRUE(ProvideQuestions(root + "/own", bundled, copied, error)) << error;
  EXPECT_FALSE(copied);
  EXPECT_EQ(test::ReadFile(root + "/own/sfvorlex.dat"), "the sysop's");
  struct stat info {};
  EXPECT_NE(stat((root + "/own/SFVORLEX.DAT").c_str(), &info), 0) << "no second question file";
  ASSERT_TRUE(ProvideQuestions(root + "/planted", bundled, copied, error)) << error;
  EXPECT_EQ(test::ReadFile(root + "/victim"), "the victim's") << "a planted link is not written through";
  EXPECT_EQ(test::ReadFile(root + "/planted/SFVORLEX.DAT"), "bundled questions");
  EXPECT_FALSE(ProvideQuestions(root + "/empty-too-" , "", copied, error));
  ASSERT_EQ(mkdir((root + "/none").c_str(), 0755), 0);
  EXPECT_FALSE(ProvideQuestions(root + "/none", "", copied, error));
  EXPECT_NE(error.find("no bundled SFVORLEX.DAT"), std::string::npos) << error;
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace serve
