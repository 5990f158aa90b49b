#include "tools/vorlex_league/league_config.h"

namespace league {
namespace {

bool Fail(std::string& why, int number, const std::string& text) {
  why = "line " + std::to_string(number) + ": " + text;
  return false;
}

}  // namespace

std::string AddressText(const FtnAddress& address) { return std::string(FtnAddressText(address).View()); }

const Member* LeagueConfig::FindMember(const FtnAddress& address) const {
  for (const Member& member : members)
    if (member.address == address) return &member;
  return nullptr;
}

bool ParseLeagueConfig(std::string_view text, LeagueConfig& config, std::string& why) {
  config = LeagueConfig();
  bool haveLeague = false;
  bool haveSelf = false;
  bool haveHub = false;
  int number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++number;
    if (line.size() > static_cast<size_t>(PString::kMax)) return Fail(why, number, "longer than 255 characters");
    LeagueLine parsed;
    const char* lineWhy = nullptr;
    if (!ParseLeagueLine(PString(line), parsed, lineWhy)) return Fail(why, number, lineWhy);
    switch (parsed.key) {
      case LeagueKey::kNone:
        break;
      case LeagueKey::kLeague:
        if (haveLeague) return Fail(why, number, "a second league line");
        haveLeague = true;
        config.id = parsed.word.View();
        break;
      case LeagueKey::kSelf:
        if (haveSelf) return Fail(why, number, "a second self line");
        haveSelf = true;
        config.self = parsed.address;
        break;
      case LeagueKey::kHub:
        if (haveHub) return Fail(why, number, "a second hub line");
        haveHub = true;
        config.hub = parsed.address;
        break;
      case LeagueKey::kMember:
        for (const Member& member : config.members) {
          if (member.address == parsed.address)
            return Fail(why, number, AddressText(parsed.address) + " is a member already");
          if (member.tag == parsed.word.View())
            return Fail(why, number, "the tag " + member.tag + " is " + AddressText(member.address) + "'s already");
        }
        config.members.push_back({parsed.address, std::string(parsed.word.View())});
        break;
      case LeagueKey::kOutbound:
        if (!config.outbound.empty()) return Fail(why, number, "a second outbound line");
        config.outbound = parsed.word.View();
        while (config.outbound.size() > 1 && config.outbound.back() == '/') config.outbound.pop_back();
        config.outboundZone = parsed.zone;
        break;
    }
  }
  if (!haveLeague) why = "no league line (league ID)";
  else if (!haveSelf) why = "no self line (self ADDRESS: this BBS's address)";
  else if (!haveHub) why = "no hub line (hub ADDRESS)";
  else if (config.members.empty()) why = "no member lines (member ADDRESS TAG)";
  else if (!config.SelfIsHub() && config.FindMember(config.self) == nullptr)
    why = "self " + AddressText(config.self) + " is neither the hub nor a member";
  else
    return true;
  return false;
}

}  // namespace league
