#pragma once
// The league file of a home, league.cfg: which inter-BBS league the home's finishes belong to.
// The door reads it for the league, its own address and its tag; vorlex-league reads all of
// it through the same line reader. One setting a line, words separated by blanks or tabs,
// "#" starts a comment:
//
//   league ID               the league's id: 1 to 16 of A-Z, 0-9 and "-"
//   self ADDRESS            this BBS's FTN address
//   hub ADDRESS             the address of the BBS that keeps the league's table
//   member ADDRESS TAG      a BBS of the league and its tag: 1 to 8 of A-Z and 0-9
//   outbound PATH ZONE      the mailer's outbound folder and the zone it is for
//
// An address is ZONE:NET/NODE or ZONE:NET/NODE.POINT, zone 1 to 4095 (a zone's outbound
// folder takes three hexadecimal digits), the others 0 to 65535.

#include <cstdint>

#include "platform/dos/pstring.h"

struct FtnAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

inline bool operator==(const FtnAddress& a, const FtnAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

constexpr int kLeagueIdMax = 16;
constexpr int kLeagueTagMax = 8;
constexpr uint16_t kFtnZoneMax = 0xFFF;

// The whole text as an address; a trailing "@domain" (a mailer's 5D form) is taken when
// domainAllowed is set and left out of the address.
bool ParseFtnAddress(const PString& text, FtnAddress& address, bool domainAllowed = false);
// The address as ParseFtnAddress reads it: ".POINT" only for a point other than 0.
PString FtnAddressText(const FtnAddress& address);

bool ValidLeagueId(const PString& id);
bool ValidLeagueTag(const PString& tag);

enum class LeagueKey : uint8_t { kNone, kLeague, kSelf, kHub, kMember, kOutbound };

struct LeagueLine {
  LeagueKey key = LeagueKey::kNone;  // kNone: a blank line or a comment
  PString word;                      // the league's id, a member's tag, the outbound's path
  FtnAddress address;                // self, hub, member
  uint16_t zone = 0;                 // the outbound's zone
};

// Reads one line of the league file. False, with why (a text of static storage), for a line
// that is not one of the settings above.
bool ParseLeagueLine(const PString& line, LeagueLine& parsed, const char*& why);
