#include "tools/vorlex_league/table.h"

#include <algorithm>

#include "tools/vorlex_league/score_file.h"

namespace league {
namespace {

constexpr const char* kDefaultEntry = "  0% .................YOUR NAME COULD BE HERE";
constexpr const char* kReviewLine = "          - League Top Ten Review -";
constexpr size_t kPercentWidth = 3;
constexpr size_t kNameField = 30;
constexpr char kEscape = 27;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// YYYY-MM-DD as the door's MM-DD-YY.
std::string EntryDate(const std::string& date) { return date.substr(5, 2) + "-" + date.substr(8, 2) + "-" + date.substr(2, 2); }

std::string EntryLine(const Finish& finish) {
  std::string percent = std::to_string(finish.percent);
  percent.insert(0, kPercentWidth - percent.size(), ' ');
  const std::string name = LeagueName(finish);
  return percent + "% " + std::string(kNameField - name.size(), '.') + name + ".." + EntryDate(finish.date);
}

}  // namespace

bool LeagueTable::Merge(const Finish& finish) {
  const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Finish& f) { return SameFinish(f, finish); });
  if (same != entries_.end()) {
    if (!Better(finish, *same)) return false;
    entries_.erase(same);
  } else if (entries_.size() == kTableEntries && !Better(finish, entries_.back())) {
    return false;
  }
  entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), finish, Better), finish);
  if (entries_.size() > kTableEntries) entries_.pop_back();
  return true;
}

std::string LeagueName(const Finish& finish) {
  if (finish.name.find('@') != std::string::npos) return Upper(finish.name.substr(0, kNameMax));
  return Upper(finish.name.substr(0, kNameMax - 1 - finish.tag.size())) + "@" + finish.tag;
}

std::vector<std::string> BulletinLines(const std::string& leagueId, const LeagueTable& table) {
  std::vector<std::string> lines = {">>>>>>> VORLEX LEAGUE " + leagueId + " <<<<<<", kReviewLine};
  for (const Finish& finish : table.Entries()) lines.push_back(EntryLine(finish));
  while (lines.size() < 2 + kTableEntries) lines.push_back(kDefaultEntry);
  return lines;
}

std::string PlainBulletin(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string ColourBulletin(const std::vector<std::string>& lines, uint32_t (*draw)()) {
  std::string text;
  for (const std::string& line : lines) {
    text += std::string(1, kEscape) + "[" + std::to_string(draw()) + ";40;1m" + line;
    text += std::string(1, kEscape) + "[0;40m\r\n";
  }
  return text;
}

}  // namespace league
