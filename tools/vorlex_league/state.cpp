#include "tools/vorlex_league/state.h"

#include <cstdio>

#include "tools/vorlex_league/score_file.h"

namespace league {
namespace {

constexpr std::string_view kSentHeading = "vorlex-league 1 sent";
constexpr char kTab = '\t';

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

bool Fail(std::string& why, size_t line, const char* text) {
  why = "line " + std::to_string(line) + ": " + text;
  return false;
}

bool Word(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

}  // namespace

Journal ReadJournal(std::string_view text) {
  Journal journal;
  const std::vector<std::string_view> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    ++journal.lines;
    journal.lastLine = line;
    const size_t tab = line.find(kTab);
    std::string why;
    JournalEntry entry;
    if (tab == std::string_view::npos || !ValidLeagueId(PString(line.substr(0, tab))) || tab > kLeagueIdMax) {
      journal.problems.push_back("line " + std::to_string(i + 1) + ": no league's id first");
      continue;
    }
    if (!ParseFinishLine(line.substr(tab + 1), entry.finish, why)) {
      journal.problems.push_back("line " + std::to_string(i + 1) + ": " + why);
      continue;
    }
    entry.league = line.substr(0, tab);
    journal.entries.push_back(std::move(entry));
  }
  return journal;
}

std::vector<Finish> FinishesAfter(const Journal& journal, const std::string& league, const FtnAddress& self,
                                  const std::string& last) {
  size_t from = 0;
  if (!last.empty()) {
    for (size_t i = journal.entries.size(); i-- > 0;) {
      if (journal.entries[i].finish.id == last && journal.entries[i].finish.bbs == self) {
        from = i + 1;
        break;
      }
    }
  }
  std::vector<Finish> finishes;
  for (size_t i = from; i < journal.entries.size(); ++i) {
    const JournalEntry& entry = journal.entries[i];
    if (entry.league == league && entry.finish.bbs == self) finishes.push_back(entry.finish);
  }
  return finishes;
}

std::string EncodeSentMark(const SentMark& mark) {
  std::string text = std::string(kSentHeading) + "\n";
  text += "league " + mark.league + "\n";
  text += "last " + (mark.last.empty() ? std::string("-") : mark.last) + "\n";
  text += "sequence " + std::to_string(mark.sequence) + "\n";
  text += "table-sequence " + std::to_string(mark.tableSequence) + "\n";
  for (const auto& [address, sum] : mark.tables) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", sum);
    text += "table " + address + " " + hex + "\n";
  }
  return text;
}

bool DecodeSentMark(std::string_view text, SentMark& mark, std::string& why) {
  mark = SentMark();
  const std::vector<std::string_view> lines = Lines(text);
  constexpr size_t kFixedLines = 5;
  if (lines.size() < kFixedLines || lines[0] != kSentHeading) return Fail(why, 1, "not a sent mark of this version");
  std::string_view value;
  if (!Word(lines[1], "league", value) || !ValidLeagueId(PString(value))) return Fail(why, 2, "league ID");
  mark.league = value;
  if (!Word(lines[2], "last", value)) return Fail(why, 3, "last ID");
  if (value != "-") mark.last = value;
  if (!Word(lines[3], "sequence", value) || !ParseCount(value, kSequenceMax, mark.sequence) || mark.sequence == 0)
    return Fail(why, 4, "sequence N");
  if (!Word(lines[4], "table-sequence", value) || !ParseCount(value, kSequenceMax, mark.tableSequence) ||
      mark.tableSequence == 0)
    return Fail(why, 5, "table-sequence N");
  for (size_t i = kFixedLines; i < lines.size(); ++i) {
    const size_t space = lines[i].rfind(' ');
    FtnAddress address;
    unsigned sum = 0;
    int used = 0;
    if (!Word(lines[i], "table", value) || space == std::string_view::npos || space <= 6 ||
        !ParseFtnAddress(PString(lines[i].substr(6, space - 6)), address) ||
        std::sscanf(std::string(lines[i].substr(space + 1)).c_str(), "%8x%n", &sum, &used) != 1 ||
        used != static_cast<int>(lines[i].size() - space - 1))
      return Fail(why, i + 1, "table ADDRESS CHECKSUM");
    mark.tables[std::string(FtnAddressText(address).View())] = sum;
  }
  return true;
}

}  // namespace league
