#include "door/timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/dropfile.h"
#include "game/question_round.h"
#include "sharedfile/sharedfile.h"
#include "tests/unit/door/node_folder.h"

namespace {

using doortest::NodeTest;

class ClockTest : public NodeTest {};

TEST_F(ClockTest, SecondsSinceMidnightDropsTheHundredths) {
  struct Case {
    int hour, minute, second, hundredths;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {13, 45, 7, 99, 13 * 3600 + 45 * 60 + 7}, {23, 59, 59, 99, 86399}, {12, 0, 0, 50, 43200},
  };
  for (const Case& c : cases) {
    machine.SetTime(c.hour, c.minute, c.second, c.hundredths);
    EXPECT_EQ(SecondsSinceMidnight(), c.expected) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(ClockTest, ElapsedTimeCountsAcrossMidnight) {
  struct Case {
    int32_t since;
    int hour, minute, second;
    int32_t elapsed;
  };
  const Case cases[] = {
      {86399, 0, 0, 4, 5},
      {43200, 12, 0, 0, 0},
      {43200, 12, 1, 30, 90},
      {0, 23, 59, 59, 86399},
      {86370, 0, 1, 30, 120},
  };
  for (const Case& c : cases) {
    machine.SetTime(c.hour, c.minute, c.second);
    EXPECT_EQ(ElapsedSeconds(c.since), c.elapsed) << "since " << c.since;
    if (c.elapsed < INT16_MAX) {
      EXPECT_TRUE(ElapsedAtLeast(c.since, static_cast<int16_t>(c.elapsed))) << "since " << c.since;
      EXPECT_FALSE(ElapsedAtLeast(c.since, static_cast<int16_t>(c.elapsed + 1))) << "since " << c.since;
    }
  }
}

TEST_F(ClockTest, WaitSecondsEndsWhenTheSecondsCountHasMovedFarEnough) {
  struct Case {
    int hour, minute, second, hundredths;
    double seconds;
    int32_t endsAt;
  };
  const Case cases[] = {
      {10, 0, 0, 50, 0.3, 10 * 3600 + 1},
      {10, 0, 0, 0, 0.3, 10 * 3600 + 1},
      {10, 0, 0, 50, 2.0, 10 * 3600 + 2},
      {10, 0, 0, 50, 0.8, 10 * 3600 + 1},
      {23, 59, 59, 50, 2.0, 0},
      {23, 59, 58, 10, 5.0, 0},
  };
  machine.idleStepMs = 100;
  for (const Case& c : cases) {
    machine.SetTime(c.hour, c.minute, c.second, c.hundredths);
    WaitSeconds(c.seconds);
    EXPECT_EQ(machine.SecondsNow(), c.endsAt) << c.seconds << " s from " << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(machine.Time().hundredths, 0) << "returned later than the first reading that moved";
  }
}

TEST_F(ClockTest, WaitOfNothingReturnsAtOnce) {
  machine.idleStepMs = 100;
  WaitSeconds(0);
  EXPECT_EQ(machine.idleCalls, 0);
}

TEST_F(ClockTest, MinutesLeftCountsFromTheStart) {
  struct Case {
    int startHour, startMinute, startSecond;
    int hour, minute, second;
    int16_t allowed;
    int16_t left;
  };
  const Case cases[] = {
      {12, 0, 0, 12, 0, 59, 3, 3},
      {12, 0, 0, 12, 1, 0, 3, 2},
      {12, 0, 0, 12, 1, 59, 10, 9},
      {23, 59, 30, 0, 1, 30, 10, 8},
      {23, 59, 30, 0, 1, 29, 10, 9},
      {12, 0, 0, 12, 0, 0, -5, -5},
      {12, 0, 0, 15, 0, 0, 10, -170},
  };
  for (const Case& c : cases) {
    machine.SetTime(c.startHour, c.startMinute, c.startSecond);
    DoorSession.startSeconds = SecondsSinceMidnight();
    DoorSession.minutesAllowed = c.allowed;
    machine.SetTime(c.hour, c.minute, c.second);
    EXPECT_EQ(MinutesLeft(), c.left) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(ClockTest, PlayingTimeLineUsesTheSingularForOneMinuteOnly) {
  struct Case {
    int32_t elapsed;
    int16_t allowed;
    const char* line;
  };
  const Case cases[] = {
      {59, 10, "You have been playing 0 minutes with 10 remaining."},
      {90, 10, "You have been playing 1 minute with 9 remaining."},
      {120, 10, "You have been playing 2 minutes with 8 remaining."},
      {60, 2, "You have been playing 1 minute with 1 remaining."},
      {0, -5, "You have been playing 0 minutes with -5 remaining."},
  };
  for (const Case& c : cases) {
    pc::ResetScreen();
    machine.SetTime(12, 0, 0);
    DoorSession.startSeconds = SecondsSinceMidnight();
    DoorSession.minutesAllowed = c.allowed;
    machine.AdvanceSeconds(c.elapsed);
    ShowPlayingTime();
    EXPECT_EQ(ScreenRows()[0], c.line);
    EXPECT_EQ(pc::CursorScreenRow(), 2) << "the line ends with a line end";
  }
}

TEST_F(ClockTest, PlayingTimeIsCountedAcrossMidnight) {
  machine.SetTime(23, 59, 30);
  DoorSession.startSeconds = SecondsSinceMidnight();
  DoorSession.minutesAllowed = 10;
  machine.SetTime(0, 1, 30);
  ShowPlayingTime();
  EXPECT_EQ(ScreenRows()[0], "You have been playing 2 minutes with 8 remaining.");
}

class TimeLimitTest : public NodeTest {
 protected:
  // Minutes allowed after the time-limit file for a level-10 caller whose drop file gave 25.
  int16_t MinutesAfter(const std::string* lmt) {
    ResetDoorSession();
    std::filesystem::remove("SFVORLEX.LMT");
    if (lmt != nullptr) WriteFile("SFVORLEX.LMT", *lmt);
    DoorSession.securityLevel = 10;
    DoorSession.minutesAllowed = 25;
    AssignShared(DoorSession.timeLimitFile, "SFVORLEX.LMT");
    LoadTimeLimits();
    EXPECT_EQ(DoorSession.timeLimitFile.mode, pc::TextMode::kClosed);
    EXPECT_EQ(pc::IOResult(), 0);
    return DoorSession.minutesAllowed;
  }
};

TEST_F(TimeLimitTest, TheFirstValidLineForTheLevelSetsTheMinutes) {
  struct Case {
    std::string file;
    int16_t minutes;
  };
  const Case cases[] = {
      {"10,30\r\n", 30},
      {"   10,30   \r\n", 30},
      {"10, 30\r\n", 30},
      {"10,   30\r\n", 30},
      {"10 ,30\r\n", 25},
      {"20,40\r\n10,30\r\n", 30},
      {"10,30\r\n20,40\r\n", 30},
      {"10,30\r\n10,40\r\n", 30},
      {"10,abc\r\n10,45\r\n", 45},
      {"10,\r\n10,45\r\n", 45},
      {"10,0\r\n", 0},
      {"10,-5\r\n", -5},
      {"10,30", 30},
      {"10\r\n", 25},
      {",30\r\n", 25},
      {"10,30x\r\n", 25},
      {"10,30,40\r\n", 25},
      {"10,\t30\r\n", 25},
      {"$A,30\r\n", 30},
      {"+10,30\r\n", 30},
      {"65546,30\r\n", 30},
      {"10,70000\r\n", static_cast<int16_t>(70000 - 65536)},
      {"\r\n\r\n10,30\r\n", 30},
      {"# levels\r\n10,30\r\n", 30},
      {"", 25},
      {"10,30\x1a" "10,40\r\n", 30},
      {"20,30\x1a" "10,40\r\n", 25},
  };
  for (const Case& c : cases) EXPECT_EQ(MinutesAfter(&c.file), c.minutes) << '"' << c.file << '"';
}

TEST_F(TimeLimitTest, AMissingFileChangesNothing) { EXPECT_EQ(MinutesAfter(nullptr), 25); }

TEST_F(TimeLimitTest, MinutesSettleFromTheDropFileThenTheLimitFile) {
  struct Case {
    const char* dropFile;  // nullptr: none
    const char* lmt;       // nullptr: none
    int16_t minutes;
  };
  const Case cases[] = {
      {nullptr, nullptr, 20},
      {nullptr, "10,45\r\n", 45},
      {nullptr, "20,45\r\n", 20},
      {"30", nullptr, 30},
      {"30", "10,45\r\n", 45},
      {"30", "11,45\r\n", 30},
      {"-3", nullptr, -3},
  };
  for (const Case& c : cases) {
    ResetDoorSession();
    std::filesystem::remove("SFDOORS.DAT");
    std::filesystem::remove("SFVORLEX.LMT");
    if (c.dropFile != nullptr) {
      std::string text;
      for (int line = 1; line <= 20; ++line) text += std::string(line == 11 ? "10" : line == 14 ? c.dropFile : "0") + "\r\n";
      WriteFile("SFDOORS.DAT", text);
    }
    if (c.lmt != nullptr) WriteFile("SFVORLEX.LMT", c.lmt);
    DoorSession.localMode = true;
    AssignShared(DoorSession.dropFile, "SFDOORS.DAT");
    AssignShared(DoorSession.timeLimitFile, "SFVORLEX.LMT");
    ReadDropFile();
    LoadTimeLimits();
    EXPECT_EQ(DoorSession.minutesAllowed, c.minutes)
        << (c.dropFile ? c.dropFile : "no drop file") << " / " << (c.lmt ? c.lmt : "no limit file");
  }
}

}  // namespace
