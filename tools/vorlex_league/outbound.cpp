#include "tools/vorlex_league/outbound.h"

#include <cstdio>

namespace league {
namespace {

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

constexpr std::string_view kFloPrefixes = "#^-~!@";

}  // namespace

NodeFiles NodeFilesFor(const std::string& root, uint16_t defaultZone, const FtnAddress& address) {
  NodeFiles files;
  files.zoneFolder = address.zone == defaultZone ? root : root + "." + Hex(address.zone, 3);
  files.base = Hex(address.net, 4) + Hex(address.node, 4);
  if (address.point != 0) {
    files.pointFolder = files.base + ".pnt";
    files.base = "0000" + Hex(address.point, 4);
  }
  return files;
}

bool FloWithFile(std::string_view flo, const std::string& path, std::string& out) {
  size_t at = 0;
  while (at < flo.size()) {
    size_t end = flo.find('\n', at);
    if (end == std::string_view::npos) end = flo.size();
    std::string_view line = flo.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && kFloPrefixes.find(line[0]) != std::string_view::npos) line.remove_prefix(1);
    if (line == path) {
      out = flo;
      return false;
    }
    at = end + 1;
  }
  out = flo;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "^" + path + "\n";
  return true;
}

}  // namespace league
