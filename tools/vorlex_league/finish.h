// One finish of the league: a visit of at least 20 answers on one of its BBSes, as the door's
// journal, a score file and the league's table carry it; and the order the league ranks
// finishes in.
#pragma once

#include <string>
#include <string_view>

#include "game/league_file.h"

namespace league {

// A finish's fields as each file lays them out, one line, TAB between them, in this order.
constexpr int kFinishFields = 8;
constexpr size_t kNameMax = 25;

struct Finish {
  std::string id;    // YYYYMMDDHHMMSS-N: the moment and the home's running number
  FtnAddress bbs;    // where it was played
  std::string tag;   // that BBS's tag
  std::string name;  // the caller's name, as the door keeps it: at most 25 bytes, no control bytes
  int percent = 0;   // right * 100 / (right + wrong), rounded down
  int right = 0;
  int wrong = 0;
  std::string date;  // YYYY-MM-DD
};

// Two finishes are one when they come from the same BBS under the same id.
bool SameFinish(const Finish& a, const Finish& b);

// The league's order, a total one, so that every BBS computes the same ten best from the same
// finishes whatever order they came in: the higher percentage first; at equal percentages more
// right answers, then fewer wrong ones; then the earlier day; then by BBS address and id (the
// earlier finish of one BBS first), and by tag and name, so that no two finishes tie.
bool Better(const Finish& a, const Finish& b);

// The fields of a line (exactly kFinishFields, no more, no fewer), each bounded and in the one
// form the door and this program write: false, with why, for anything else.
bool ParseFinishLine(std::string_view line, Finish& finish, std::string& why);
std::string FinishLine(const Finish& finish);

// The decimal number that is the whole text, without sign or leading zero, at most max.
bool ParseCount(std::string_view text, long max, long& value);

}  // namespace league
