// A BBS's drop file of any bytes, as the launcher reads it, in each of the four kinds: it is
// refused with one line naming the file and, but for a file too large, the line; or the door
// gets an SFDOORS.DAT of twenty lines, each ended by CR LF and holding neither CR nor LF,
// whose password line is empty, and a line setting that names the caller's way in.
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
