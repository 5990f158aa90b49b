// A score file of any bytes, as a member's or the hub's mailer may deliver it, read as
// vorlex-league's import reads it: the bytes as they are, and the bytes with a checksum line of
// their own after them, so that the fields behind the checksum are reached as often. A file it
// takes is exactly what writing its contents gives (so that a file is read one way only),
// every field within its bounds, and merging its finishes into a table twice, in either order,
// gives one table of at most ten, in the league's order, each finish once. A file it refuses
// says why.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "tools/vorlex_league/score_file.h"
#include "tools/vorlex_league/table.h"

namespace {

constexpr size_t kNameMax = 25;

std::string Lines(const league::LeagueTable& table) {
  std::string text;
  for (const league::Finish& f : table.Entries()) text += league::FinishLine(f) + "\n";
  return text;
}

void Read(std::string_view bytes) {
  league::ScoreFile file;
  std::string why;
  if (!league::DecodeScoreFile(bytes, file, why)) {
    FUZZ_CHECK(!why.empty());
    return;
  }
  FUZZ_CHECK(league::EncodeScoreFile(file) == bytes);
  FUZZ_CHECK(file.finishes.size() <=
             (file.kind == league::FileKind::kScores ? league::kFinishesPerFile : league::kTableEntries));
  for (const league::Finish& f : file.finishes) {
    FUZZ_CHECK(f.percent >= 0 && f.percent <= 100 && f.right + f.wrong >= 20);
    FUZZ_CHECK(f.name.size() <= kNameMax && league::LeagueName(f).size() <= kNameMax);
    if (file.kind == league::FileKind::kScores) FUZZ_CHECK(f.bbs == file.from);
  }
  league::LeagueTable forward;
  league::LeagueTable backward;
  for (int pass = 0; pass < 2; ++pass) {
    for (const league::Finish& f : file.finishes) forward.Merge(f);
    for (auto f = file.finishes.rbegin(); f != file.finishes.rend(); ++f) backward.Merge(*f);
  }
  FUZZ_CHECK(Lines(forward) == Lines(backward));
  const std::vector<league::Finish>& entries = forward.Entries();
  FUZZ_CHECK(entries.size() <= league::kTableEntries);
  FUZZ_CHECK(std::is_sorted(entries.begin(), entries.end(), league::Better));
  for (size_t i = 0; i < entries.size(); ++i)
    for (size_t j = i + 1; j < entries.size(); ++j) FUZZ_CHECK(!league::SameFinish(entries[i], entries[j]));
  for (const std::string& line : league::BulletinLines(file.league, forward)) FUZZ_CHECK(line.size() <= 45);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Read(bytes);
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", league::Checksum(bytes));
  Read(bytes + "checksum " + sum + "\n");
  return 0;
}
