// The league's table: the ten best finishes of all its BBSes, in the league's order, each
// finish once; and the two bulletins a member's BBS shows it in, laid out as the door's top ten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vorlex_league/finish.h"

namespace league {

class LeagueTable {
 public:
  // Takes the finish in when it is among the ten best; a finish the table holds already (the
  // same BBS and id) stays once, as the better of the two. Merging the same finishes in any
  // order, any number of times, gives the same table. True when the table changed.
  bool Merge(const Finish& finish);
  const std::vector<Finish>& Entries() const { return entries_; }

 private:
  std::vector<Finish> entries_;  // best first, at most kTableEntries
};

// The plain bulletin's twelve lines: the league's title, the review line, ten entry lines as
// the door lays out an entry (the percentage, "% ", the name right-aligned in 30 columns of
// dots, "..", MM-DD-YY), the name as ALIAS@TAG in capitals, slots past the table's end with
// the door's default line.
std::vector<std::string> BulletinLines(const std::string& leagueId, const LeagueTable& table);
// The lines with CR LF ends; and the colour bulletin's form of them, each line in a colour
// drawn from draw (31 to 37), as the door writes its own.
std::string PlainBulletin(const std::vector<std::string>& lines);
std::string ColourBulletin(const std::vector<std::string>& lines, uint32_t (*draw)());

// The name as the league shows it: the caller's name, cut so that "@TAG" fits in the 25
// characters of the name field, "@" and the tag; a name that carries an "@" of its own (a
// door server's caller from another BBS) stays as it is, cut to 25.
std::string LeagueName(const Finish& finish);

}  // namespace league
