// A caller's bytes before the door, as vorlex-serve takes them: a telnet caller's name entry (in
// CP437, in UTF-8, or with the character set asked) or an rlogin handshake against a BBS list.
// Fed in pieces of any size, with the clock moving 100 ms a piece: the machine takes a prefix of
// the bytes and leaves the rest for the door, gives the same outcome fed whole, writes within its
// buffer, and ends with a name the door can keep (1 to 25 bytes, no control byte, no blank at
// either end; an rlogin caller's ends in @ and its BBS's tag) or a refusal of one line that
// names no key.
//
// The input: one byte, the machine (bits 0-1: telnet CP437, telnet UTF-8, telnet asking, rlogin)
// and the size of each piece (bits 2-6, plus 1); then the caller's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/vorlex_serve/door_name.h"
#include "tools/vorlex_serve/name_entry.h"
#include "tools/vorlex_serve/rlogin_handshake.h"

namespace {

constexpr serve::Nanos kStart = 1'000'000'000;
constexpr serve::Nanos kStep = 100'000'000;
constexpr uint8_t kMachineMask = 0x03;
constexpr int kPieceShift = 2;
constexpr uint8_t kPieceMask = 0x1F;
constexpr const char* kBbses = "DOVE s3cret-key 45\nSYNC other-key - 127.0.0.1\n";
constexpr const char* kKeys[] = {"s3cret-key", "other-key"};

struct Outcome {
  serve::Handshake::State state = serve::Handshake::State::kPending;
  std::string name;
  std::string output;
  size_t taken = 0;
};

const serve::BbsList& Bbses() {
  static serve::BbsList list = [] {
    serve::BbsList parsed;
    std::string error;
    parsed.Parse(kBbses, "BBSES", error);
    return parsed;
  }();
  return list;
}

Outcome Run(int machine, const std::string& bytes, size_t piece) {
  const std::string address = "127.0.0.1";
  serve::HandshakeLimits limits;
  // The machines compared fed whole and in pieces have no time limit: the clock moves only
  // between pieces.
  limits.deadline = machine >= 2 ? kStart + 60 * 10 * kStep : serve::kNever;
  limits.bytesMax = 4096;
  std::unique_ptr<serve::Handshake> handshake;
  serve::NameEntry* entry = nullptr;
  serve::RloginHandshake* rlogin = nullptr;
  if (machine == 3) {
    handshake = std::make_unique<serve::RloginHandshake>(Bbses(), address, limits);
    rlogin = static_cast<serve::RloginHandshake*>(handshake.get());
  } else {
    const serve::Charset charset = machine == 0 ? serve::Charset::kCp437
                                   : machine == 1 ? serve::Charset::kUtf8
                                                  : serve::Charset::kAuto;
    auto made = std::make_unique<serve::NameEntry>(charset, limits);
    FUZZ_CHECK(made->Start(kStart));
    entry = made.get();
    handshake = std::move(made);
  }
  Outcome outcome;
  serve::Nanos now = kStart;
  auto collect = [&] {
    FUZZ_CHECK(handshake->OutputLength() <= serve::Handshake::kOutputMax);
    outcome.output.append(reinterpret_cast<const char*>(handshake->Output()), handshake->OutputLength());
    handshake->Sent(handshake->OutputLength());
  };
  for (size_t at = 0; at < bytes.size() && handshake->Current() == serve::Handshake::State::kPending; at += piece) {
    const size_t length = std::min(piece, bytes.size() - at);
    const size_t taken = handshake->Receive(reinterpret_cast<const uint8_t*>(bytes.data() + at), length, now);
    FUZZ_CHECK(taken <= length);
    outcome.taken += taken;
    collect();
    if (taken < length) {
      FUZZ_CHECK(handshake->Current() != serve::Handshake::State::kPending);
      break;
    }
    now += kStep;
    if (handshake->Current() == serve::Handshake::State::kPending && handshake->Deadline() <= now) {
      handshake->Tick(now);
      collect();
    }
  }
  outcome.state = handshake->Current();
  if (outcome.state == serve::Handshake::State::kDone) outcome.name = entry ? entry->Name() : rlogin->Name();
  if (outcome.state == serve::Handshake::State::kRefused) {
    FUZZ_CHECK(!handshake->Why().empty());
    for (const char* key : kKeys) FUZZ_CHECK(handshake->Why().find(key) == std::string::npos);
  }
  return outcome;
}

void CheckName(const std::string& name, bool fromBbs) {
  FUZZ_CHECK(!name.empty() && name.size() <= serve::kDoorNameMax);
  FUZZ_CHECK(name.front() != ' ' && name.back() != ' ');
  for (char c : name) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) != 0x7F);
  if (fromBbs) {
    const bool tagged = name.size() > 5 && (name.substr(name.size() - 5) == "@DOVE" || name.substr(name.size() - 5) == "@SYNC");
    FUZZ_CHECK(tagged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int machine = data[0] & kMachineMask;
  const size_t piece = static_cast<size_t>((data[0] >> kPieceShift) & kPieceMask) + 1;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const Outcome pieces = Run(machine, bytes, piece);
  if (pieces.state == serve::Handshake::State::kDone) CheckName(pieces.name, machine == 3);
  if (pieces.state == serve::Handshake::State::kRefused) {
    const std::string& line = pieces.output;
    FUZZ_CHECK(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
    if (machine == 3) FUZZ_CHECK(line.front() == '\x01' && line.find('\n') == line.size() - 1);
  }
  if (machine == 3 && pieces.state == serve::Handshake::State::kDone) FUZZ_CHECK(pieces.output == std::string(1, '\0'));

  // The time only moves between pieces, and a telnet caller's question waits on it: fed whole,
  // only the machines that never wait must agree.
  if (machine == 0 || machine == 1) {
    const Outcome whole = Run(machine, bytes, bytes.size() + 1);
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.name == pieces.name);
    // An Enter's LF or NUL in the next piece is the door's when fed in pieces.
    FUZZ_CHECK(whole.taken == pieces.taken || whole.taken == pieces.taken + 1);
  }
  return 0;
}
