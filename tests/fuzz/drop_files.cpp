// A BBS's drop file of any bytes, as the launcher reads it, in each of the four kinds: it is
// refused with one line naming the file and, but for a file too large, the line; or the door
// gets an SFDOORS.DAT of twenty lines, each ended by CR LF and holding neither CR nor LF,
// whose password line is empty, whose name line holds no control character (neither a C0
// byte, nor a C1 byte outside a well-formed UTF-8 sequence, nor a C1 code point in UTF-8),
// and a line setting that names the caller's way in.
//
// The input: a byte choosing the kind (SFDOORS.DAT, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF),
// then the file's bytes.

#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/vorlex_door/drop_file.h"
#include "tools/vorlex_door/launch.h"

namespace {

constexpr size_t kDoorLines = 20;
constexpr const char* kFileName[] = {"SFDOORS.DAT", "DOOR32.SYS", "DOOR.SYS", "DORINFO7.DEF"};
constexpr launcher::DropKind kKind[] = {launcher::DropKind::Sfdoors, launcher::DropKind::Door32,
                                        launcher::DropKind::DoorSys, launcher::DropKind::Dorinfo};

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;
constexpr unsigned char kLeadOfC1 = 0xC2;
constexpr unsigned char kFirstLeadOfThree = 0xE0;
constexpr unsigned char kFirstLeadOfFour = 0xF0;

unsigned char At(const std::string& text, size_t i) { return static_cast<unsigned char>(text[i]); }

// Walks the name as UTF-8: every byte 0x80-0x9F must be the continuation of a sequence long
// enough to hold it, and no C1 code point (C2 80 to C2 9F) is left.
void CheckName(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = At(name, i);
    FUZZ_CHECK(c >= kFirstPrintable && c != kDelete);
    if (c == kLeadOfC1 && i + 1 < name.size()) FUZZ_CHECK(At(name, i + 1) < kFirstC1 || At(name, i + 1) > kLastC1);
    if (c < kFirstC1 || c > kLastC1) continue;
    size_t back = 1;
    while (back <= 3 && i >= back && (At(name, i - back) & kContinuationMask) == kContinuationBits) ++back;
    FUZZ_CHECK(i >= back);
    const unsigned char lead = At(name, i - back);
    const size_t length = lead >= kFirstLeadOfFour ? 4 : lead >= kFirstLeadOfThree ? 3 : lead >= kLeadOfC1 ? 2 : 0;
    FUZZ_CHECK(length > back);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 4;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  launcher::DropError error;
  const std::optional<launcher::DropCaller> caller =
      launcher::ParseDropFile(kKind[kind], bytes, "F", kFileName[kind], error);
  if (!caller) {
    FUZZ_CHECK(error.message.rfind("F: ", 0) == 0);
    FUZZ_CHECK(error.message.find('\n') == std::string::npos);
    FUZZ_CHECK(error.message.find('\r') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(!caller->name.empty());
  for (const bool withLine : {false, true}) {
    const launcher::Visit visit =
        launcher::PlanVisit(*caller, withLine ? std::optional<std::string>("stdio") : std::nullopt);
    FUZZ_CHECK(visit.comPort >= 1 && visit.comPort <= 4);
    FUZZ_CHECK(!visit.remote || !visit.line.empty());
    size_t lines = 0;
    size_t start = 0;
    while (start < visit.sfdoors.size()) {
      const size_t end = visit.sfdoors.find("\r\n", start);
      FUZZ_CHECK(end != std::string::npos);
      const std::string line = visit.sfdoors.substr(start, end - start);
      FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
      if (lines == 1) CheckName(line);
      if (lines == 2) FUZZ_CHECK(line.empty());
      // A remote visit has a rate the door reads as remote.
      if (lines == 4 && visit.remote) FUZZ_CHECK(line != "0" && !line.empty());
      ++lines;
      start = end + 2;
    }
    FUZZ_CHECK(lines == kDoorLines);
  }
  return 0;
}
