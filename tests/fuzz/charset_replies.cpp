// A terminal's answers to the character-set probe, and whatever the caller types among them,
// as the line takes them while it waits: given in pieces of any size, the bytes held for the
// visit must be the input without its first two well-formed position reports (ESC [ row ;
// column R, each number at most 9999, the whole at most 16 bytes before the R), in order,
// nothing lost, nothing added; the decision must follow the two reports' columns; once the
// wait runs out, the start of a report left unfinished is the caller's too.
//
// The input: one byte giving the size of each piece (1 to 32), then the bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/line_charset.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kReportMax = 16;
constexpr long kPositionMax = 9999;
constexpr int64_t kStart = 1'000'000;

struct Expected {
  std::string held;
  bool decided = false;
  bool utf8 = false;
};

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The length of a report at i (0 if none) and its numbers.
size_t ReportAt(const std::string& bytes, size_t i, long& row, long& column) {
  size_t at = i;
  if (at + 1 >= bytes.size() || bytes[at] != '\x1b' || bytes[at + 1] != '[') return 0;
  at += 2;
  auto number = [&](long& value) {
    const size_t from = at;
    value = 0;
    while (at < bytes.size() && Digit(bytes[at]) && value <= kPositionMax) value = value * 10 + (bytes[at++] - '0');
    return at > from && value <= kPositionMax;
  };
  if (!number(row) || at >= bytes.size() || bytes[at] != ';') return 0;
  ++at;
  if (!number(column) || at >= bytes.size() || bytes[at] != 'R') return 0;
  if (at - i > kReportMax) return 0;
  return at + 1 - i;
}

// The bytes a cut-off report at the end leaves: a prefix of what a report can be.
bool PrefixOfReport(const std::string& tail) {
  if (tail.empty() || tail[0] != '\x1b' || tail.size() > kReportMax) return false;
  if (tail.size() == 1) return true;
  if (tail[1] != '[') return false;
  size_t at = 2;
  long value = 0;
  const size_t rowFrom = at;
  while (at < tail.size() && Digit(tail[at])) {
    value = value * 10 + (tail[at++] - '0');
    if (value > kPositionMax) return false;
  }
  if (at == tail.size()) return true;
  if (at == rowFrom || tail[at] != ';') return false;
  ++at;
  value = 0;
  while (at < tail.size() && Digit(tail[at])) {
    value = value * 10 + (tail[at++] - '0');
    if (value > kPositionMax) return false;
  }
  return at == tail.size();
}

Expected Reference(const std::string& bytes) {
  Expected expected;
  long rows[2] = {};
  long columns[2] = {};
  int reports = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    long row = 0;
    long column = 0;
    const size_t length = reports < 2 ? ReportAt(bytes, i, row, column) : 0;
    if (length > 0) {
      rows[reports] = row;
      columns[reports++] = column;
      i += length;
      continue;
    }
    expected.held += bytes[i++];
  }
  expected.decided = reports == 2;
  expected.utf8 = expected.decided && rows[0] == rows[1] && columns[1] - columns[0] == 1;
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 32;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  pc::CharsetQuestion question(false, 0);
  question.ProbeSent(kStart);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t length = bytes.size() - at < piece ? bytes.size() - at : piece;
    question.Data(reinterpret_cast<const uint8_t*>(bytes.data() + at), length);
  }
  const bool decided = question.Next() == pc::CharsetQuestion::Step::kDone;
  std::string held(reinterpret_cast<const char*>(question.Held()), question.HeldCount());
  question.Tick(kStart + pc::CharsetQuestion::kWaitNanos);
  std::string all(reinterpret_cast<const char*>(question.Held()), question.HeldCount());

  const Expected expected = Reference(bytes);
  if (bytes.size() > pc::CharsetQuestion::kHeldMax) return 0;  // past the hold, bytes wait unread
  fuzz::Check(decided == expected.decided, "decided as the reports say", __FILE__, __LINE__);
  if (decided) fuzz::Check(question.Utf8() == expected.utf8, "the columns decide", __FILE__, __LINE__);
  fuzz::Check(all == expected.held, "held: the input without its reports", __FILE__, __LINE__);
  fuzz::Check(held.size() <= all.size() && all.compare(0, held.size(), held) == 0,
              "the wait's end only adds to what was held", __FILE__, __LINE__);
  const std::string tail = all.substr(held.size());
  fuzz::Check(tail.empty() || (!decided && PrefixOfReport(tail)), "only a cut report is added at the end",
              __FILE__, __LINE__);
  return 0;
}
