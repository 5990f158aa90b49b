// Exit hooks and Halt: newest first, each hook once, a Halt from inside a hook goes on with
// the rest of the chain, and the exit code reaches the machine.

#include "platform/dos/halt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/pc/machine.h"
#include "tests/support/scripted_machine.h"

namespace {

// Each hook follows the protocol: it saved the hook before it when installed, and puts that
// one back when it has done its work.
std::string order;
int codeSeenByFirst = -1;
int codeSeenBySecond = -1;
pc::ExitHook beforeFirst = nullptr;
pc::ExitHook beforeSecond = nullptr;
pc::ExitHook beforeThird = nullptr;

void FirstHook() {
  order += '1';
  codeSeenByFirst = pc::ExitCode();
  pc::SetExitHook(beforeFirst);
}

void SecondHook() {
  order += '2';
  codeSeenBySecond = pc::ExitCode();
  pc::SetExitHook(beforeSecond);
}

void ThirdHook() {
  order += '3';
  pc::SetExitHook(beforeThird);
}

// Halts again after putting back the hook before it, as a hook that fails while releasing
// its resources would.
void HaltingHook() {
  order += 'H';
  pc::SetExitHook(beforeSecond);
  pc::Halt(9);
}

// Halts before it has put anything back, as a hook that fails half-way would.
int earlyHaltRuns = 0;
void EarlyHaltingHook() {
  order += 'E';
  if (++earlyHaltRuns > 1) return;  // a second run is the fault the test looks for
  pc::Halt(11);
}

void InstallFirst() {
  beforeFirst = pc::CurrentExitHook();
  pc::SetExitHook(FirstHook);
}
void InstallSecond(pc::ExitHook hook) {
  beforeSecond = pc::CurrentExitHook();
  pc::SetExitHook(hook);
}
void InstallThird() {
  beforeThird = pc::CurrentExitHook();
  pc::SetExitHook(ThirdHook);
}

class HaltChain : public ::testing::Test {
 protected:
  void SetUp() override {
    order.clear();
    codeSeenByFirst = -1;
    codeSeenBySecond = -1;
  }

  int HaltWith(int code) {
    try {
      pc::Halt(code);
    } catch (const test::Halted& halted) {
      return halted.code;
    }
    ADD_FAILURE() << "Halt returned";
    return -1;
  }

  test::ScriptedMachine machine;
};

TEST_F(HaltChain, HooksRunNewestFirstEachOnceAndTheCodeReachesTheMachine) {
  InstallFirst();
  InstallSecond(SecondHook);
  InstallThird();
  EXPECT_EQ(HaltWith(4), 4);
  EXPECT_EQ(order, "321");
  EXPECT_EQ(codeSeenByFirst, 4);
  EXPECT_EQ(codeSeenBySecond, 4);
  EXPECT_EQ(pc::ExitCode(), 4);
  EXPECT_EQ(pc::CurrentExitHook(), nullptr);
}

TEST_F(HaltChain, HaltWithoutHooksEndsWithTheCode) {
  const int codes[] = {0, 1, 5, 32, 100, 255};
  for (int code : codes) {
    pc::ResetExitChain();
    EXPECT_EQ(HaltWith(code), code);
  }
  EXPECT_TRUE(order.empty());
}

TEST_F(HaltChain, AHaltFromInsideAHookGoesOnWithTheChain) {
  InstallFirst();
  InstallSecond(HaltingHook);
  InstallThird();
  EXPECT_EQ(HaltWith(0), 9);
  EXPECT_EQ(order, "3H1");
  EXPECT_EQ(codeSeenByFirst, 9);
}

TEST_F(HaltChain, AHookThatHaltsBeforePuttingItsPredecessorBackRunsOnce) {
  earlyHaltRuns = 0;
  InstallSecond(EarlyHaltingHook);
  EXPECT_EQ(HaltWith(1), 11);
  EXPECT_EQ(earlyHaltRuns, 1);
}

TEST_F(HaltChain, ResetForgetsTheHooksAndTheCode) {
  InstallFirst();
  EXPECT_EQ(HaltWith(3), 3);
  InstallFirst();
  pc::ResetExitChain();
  EXPECT_EQ(pc::CurrentExitHook(), nullptr);
  EXPECT_EQ(pc::ExitCode(), 0);
  order.clear();
  EXPECT_EQ(HaltWith(2), 2);
  EXPECT_TRUE(order.empty());
}

void ReportingHook() {
  std::fputs("hook ran\n", stderr);
  pc::SetExitHook(beforeFirst);
}

TEST(HaltProcess, TheProcessEndsWithTheCodeAfterTheHooks) {
  EXPECT_EXIT(
      {
        pc::ResetExitChain();
        beforeFirst = pc::CurrentExitHook();
        pc::SetExitHook(ReportingHook);
        pc::Halt(42);
      },
      ::testing::ExitedWithCode(42), "hook ran");
}

}  // namespace
