#pragma once
// The top-ten table and its two bulletins.

#include <cstdint>

#include "platform/dos/pstring.h"

constexpr int kEntries = 10;
// The answers a visit needs for its score to be placed in the table.
constexpr int kAnswersForTopTen = 20;

struct TopTenTable {
  PString lines[kEntries];
  uint8_t keys[kEntries] = {};
};

extern TopTenTable topTen;

// Reads the table from the plain bulletin (its first ten entry lines, whatever the line ends;
// other lines are left out) and shows it. update is false for the first showing
// and for a player who does not qualify (the note, the league's table where the home has one,
// and the ANSI question follow), true after a new entry was written (the ENTER prompt follows).
void ShowTopTen(bool update);
// Places the player's entry when it beats one of the table as the plain bulletin holds it
// now, and writes both bulletins; the door holds the plain bulletin's lock from that reading
// to the end of the writing, so that two nodes finishing at once both keep their entries. The
// lock is waited for as long as another node holds it; a caller who drops meanwhile keeps the
// entry, and the door ends after placing it, as a lost carrier ends it. Under the same lock the
// finish goes into the league's journal, entry or not, when the home takes part in a league
// (game/league.h).
void RecordTopTenEntry();
bool BeatsAnEntry(uint8_t percent);
// Sorts the table and writes both bulletins, each to a new file that takes the bulletin's
// name once it is whole and on the disk.
void WriteBulletins();
// Lets go of the plain bulletin's lock when the door holds it.
void ReleaseTopTenLock();
void WaitForKeys(const PString& keys);
PString DateText();
PString ZeroPad2(const PString& text);
