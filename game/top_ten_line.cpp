#include "game/top_ten_line.h"

#include <cstdint>

namespace game {

namespace {

constexpr int kMonths = 12;
constexpr int kDaysInMonth = 31;
constexpr uint8_t kControlLimit = 32;
constexpr uint8_t kDelete = 127;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two digits at from as a number, -1 when they are not two digits.
int TwoDigits(const PString& line, int from) {
  if (!IsDigit(line[from]) || !IsDigit(line[from + 1])) return -1;
  return (line[from] - '0') * 10 + (line[from + 1] - '0');
}

}  // namespace

int LinePercent(const PString& line) {
  int percent = 0;
  int digits = 0;
  for (int i = 0; i < kPercentWidth; ++i) {
    const char c = line[i];
    if (c == ' ' && digits == 0) continue;
    if (!IsDigit(c) || (digits > 0 && percent == 0)) return -1;
    percent = percent * 10 + (c - '0');
    ++digits;
  }
  return digits > 0 && percent <= kMaxPercent ? percent : -1;
}

bool IsEntryLine(const PString& line) {
  if (line == kDefaultEntry) return true;
  if (line.Length() != kEntryLength || LinePercent(line) < 0) return false;
  if (line[kPercentWidth] != '%' || line[kPercentWidth + 1] != ' ') return false;
  for (int i = kNameStart; i < kNameStart + kNameField; ++i) {
    const uint8_t byte = line.Byte(i);
    if (byte < kControlLimit || byte == kDelete) return false;
    if (i < kNameStart + kNameField - kNameKeep && byte != '.') return false;
  }
  if (line[kDateStart - 2] != '.' || line[kDateStart - 1] != '.') return false;
  const int month = TwoDigits(line, kDateStart);
  const int day = TwoDigits(line, kDateStart + 3);
  return month >= 1 && month <= kMonths && line[kDateStart + 2] == '-' && day >= 1 && day <= kDaysInMonth &&
         line[kDateStart + 5] == '-' && TwoDigits(line, kDateStart + 6) >= 0;
}

}  // namespace game
