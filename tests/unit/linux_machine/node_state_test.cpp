// The node's state file: its lines, a reading of what writers made and of what they did not,
// and a write that is whole and follows no link.

#include "platform/host/node_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

pc::NodeState Sample() {
  pc::NodeState state;
  state.node = 4;
  state.pid = 31337;
  pc::SetField(state.caller, "LENA LAUNCH");
  pc::SetField(state.drop, "DOOR32.SYS");
  state.since = 1798880043;
  state.minutesLeft = 28;
  pc::SetField(state.line, "telnet");
  pc::SetField(state.address, "127.0.0.1:54321");
  pc::SetField(state.charset, "cp437");
  return state;
}

std::string Text(const pc::NodeState& state) {
  char text[pc::kNodeStateMax];
  const size_t length = pc::FormatNodeState(state, text, sizeof text);
  return std::string(text, length);
}

TEST(NodeState, OneKeyAndValueALineAndReadBackAsWritten) {
  const std::string text = Text(Sample());
  EXPECT_EQ(text,
            "node=4\npid=31337\ncaller=LENA LAUNCH\ndrop=DOOR32.SYS\nsince=1798880043\nleft=28\nline=telnet\n"
            "address=127.0.0.1:54321\ncharset=cp437\n");
  pc::NodeState read;
  ASSERT_TRUE(pc::ParseNodeState(text, read));
  EXPECT_EQ(Text(read), text);
}

TEST(NodeState, ANameStaysOnItsLine) {
  pc::NodeState state = Sample();
  pc::SetField(state.caller, "ANN\nnode=9\r\x1b[2J=");
  pc::NodeState read;
  ASSERT_TRUE(pc::ParseNodeState(Text(state), read));
  EXPECT_STREQ(read.caller, "ANN?node=9??[2J=");
  EXPECT_EQ(read.node, 4u);
}

TEST(NodeState, WhatAReaderTakes) {
  struct ReadCase {
    const char* what;
    std::string text;
    bool read;
    uint32_t node;
    int32_t left;
    const char* caller;
  };
  const ReadCase cases[] = {
      {"keys in another order, and unknown ones", "left=3\nzone=x\npid=9\ncaller=A=B\nnode=2", true, 2, 3, "A=B"},
      {"no pid", "node=2\ncaller=A\n", false, 2, 0, "A"},
      {"no node", "pid=2\n", false, 0, 0, ""},
      {"a node that is no number", "node=two\npid=2\n", false, 0, 0, ""},
      {"a pid of 0", "node=1\npid=0\n", false, 1, 0, ""},
      {"empty", "", false, 0, 0, ""},
      {"a left that is no number stays 0", "node=1\npid=5\nleft=soon\n", true, 1, 0, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    pc::NodeState read;
    EXPECT_EQ(pc::ParseNodeState(c.text, read), c.read);
    if (!c.read) continue;
    EXPECT_EQ(read.node, c.node);
    EXPECT_EQ(read.minutesLeft, c.left);
    EXPECT_STREQ(read.caller, c.caller);
  }
}

class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string folder_;
  int fd_ = -1;
};

TEST_F(StateFolder, AWriteReplacesTheFileWholeAndLeavesNothingBeside) {
  char why[256] = {};
  ASSERT_TRUE(pc::WriteNodeState(fd_, Sample(), why, sizeof why)) << why;
  pc::NodeState next = Sample();
  next.minutesLeft = 27;
  std::ofstream(folder_ + "/node.state.new") << "left over from a writer killed midway";
  ASSERT_TRUE(pc::WriteNodeState(fd_, next, why, sizeof why)) << why;
  EXPECT_EQ(Read("node.state"), Text(next));
  struct stat info {};
  EXPECT_NE(lstat((folder_ + "/node.state.new").c_str(), &info), 0);
  pc::NodeState read;
  ASSERT_TRUE(pc::ReadNodeState(fd_, read));
  EXPECT_EQ(read.minutesLeft, 27);
}

// A link planted in the file's place, or beside it where the new file is made, is replaced or
// refused; what it points to is never written.
TEST_F(StateFolder, NoLinkIsFollowed) {
  const std::string victim = folder_ + "/victim";
  std::ofstream(victim) << "the victim's text";
  char why[256] = {};
  ASSERT_EQ(symlink(victim.c_str(), (folder_ + "/node.state").c_str()), 0);
  pc::NodeState read;
  EXPECT_FALSE(pc::ReadNodeState(fd_, read)) << "a link is not read";
  ASSERT_TRUE(pc::WriteNodeState(fd_, Sample(), why, sizeof why)) << why;
  struct stat info {};
  ASSERT_EQ(lstat((folder_ + "/node.state").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link itself was replaced";
  ASSERT_EQ(symlink(victim.c_str(), (folder_ + "/node.state.new").c_str()), 0);
  ASSERT_TRUE(pc::WriteNodeState(fd_, Sample(), why, sizeof why)) << why;
  EXPECT_EQ(Read("victim"), "the victim's text");
  EXPECT_EQ(Read("node.state"), Text(Sample()));
}

TEST_F(StateFolder, AFolderThatTakesNoFileSaysWhy) {
  char why[256] = {};
  const int missing = open("/proc/self", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(pc::WriteNodeState(missing, Sample(), why, sizeof why));
  EXPECT_EQ(std::string(why).rfind("cannot write node.state.new: ", 0), 0u) << why;
  close(missing);
}

}  // namespace
