// The mailer's outbound as BinkleyTerm laid it out and binkd keeps it: a node's files under
// the outbound folder of its zone, named by net and node in hexadecimal; a file to send is a
// line of the node's .flo, and a program that changes a node's files holds its .bsy meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "game/league_file.h"

namespace league {

// Where a node's outbound files lie: FOLDER/base.flo and FOLDER/base.bsy, FOLDER being
// zoneFolder, or zoneFolder/pointFolder for a point.
struct NodeFiles {
  std::string zoneFolder;
  std::string pointFolder;  // "" unless a point's
  std::string base;

  std::string Folder() const { return pointFolder.empty() ? zoneFolder : zoneFolder + "/" + pointFolder; }
};

// root is the outbound of zone defaultZone (binkd's "domain NAME ROOT ZONE"): a node of that
// zone has ROOT/NNNNnnnn, of another zone ROOT.ZZZ/NNNNnnnn (ZZZ the zone in three
// hexadecimal digits), a point ...NNNNnnnn.pnt/0000PPPP; lower-case hexadecimal digits.
NodeFiles NodeFilesFor(const std::string& root, uint16_t defaultZone, const FtnAddress& address);

// The .flo's text with a line that sends the file at path and removes it once sent ("^");
// false, text unchanged, when a line names that path already (with any of the prefixes a
// mailer puts before a name: # ^ - ~ ! @).
bool FloWithFile(std::string_view flo, const std::string& path, std::string& out);

}  // namespace league
