// Who is on: the kernel's table of locks read for the holders of node folders, and the home's
// nodes listed while real processes hold them, a node whose holder died left out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/node_state.h"
#include "tools/vorlex_door/who.h"

namespace {

TEST(Who, TheHoldersOfWholeFileLocksFromTheTableOfLocks) {
  const std::string table =
      "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10960883 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 4343 fe:00:10960883 0 EOF\n"
      "2: POSIX  ADVISORY  WRITE 77 fe:00:55 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 00:2f:123 0 EOF\n"
      "4: FLOCK  ADVISORY  READ  99 08:11:7 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 12 garbage 0 EOF\n"
      "cut short\n";
  const std::map<launcher::FileId, pid_t> holders = launcher::FlockHolders(table);
  ASSERT_EQ(holders.size(), 2u);
  EXPECT_EQ(holders.at(launcher::FileId{0xfe, 0x00, 10960883}), 4242) << "the holder, not the waiter";
  EXPECT_EQ(holders.at(launcher::FileId{0x08, 0x11, 7}), 99);
}

class WhoHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-who-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    ASSERT_EQ(mkdir((home_ + "/nodes").c_str(), 0755), 0);
  }
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    std::system(("rm -rf '" + home_ + "'").c_str());
  }

  // A node folder with a state file naming the pid given (0: the writer's own).
  void Publish(const std::string& folder, uint32_t node, const char* caller, pid_t pid) {
    const std::string path = home_ + "/nodes/" + folder;
    mkdir(path.c_str(), 0755);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    pc::NodeState state;
    state.node = node;
    state.pid = pid != 0 ? pid : getpid();
    pc::SetField(state.caller, caller);
    state.since = 1798880043;
    state.minutesLeft = 28;
    pc::SetField(state.line, "telnet");
    pc::SetField(state.address, "127.0.0.1:54321");
    char why[256];
    ASSERT_TRUE(pc::WriteNodeState(fd, state, why, sizeof why)) << why;
    close(fd);
  }

  // A process that locks the folder as the launcher does, writes its state when asked to, and
  // lives until killed (or ends at once, its lock with it). Returns once the lock is held.
  pid_t Holder(const std::string& folder, uint32_t node, const char* caller, bool publish, bool live) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      const std::string path = home_ + "/nodes/" + folder;
      mkdir(path.c_str(), 0755);
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
      if (publish) Publish(folder, node, caller, 0);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      if (!live) _exit(0);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    if (live) {
      children_.push_back(child);
    } else {
      waitpid(child, nullptr, 0);
    }
    return child;
  }

  std::string home_;
  std::vector<pid_t> children_;
};

TEST_F(WhoHome, TheNodesALivingProcessHoldsAndNoneElse) {
  const pid_t first = Holder("1", 1, "ANN MILLER", true, true);
  Holder("2", 2, "GONE AWAY", true, false);      // its holder died: its state stays behind
  Publish("3", 3, "NEVER LOCKED", getpid());      // a state, but nobody holds the folder
  const pid_t starting = Holder("4", 4, "", false, true);
  Publish("4", 4, "EARLIER VISIT", 1);           // an earlier visit's state, not the holder's
  const pid_t second = Holder("1-2", 1, "BO DOORSYS", true, true);

  std::vector<launcher::NodeInUse> nodes;
  std::string error;
  ASSERT_TRUE(launcher::NodesInUse(home_, nodes, error)) << error;

  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].folder, "1");
  EXPECT_EQ(nodes[0].holder, first);
  EXPECT_TRUE(nodes[0].published);
  EXPECT_STREQ(nodes[0].state.caller, "ANN MILLER");
  EXPECT_EQ(nodes[1].folder, "1-2");
  EXPECT_EQ(nodes[1].holder, second);
  EXPECT_EQ(nodes[2].folder, "4");
  EXPECT_EQ(nodes[2].holder, starting);
  EXPECT_FALSE(nodes[2].published) << "the state of another process is not this visit's";

  const std::string table = launcher::WhoTable(nodes, home_, 1798880043 + 60);
  const std::string pid = std::to_string(first);
  EXPECT_NE(table.find("node  caller      "), std::string::npos) << table;
  EXPECT_EQ(table.find("GONE AWAY"), std::string::npos) << table;
  EXPECT_EQ(table.find("EARLIER VISIT"), std::string::npos) << table;
  EXPECT_NE(table.find("(starting)"), std::string::npos) << table;
  EXPECT_NE(table.find("ANN MILLER  "), std::string::npos) << table;
  EXPECT_NE(table.find("28 min  telnet  127.0.0.1:54321  " + pid + "\n"), std::string::npos) << table;
}

// Other processes take and let go of locks all the time (every bulletin read, every node's
// state written); none of that hides a node in use.
TEST_F(WhoHome, LocksComingAndGoingElsewhereHideNoNode) {
  constexpr int kNodes = 80;
  for (int node = 1; node <= kNodes; ++node) Holder(std::to_string(node), node, "CALLER", true, true);
  for (int churner = 0; churner < 4; ++churner) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string path = home_ + "/churn" + std::to_string(churner);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      for (;;) {
        flock(fd, LOCK_EX);
        flock(fd, LOCK_UN);
      }
    }
    children_.push_back(child);
  }
  int short_readings = 0;
  for (int reading = 0; reading < 300; ++reading) {
    std::vector<launcher::NodeInUse> nodes;
    std::string error;
    ASSERT_TRUE(launcher::NodesInUse(home_, nodes, error)) << error;
    short_readings += nodes.size() != static_cast<size_t>(kNodes);
  }
  EXPECT_EQ(short_readings, 0) << "listings that left out a node in use";
}

TEST_F(WhoHome, AHomeWithoutNodesHasNoneInUse) {
  std::system(("rm -rf '" + home_ + "/nodes'").c_str());
  std::vector<launcher::NodeInUse> nodes;
  std::string error;
  ASSERT_TRUE(launcher::NodesInUse(home_, nodes, error)) << error;
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(launcher::WhoTable(nodes, "/srv/vorlex", 0), "No node of /srv/vorlex is in use.\n");
  EXPECT_FALSE(launcher::NodesInUse(home_ + "/missing", nodes, error));
  EXPECT_EQ(error.rfind(home_ + "/missing: cannot open the home: ", 0), 0u) << error;
}

}  // namespace
