#pragma once
// What the machine's clock reads: the time of day and the date, as DOS gives them.

#include <cstdint>

namespace pc {

struct TimeOfDay {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t dayOfWeek = 0;  // 0 is Sunday
};

}  // namespace pc
