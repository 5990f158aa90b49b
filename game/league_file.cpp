#include "game/league_file.h"

namespace {

constexpr char kComment = '#';
constexpr int kMostWords = 4;
constexpr uint32_t kFieldMax = 0xFFFF;
constexpr int kFieldDigits = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || IsDigit(c); }

// The decimal number at from, up to the first byte that is no digit; false for no digit, a
// leading zero before another digit, or a number past max.
bool Number(const PString& text, int& at, uint32_t max, uint32_t& value) {
  const int start = at;
  value = 0;
  while (IsDigit(text[at])) {
    if (at - start >= kFieldDigits) return false;
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    ++at;
  }
  if (at == start || (text[start] == '0' && at - start > 1)) return false;
  return value <= max;
}

// Splits the line, up to its comment, into words; false for more than kMostWords.
bool SplitWords(const PString& line, PString (&words)[kMostWords], int& count) {
  count = 0;
  int i = 0;
  for (;;) {
    while (IsBlank(line[i])) ++i;
    if (i >= line.Length() || line[i] == kComment) return true;
    if (count == kMostWords) return false;
    const int start = i;
    while (i < line.Length() && !IsBlank(line[i]) && line[i] != kComment) ++i;
    words[count++] = line.Sub(start, i - start);
  }
}

bool Zone(const PString& text, uint16_t& zone) {
  int at = 0;
  uint32_t value = 0;
  if (!Number(text, at, kFtnZoneMax, value) || at != text.Length() || value == 0) return false;
  zone = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ParseFtnAddress(const PString& text, FtnAddress& address, bool domainAllowed) {
  int at = 0;
  uint32_t zone = 0;
  uint32_t net = 0;
  uint32_t node = 0;
  uint32_t point = 0;
  if (!Number(text, at, kFtnZoneMax, zone) || zone == 0 || text[at++] != ':') return false;
  if (!Number(text, at, kFieldMax, net) || text[at++] != '/') return false;
  if (!Number(text, at, kFieldMax, node)) return false;
  if (text[at] == '.') {
    ++at;
    if (!Number(text, at, kFieldMax, point)) return false;
  }
  if (at < text.Length()) {
    if (!domainAllowed || text[at] != '@' || at + 1 == text.Length()) return false;
    for (int i = at + 1; i < text.Length(); ++i)
      if (text.Byte(i) <= ' ' || text.Byte(i) >= 0x7F) return false;
  }
  address = {static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
             static_cast<uint16_t>(point)};
  return true;
}

PString FtnAddressText(const FtnAddress& address) {
  PString text = PString::FromInt(address.zone) + ":" + PString::FromInt(address.net) + "/" +
                 PString::FromInt(address.node);
  if (address.point != 0) text = text + "." + PString::FromInt(address.point);
  return text;
}

bool ValidLeagueId(const PString& id) {
  if (id.Empty() || id.Length() > kLeagueIdMax) return false;
  for (int i = 0; i < id.Length(); ++i)
    if (!IsUpperOrDigit(id[i]) && id[i] != '-') return false;
  return true;
}

bool ValidLeagueTag(const PString& tag) {
  if (tag.Empty() || tag.Length() > kLeagueTagMax) return false;
  for (int i = 0; i < tag.Length(); ++i)
    if (!IsUpperOrDigit(tag[i])) return false;
  return true;
}

bool ParseLeagueLine(const PString& line, LeagueLine& parsed, const char*& why) {
  parsed = LeagueLine();
  why = nullptr;
  PString words[kMostWords];
  int count = 0;
  if (!SplitWords(line, words, count)) {
    why = "more words than any setting has";
    return false;
  }
  if (count == 0) return true;
  const PString& key = words[0];
  auto wordsWanted = [&](int wanted, const char* usage) {
    if (count == wanted) return true;
    why = usage;
    return false;
  };
  if (key == "league") {
    if (!wordsWanted(2, "expected: league ID")) return false;
    if (!ValidLeagueId(words[1])) {
      why = "the league's id is 1 to 16 of A-Z, 0-9 and -";
      return false;
    }
    parsed.key = LeagueKey::kLeague;
    parsed.word = words[1];
    return true;
  }
  if (key == "self" || key == "hub") {
    if (!wordsWanted(2, key == "self" ? "expected: self ADDRESS" : "expected: hub ADDRESS")) return false;
    if (!ParseFtnAddress(words[1], parsed.address)) {
      why = "an address is ZONE:NET/NODE or ZONE:NET/NODE.POINT (zone 1-4095, the others 0-65535)";
      return false;
    }
    parsed.key = key == "self" ? LeagueKey::kSelf : LeagueKey::kHub;
    return true;
  }
  if (key == "member") {
    if (!wordsWanted(3, "expected: member ADDRESS TAG")) return false;
    if (!ParseFtnAddress(words[1], parsed.address)) {
      why = "an address is ZONE:NET/NODE or ZONE:NET/NODE.POINT (zone 1-4095, the others 0-65535)";
      return false;
    }
    if (!ValidLeagueTag(words[2])) {
      why = "a tag is 1 to 8 of A-Z and 0-9";
      return false;
    }
    parsed.key = LeagueKey::kMember;
    parsed.word = words[2];
    return true;
  }
  if (key == "outbound") {
    if (!wordsWanted(3, "expected: outbound PATH ZONE")) return false;
    if (words[1][0] != '/') {
      why = "the outbound is a full path, from /";
      return false;
    }
    if (!Zone(words[2], parsed.zone)) {
      why = "the outbound's zone is 1 to 4095";
      return false;
    }
    parsed.key = LeagueKey::kOutbound;
    parsed.word = words[1];
    return true;
  }
  if (key == "password" || key == "node") {
    why = "session passwords and nodes belong in the mailer's configuration, not in the league file";
    return false;
  }
  why = "unknown setting (league, self, hub, member, outbound)";
  return false;
}
