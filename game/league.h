#pragma once
// The door's part in an inter-BBS league: its finishes go into the home's journal (finishes),
// from which vorlex-league sends them to the league's hub, when the home has a league file
// (league.cfg, game/league_file.h). Both files lie beside the bulletins.

#include <cstdint>

#include "game/league_file.h"
#include "platform/dos/pstring.h"

// The journal keeps every finish of at least this many answers: a finish that the home's own
// table passes over can still be among the league's ten best.
constexpr int kAnswersForLeague = 20;

// A name in the journal keeps as many characters as an entry line of the top ten.
constexpr int kLeagueNameKeep = 25;

struct LeagueMembership {
  PString league;
  FtnAddress self;
  PString tag;
};

// What the league file in the DOS folder (empty, or ending in a separator or a drive's colon)
// says of this BBS. kAbsent: the home has no league file; kBroken: why says what is missing
// or wrong, naming the line.
enum class LeagueFileState : uint8_t { kAbsent, kMember, kBroken };
LeagueFileState ReadLeagueMembership(const char* folder, LeagueMembership& membership, PString& why);

struct FinishCounts {
  uint8_t percent = 0;
  int16_t right = 0;
  int16_t wrong = 0;
};

// Adds one line for the finish to the journal in the folder:
//   LEAGUE TAB ID TAB ADDRESS TAB TAG TAB NAME TAB PERCENT TAB RIGHT TAB WRONG TAB YYYY-MM-DD
// ended by CR LF. ID is the moment, YYYYMMDDHHMMSS, a "-" and the home's running number of
// finishes, one more than the journal's last line has. The journal is replaced whole, as the
// bulletins are: its lines and the new one go to a new file that takes the journal's name once
// it is whole and on the disk, so that a reader finds every line whole and a link in its place
// is replaced, never followed. The caller holds the table's exclusive lock. Returns a DOS error
// code, 0 when the line is in.
uint16_t AppendFinish(const char* folder, const LeagueMembership& membership, const PString& name,
                      const FinishCounts& counts);
