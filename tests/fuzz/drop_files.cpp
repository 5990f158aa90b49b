// A BBS's drop file of any bytes, as the launcher reads it, in each of the four kinds: it is
// refused with one line naming the file and, but for a file too large, the line; or the door
// gets an SFDOORS.DAT of twenty lines, each ended by CR LF and holding neither CR nor LF,
// whose password line is empty, whose name line holds no control character of the PC's (a C0
// byte or DEL) and is the name in CP437 (a UTF-8 name one byte a character), and a line setting
// that names the caller's way in.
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

// The number of characters of a name that is well-formed UTF-8 throughout, or 0 when it is
// not (or holds a C1 code point, which the launcher turns into "?").
size_t Utf8Characters(const std::string& name) {
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++characters) {
    const unsigned char c = At(name, i);
    const size_t length = c < kFirstC1 ? 1 : c >= kFirstLeadOfFour ? 4 : c >= kFirstLeadOfThree ? 3 : c >= kLeadOfC1 ? 2 : 0;
    if (length == 0 || i + length > name.size()) return 0;
    for (size_t k = 1; k < length; ++k)
      if ((At(name, i + k) & kContinuationMask) != kContinuationBits) return 0;
    if (c == kLeadOfC1 && At(name, i + 1) <= kLastC1) return 0;
    // RFC 3629: no lead past F4, no overlong form, no surrogate, nothing past U+10FFFF.
    const unsigned char second = length > 1 ? At(name, i + 1) : 0;
    if (c > 0xF4 || (c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
      return 0;
    i += length;
  }
  return characters;
}

// The door's name line: no control byte of the PC's (C0, DEL) ever; where the launcher wrote the
// file from the name it read (not a Spitfire file passed on line for line), a name of plain
// ASCII as it was and a name in UTF-8 one CP437 byte a character.
void CheckName(const std::string& line, const std::string& given, bool passedOn) {
  for (size_t i = 0; i < line.size(); ++i) FUZZ_CHECK(At(line, i) >= kFirstPrintable && At(line, i) != kDelete);
  if (passedOn) return;
  bool ascii = true;
  for (size_t i = 0; i < given.size(); ++i) ascii = ascii && At(given, i) >= kFirstPrintable && At(given, i) < kDelete;
  if (ascii) FUZZ_CHECK(line == given);
  if (const size_t characters = Utf8Characters(given)) FUZZ_CHECK(line.size() == characters);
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
      if (lines == 1) CheckName(line, caller->name, !caller->spitfireLines.empty());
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
