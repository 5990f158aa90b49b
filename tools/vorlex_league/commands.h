// vorlex-league's commands: check the league file, export the home's new finishes (a member)
// or the league's table (the hub) to the mailer's outbound, import what the mailer received.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "game/league_file.h"

namespace league {

// The home's files of the league, beside the door's bulletins.
constexpr const char* kLeagueFile = "league.cfg";
constexpr const char* kJournalFile = "finishes";
constexpr const char* kSentFile = "league.sent";
constexpr const char* kTableFile = "league.table";
constexpr const char* kOutFolder = "league.out";
constexpr const char* kPlainBulletin = "LEAGUE.BBS";
constexpr const char* kColourBulletin = "LEAGUE.CLR";
// The lock every writer of the home's shared files takes: the door's top-ten bulletin's.
constexpr const char* kLockedBulletin = "SFVORLEX.BBS";
// Where import puts a file it refuses, beside the file.
constexpr const char* kRefusedFolder = "bad";

struct Options {
  enum class Ask { kHelp, kVersion, kCheck, kExport, kImport };
  Ask ask = Ask::kHelp;
  std::string home = ".";
  std::optional<FtnAddress> peer;
  std::vector<std::string> files;
};

// vorlex-league [--home DIR] check | export | import [--peer ADDRESS] FILE...; --help,
// --version. False with a message for a command line it cannot use.
bool ParseLeagueCommandLine(const std::vector<std::string>& args, Options& options, std::string& error);

// The name of a file the league sends: "vl-", the sender as ZONE-NET-NODE-POINT, "-", its
// number, ".vls" for scores or ".vlt" for a table. Its folder under league.out is the
// receiver's ZONE-NET-NODE-POINT.
std::string OutgoingName(const FtnAddress& sender, long sequence, bool table);
std::string AddressSlug(const FtnAddress& address);

// Runs the command; the exit code: 0, or 1 when something was refused or failed (each told in
// one line on standard error and in the home's log).
int RunLeague(const std::vector<std::string>& args);

}  // namespace league
