// What a home keeps for the league beside the door's journal: the journal read back, and the
// sent mark, which remembers what export has handed to the mailer already.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vorlex_league/finish.h"

namespace league {

// The door's journal (game/league.h): one finish a line, its league's id first.
struct JournalEntry {
  std::string league;
  Finish finish;
};

struct Journal {
  std::vector<JournalEntry> entries;
  std::vector<std::string> problems;  // "line N: why" for each line that does not read
  std::string lastLine;               // the last line with text, as it stands
  size_t lines = 0;                   // lines with text
};

Journal ReadJournal(std::string_view text);

// The finishes of the league played here that come after the one with the id last, in the
// journal's order; all of them when last is empty or no longer in the journal (a journal the
// sysop edited: what the hub has already, it takes once).
std::vector<Finish> FinishesAfter(const Journal& journal, const std::string& league, const FtnAddress& self,
                                  const std::string& last);

struct SentMark {
  std::string league;
  std::string last;             // the id of the last finish handed to the mailer; "" for none
  long sequence = 1;            // the number of the next score file
  long tableSequence = 1;       // the hub's: the number of the next table file
  std::map<std::string, uint32_t> tables;  // the hub's: a member's address, the checksum of the table queued for it
};

std::string EncodeSentMark(const SentMark& mark);
bool DecodeSentMark(std::string_view text, SentMark& mark, std::string& why);

}  // namespace league
