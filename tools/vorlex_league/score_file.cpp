#include "tools/vorlex_league/score_file.h"

#include <zlib.h>

#include <cstdio>

namespace league {
namespace {

constexpr std::string_view kMagic = "vorlex-league ";
constexpr std::string_view kChecksumKey = "checksum ";
constexpr int kChecksumDigits = 8;
constexpr long kVersionMax = 9999;
constexpr size_t kLineMax = 255;

const char* KindWord(FileKind kind) { return kind == FileKind::kScores ? "scores" : "table"; }

// The lines of the bytes, each without its LF; false when the bytes do not end in one.
bool SplitLines(std::string_view bytes, std::vector<std::string_view>& lines) {
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return false;
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

// "KEY VALUE" with exactly that key; value is the rest.
bool Keyed(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

bool ParseHex(std::string_view text, uint32_t& value) {
  if (text.size() != kChecksumDigits) return false;
  value = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

std::string Hex(uint32_t value) {
  char text[kChecksumDigits + 1];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

bool Fail(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

}  // namespace

uint32_t Checksum(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

std::string EncodeScoreFile(const ScoreFile& file) {
  std::string text = std::string(kMagic) + std::to_string(kFormatVersion) + " " + KindWord(file.kind) + "\n";
  text += "league " + file.league + "\n";
  text += "from " + std::string(FtnAddressText(file.from).View()) + "\n";
  text += "sequence " + std::to_string(file.sequence) + "\n";
  text += "finishes " + std::to_string(file.finishes.size()) + "\n";
  for (const Finish& finish : file.finishes) text += FinishLine(finish) + "\n";
  text += std::string(kChecksumKey) + Hex(Checksum(text)) + "\n";
  return text;
}

bool DecodeScoreFile(std::string_view bytes, ScoreFile& file, std::string& why) {
  file = ScoreFile();
  if (bytes.size() > kScoreFileMax) return Fail(why, "larger than " + std::to_string(kScoreFileMax) + " bytes");
  if (bytes.substr(0, kMagic.size()) != kMagic) return Fail(why, "not a Vorlex league file");
  const size_t headEnd = bytes.find('\n');
  const std::string_view head = bytes.substr(kMagic.size(), headEnd == std::string_view::npos ? 0 : headEnd - kMagic.size());
  const size_t space = head.find(' ');
  long version = 0;
  if (headEnd == std::string_view::npos || space == std::string_view::npos ||
      !ParseCount(head.substr(0, space), kVersionMax, version))
    return Fail(why, "not a Vorlex league file");
  if (version != kFormatVersion)
    return Fail(why, "version " + std::to_string(version) + ": this program reads version " +
                         std::to_string(kFormatVersion));

  // The end first: a file cut short lacks its checksum line, a file changed on the way fails
  // the checksum, before any field is read.
  std::vector<std::string_view> lines;
  if (!SplitLines(bytes, lines) || lines.empty()) return Fail(why, "cut short");
  std::string_view sum;
  if (!Keyed(lines.back(), kChecksumKey.substr(0, kChecksumKey.size() - 1), sum)) return Fail(why, "cut short");
  uint32_t expected = 0;
  if (!ParseHex(sum, expected)) return Fail(why, "cut short");
  const std::string_view body = bytes.substr(0, bytes.size() - lines.back().size() - 1);
  if (Checksum(body) != expected) return Fail(why, "bad checksum");
  lines.pop_back();

  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].size() > kLineMax) return Fail(why, "line " + std::to_string(i + 1) + ": longer than 255 bytes");
  const std::string_view kind = head.substr(space + 1);
  if (kind == "scores")
    file.kind = FileKind::kScores;
  else if (kind == "table")
    file.kind = FileKind::kTable;
  else
    return Fail(why, "line 1: a file of scores or a table");
  constexpr size_t kHeadingLines = 5;
  if (lines.size() < kHeadingLines) return Fail(why, "cut short");
  std::string_view value;
  if (!Keyed(lines[1], "league", value) || !ValidLeagueId(PString(value)) || value.size() > kLeagueIdMax)
    return Fail(why, "line 2: league ID");
  file.league = value;
  FtnAddress from;
  if (!Keyed(lines[2], "from", value) || value.size() > 32 || !ParseFtnAddress(PString(value), from) ||
      FtnAddressText(from).View() != value)
    return Fail(why, "line 3: from ADDRESS");
  file.from = from;
  if (!Keyed(lines[3], "sequence", value) || !ParseCount(value, kSequenceMax, file.sequence))
    return Fail(why, "line 4: sequence N");
  long count = 0;
  const size_t most = file.kind == FileKind::kScores ? kFinishesPerFile : kTableEntries;
  if (!Keyed(lines[4], "finishes", value) || !ParseCount(value, static_cast<long>(most), count))
    return Fail(why, "line 5: finishes N, at most " + std::to_string(most));
  if (lines.size() - kHeadingLines != static_cast<size_t>(count))
    return Fail(why, std::to_string(lines.size() - kHeadingLines) + " finishes, not " + std::to_string(count));
  file.finishes.reserve(static_cast<size_t>(count));
  for (size_t i = kHeadingLines; i < lines.size(); ++i) {
    Finish finish;
    std::string fieldWhy;
    if (!ParseFinishLine(lines[i], finish, fieldWhy)) return Fail(why, "line " + std::to_string(i + 1) + ": " + fieldWhy);
    if (file.kind == FileKind::kScores && !(finish.bbs == file.from))
      return Fail(why, "line " + std::to_string(i + 1) + ": a finish of " + std::string(FtnAddressText(finish.bbs).View()) +
                           " in a file from " + std::string(FtnAddressText(file.from).View()));
    file.finishes.push_back(std::move(finish));
  }
  return true;
}

}  // namespace league
