#include "platform/host/idle_release.h"

#include <gtest/gtest.h>

namespace {

struct WaitCase {
  long microsecondsIntoSecond;
  int expected;
};

const WaitCase kWaitCases[] = {
    {0, pc::kMaxWaitMilliseconds},  // a whole second left, +1
    {1, pc::kMaxWaitMilliseconds},  // 999.999 ms left rounds up to 1000, +1
    {500000, 501},
    {899999, 102},  // 100.001 ms left rounds up to 101, +1
    {900000, 101},  // 100 ms left, +1
    {901000, 100},  // 99 ms left, +1
    {950000, 51},
    {999000, 2},
    {999001, 2},  // 0.999 ms left rounds up to 1
    {999999, 2},
    {-5, pc::kMaxWaitMilliseconds},
    {1000000, 2},
};

TEST(IdleWait, EndsJustPastTheNextWholeSecondAndNeverBeyondTheCap) {
  for (const WaitCase& c : kWaitCases) {
    SCOPED_TRACE(c.microsecondsIntoSecond);
    EXPECT_EQ(pc::IdleWaitMilliseconds(c.microsecondsIntoSecond), c.expected);
  }
}

// Over the whole second: a wait that ends before the second turns is a full one, and no wait
// ends more than 2 ms after it turns (1 ms, plus the rounding to whole milliseconds).
TEST(IdleWait, EndsBeforeTheTurnOnlyWhenCappedAndNeverLongAfterIt) {
  constexpr long kSecond = 1000000;
  for (long into = 0; into < kSecond; into += 997) {
    int wait = pc::IdleWaitMilliseconds(into);
    long end = into + wait * 1000L;
    if (end < kSecond) {
      EXPECT_EQ(wait, pc::kMaxWaitMilliseconds) << into;
    }
    EXPECT_LE(end, kSecond + 2000) << into;
    EXPECT_GE(wait, 1) << into;
  }
}

TEST(IdleRun, BlocksOnlyAfterARunOfEmptyPollsAndAgainAfterActivity) {
  pc::IdleRun run;
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i < pc::kEmptyPollsBeforeWait; ++i) ASSERT_FALSE(run.EmptyPoll()) << i;
    EXPECT_TRUE(run.EmptyPoll());
    // A wait that found nothing leaves the run long: the next empty poll blocks at once.
    EXPECT_TRUE(run.EmptyPoll());
    run.Activity();
    EXPECT_FALSE(run.EmptyPoll());
    run.Activity();
  }
}

// After a block that ran out, the door has not seen the new second: its polls do not block
// again until it reads the clock (the next one blocks then), or for a run's length of them
// when it never reads the clock. A pause of the door's own starts a new run.
TEST(IdleRun, AfterABlockThatRanOutTheNextBlockWaitsForTheClockToBeRead) {
  struct Case {
    const char* name;
    int pollsBeforeTheClock;  // -1: the clock is never read
    int pollsThatDoNotBlock;
  };
  const Case cases[] = {
      {"ClockReadAtOnce", 0, 0},
      {"ClockAfterOnePoll", 1, 1},  // a key poll, then the carrier
      {"ClockAfterThreePolls", 3, 3},
      {"ClockNeverRead", -1, pc::kEmptyPollsBeforeWait - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::IdleRun run;
    for (int i = 1; i < pc::kEmptyPollsBeforeWait; ++i) run.EmptyPoll();
    ASSERT_TRUE(run.EmptyPoll());
    run.TimedOut();
    int free = 0;
    for (int i = 0; i < 2 * pc::kEmptyPollsBeforeWait; ++i) {
      if (i == c.pollsBeforeTheClock) run.ClockRead();
      if (run.EmptyPoll()) break;
      ++free;
    }
    EXPECT_EQ(free, c.pollsThatDoNotBlock);
    run.ClockRead();
    EXPECT_TRUE(run.EmptyPoll()) << "a clock read with no block before it changes nothing";
  }
}

TEST(IdleRun, APauseOrActivityStartsANewRun) {
  for (bool pause : {true, false}) {
    SCOPED_TRACE(pause ? "pause" : "activity");
    pc::IdleRun run;
    for (int i = 0; i < pc::kEmptyPollsBeforeWait; ++i) run.EmptyPoll();
    run.TimedOut();
    if (pause)
      run.Paused();
    else
      run.Activity();
    run.ClockRead();
    for (int i = 1; i < pc::kEmptyPollsBeforeWait; ++i) ASSERT_FALSE(run.EmptyPoll()) << i;
    EXPECT_TRUE(run.EmptyPoll());
  }
}

}  // namespace
