// The whole league file (game/league_file.h has its lines), as vorlex-league needs it: the
// league, this BBS, the hub, every member with its tag, and the outbound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/league_file.h"

namespace league {

struct Member {
  FtnAddress address;
  std::string tag;
};

struct LeagueConfig {
  std::string id;
  FtnAddress self;
  FtnAddress hub;
  std::vector<Member> members;
  std::string outbound;        // empty: none given
  uint16_t outboundZone = 0;

  bool SelfIsHub() const { return self == hub; }
  const Member* FindMember(const FtnAddress& address) const;
};

// Reads the file's text: false, with why naming the line, for a line that does not read, a
// setting given twice (league, self, hub, outbound, a member's address or tag), a missing
// league, self or hub line, a league without members, or a self that is neither the hub nor a
// member.
bool ParseLeagueConfig(std::string_view text, LeagueConfig& config, std::string& why);

// Text for messages.
std::string AddressText(const FtnAddress& address);

}  // namespace league
