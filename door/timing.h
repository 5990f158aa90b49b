#pragma once
// The session clock, the caller's time limit and the time-limit file.

#include <cstdint>

int32_t SecondsSinceMidnight();
int32_t ElapsedSeconds(int32_t since);
bool ElapsedAtLeast(int32_t since, int16_t limit);
void WaitSeconds(double seconds);
// Whole minutes since the visit started, and those left of the caller's allowance.
int16_t MinutesPlayed();
int16_t MinutesLeft();
void LoadTimeLimits();
