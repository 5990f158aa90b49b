#pragma once
// The top-ten table and its two bulletins.

#include <cstdint>

#include "platform/dos/pstring.h"

constexpr int kEntries = 10;

struct TopTenTable {
  PString lines[kEntries];
  uint8_t keys[kEntries] = {};
};

extern TopTenTable topTen;

void ShowTopTen(bool update);
void RecordTopTenEntry();
bool BeatsAnEntry(uint8_t percent);
void WriteBulletins();
void WaitForKeys(const PString& keys);
PString DateText();
PString ZeroPad2(const PString& text);
