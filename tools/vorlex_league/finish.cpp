#include "tools/vorlex_league/finish.h"

#include <tuple>

#include "game/league.h"

namespace league {
namespace {

constexpr char kTab = '\t';
constexpr long kCountMax = 32767;
constexpr long kPercentMax = 100;
constexpr size_t kStampDigits = 14;
constexpr size_t kNumberDigitsMax = 6;
constexpr size_t kAddressTextMax = 32;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr int kMonths = 12;
constexpr int kDaysInMonth = 31;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return !text.empty();
}

int TwoDigits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

bool ValidId(std::string_view id) {
  const size_t dash = id.find('-');
  if (dash != kStampDigits || !AllDigits(id.substr(0, dash))) return false;
  const std::string_view number = id.substr(dash + 1);
  return AllDigits(number) && number.size() <= kNumberDigitsMax && number[0] != '0';
}

bool ValidDate(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  if (!AllDigits(date.substr(0, 4)) || !AllDigits(date.substr(5, 2)) || !AllDigits(date.substr(8, 2))) return false;
  const int month = TwoDigits(date, 5);
  const int day = TwoDigits(date, 8);
  return month >= 1 && month <= kMonths && day >= 1 && day <= kDaysInMonth;
}

bool ValidName(std::string_view name) {
  if (name.size() > kNameMax) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) return false;
  }
  return true;
}

auto Key(const Finish& f) {
  return std::make_tuple(-f.percent, -f.right, f.wrong, std::string_view(f.date), f.bbs.zone, f.bbs.net, f.bbs.node,
                         f.bbs.point, std::string_view(f.id), std::string_view(f.tag), std::string_view(f.name));
}

}  // namespace

bool SameFinish(const Finish& a, const Finish& b) { return a.bbs == b.bbs && a.id == b.id; }

bool Better(const Finish& a, const Finish& b) { return Key(a) < Key(b); }

bool ParseCount(std::string_view text, long max, long& value) {
  if (!AllDigits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 10) return false;
  value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= max;
}

bool ParseFinishLine(std::string_view line, Finish& finish, std::string& why) {
  std::string_view fields[kFinishFields];
  size_t at = 0;
  for (int i = 0; i < kFinishFields; ++i) {
    const size_t end = line.find(kTab, at);
    const bool last = i == kFinishFields - 1;
    if ((end == std::string_view::npos) != last) {
      why = "a finish has " + std::to_string(kFinishFields) + " fields";
      return false;
    }
    fields[i] = line.substr(at, last ? std::string_view::npos : end - at);
    at = end + 1;
  }
  finish = Finish();
  if (!ValidId(fields[0])) {
    why = "a finish's id is YYYYMMDDHHMMSS-N";
    return false;
  }
  finish.id = fields[0];
  FtnAddress address;
  if (fields[1].size() > kAddressTextMax || !ParseFtnAddress(PString(fields[1]), address) ||
      FtnAddressText(address).View() != fields[1]) {
    why = "a finish's BBS is an address ZONE:NET/NODE[.POINT]";
    return false;
  }
  finish.bbs = address;
  if (fields[2].size() > static_cast<size_t>(kLeagueTagMax) || !ValidLeagueTag(PString(fields[2]))) {
    why = "a tag is 1 to 8 of A-Z and 0-9";
    return false;
  }
  finish.tag = fields[2];
  if (!ValidName(fields[3])) {
    why = "a name is at most 25 bytes, none of them a control character";
    return false;
  }
  finish.name = fields[3];
  long percent = 0;
  long right = 0;
  long wrong = 0;
  if (!ParseCount(fields[4], kPercentMax, percent) || !ParseCount(fields[5], kCountMax, right) ||
      !ParseCount(fields[6], kCountMax, wrong)) {
    why = "a percentage is 0 to 100, a count of answers 0 to 32767";
    return false;
  }
  if (right + wrong < kAnswersForLeague || right * kPercentMax / (right + wrong) != percent) {
    why = "a finish has at least 20 answers and the percentage its answers give";
    return false;
  }
  finish.percent = static_cast<int>(percent);
  finish.right = static_cast<int>(right);
  finish.wrong = static_cast<int>(wrong);
  if (!ValidDate(fields[7])) {
    why = "a finish's day is YYYY-MM-DD";
    return false;
  }
  finish.date = fields[7];
  return true;
}

std::string FinishLine(const Finish& f) {
  std::string line = f.id;
  for (const std::string& field :
       {std::string(FtnAddressText(f.bbs).View()), f.tag, f.name, std::to_string(f.percent), std::to_string(f.right),
        std::to_string(f.wrong), f.date}) {
    line += kTab;
    line += field;
  }
  return line;
}

}  // namespace league
