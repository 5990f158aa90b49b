// A browser's bytes before the door, as vorlex-serve takes them: HTTP requests for the page and
// its files on one connection, the WebSocket handshake at /ws, then the caller's name in frames.
// Fed in pieces of any size, the answers taken and reported written as the server does: the
// machine takes a prefix of the bytes, answers with an HTTP status line first, and ends with a
// name the door can keep, a refusal with a printable reason for the log, or a connection ended;
// fed whole it comes to the same end, and a door starts at the same byte.
//
// The input: one byte, the piece size (bits 0-5, plus 1), whether the page is built (bit 6) and
// whether the server turns the browser away at the WebSocket (bit 7); then the browser's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "tests/fuzz/fuzz_support.h"
#include "tools/vorlex_serve/door_name.h"
#include "tools/vorlex_serve/web_handshake.h"

namespace {

constexpr serve::Nanos kStart = 1'000'000'000;
constexpr uint8_t kPieceMask = 0x3F;
constexpr uint8_t kBuiltBit = 0x40;
constexpr uint8_t kBusyBit = 0x80;
constexpr const char* kFiles[][2] = {{"index.html", "<pre>{{TOPTEN}}</pre>{{TELNET}}"}, {"vorlex.js", "js"},
                                     {"vorlex.css", "css"}, {"xterm.js", "xterm"}, {"xterm.css", "x"},
                                     {"addon-webgl.js", "gl"}};

struct Outcome {
  serve::Handshake::State state = serve::Handshake::State::kPending;
  std::string name;
  std::string why;
  size_t taken = 0;
  bool upgraded = false;
};

const serve::WebPage& Page(bool built) {
  static serve::WebPage page;
  static serve::WebPage none;
  static bool loaded = [] {
    fuzz::MakeScratchDrive();
    const std::string folder = fuzz::ScratchFile("web");
    mkdir(folder.c_str(), 0755);
    for (const auto& file : kFiles) test::WriteFile(folder + "/" + file[0], file[1]);
    test::WriteFile(fuzz::ScratchFile("SFVORLEX.BBS"), "heading\r\n\r\n 75% ....................ANN MILLER..06-15-91\r\n");
    std::string missing;
    return page.Load(folder, missing);
  }();
  FUZZ_CHECK(loaded);
  return built ? page : none;
}

Outcome Run(const std::string& bytes, size_t piece, bool built, bool busy) {
  serve::WebSite site;
  site.page = &Page(built);
  site.home = fuzz::ScratchFile("");
  site.telnetHost = "*";
  site.telnetPort = 2323;
  serve::HandshakeLimits limits;
  limits.deadline = serve::kNever;
  limits.bytesMax = 4096;
  serve::WebHandshake machine(site, limits, [busy] {
    return busy ? serve::Admission{"All 64 nodes of Vorlex are in use.", "all 64 nodes are in use"} : serve::Admission{};
  });
  Outcome outcome;
  std::string answers;
  for (size_t at = 0; at < bytes.size() && machine.Current() == serve::Handshake::State::kPending;) {
    const size_t length = std::min(piece, bytes.size() - at);
    const size_t taken = machine.Receive(reinterpret_cast<const uint8_t*>(bytes.data() + at), length, kStart);
    FUZZ_CHECK(taken <= length);
    at += taken;
    outcome.taken += taken;
    bool wrote = false;
    while (machine.OutputPending()) {
      FUZZ_CHECK(machine.OutputLength() > 0);
      if (!machine.Upgraded()) answers.append(reinterpret_cast<const char*>(machine.Output()), machine.OutputLength());
      machine.Sent(machine.OutputLength());
      wrote = true;
    }
    if (wrote) machine.Written(kStart);
    // A machine that took nothing waits for nothing but its answer's writing.
    if (taken == 0 && machine.Current() == serve::Handshake::State::kPending) FUZZ_CHECK(wrote || !machine.WantsInput());
    if (taken == 0 && !wrote) break;
  }
  if (!answers.empty()) FUZZ_CHECK(answers.rfind("HTTP/1.1 ", 0) == 0);
  outcome.state = machine.Current();
  outcome.why = machine.Why();
  outcome.upgraded = machine.Upgraded();
  if (outcome.state == serve::Handshake::State::kDone) outcome.name = machine.Name();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = static_cast<size_t>(data[0] & kPieceMask) + 1;
  const bool built = (data[0] & kBuiltBit) != 0;
  const bool busy = (data[0] & kBusyBit) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const Outcome pieces = Run(bytes, piece, built, busy);
  if (pieces.state == serve::Handshake::State::kDone) {
    FUZZ_CHECK(pieces.upgraded && !busy);
    FUZZ_CHECK(!pieces.name.empty() && pieces.name.size() <= serve::kDoorNameMax);
    for (char c : pieces.name) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) != 0x7F);
  }
  if (pieces.state == serve::Handshake::State::kRefused) {
    FUZZ_CHECK(!pieces.why.empty());
    for (char c : pieces.why) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) != 0x7F);
  }
  const Outcome whole = Run(bytes, bytes.size() + 1, built, busy);
  FUZZ_CHECK(whole.state == pieces.state);
  FUZZ_CHECK(whole.name == pieces.name);
  // Where the door starts does not hang on how the bytes came; where a refusal stopped reading
  // may (a frame refused at its first payload byte).
  if (pieces.state == serve::Handshake::State::kDone) FUZZ_CHECK(whole.taken == pieces.taken);
  return 0;
}
