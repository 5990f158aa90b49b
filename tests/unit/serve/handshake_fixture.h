#pragma once
// Feeding a server's handshake machine as the server does: pieces of bytes in order, each
// taken in part once the machine is through (the rest being the door's), with a clock the
// test moves.

#include <string>
#include <vector>

#include "tools/vorlex_serve/handshake.h"

namespace serve::testing {

constexpr Nanos kStart = 1'000'000'000;
constexpr Nanos kMilli = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;

inline HandshakeLimits Limits(Nanos start = kStart) {
  HandshakeLimits limits;
  limits.deadline = start + 60 * kSecond;
  limits.seconds = 60;
  limits.bytesMax = 4096;
  return limits;
}

struct Fed {
  std::string door;    // the bytes the machine left, from the first piece it did not take whole
  std::string output;  // everything the machine wrote
};

// Feeds the pieces; output is collected after each.
inline Fed Feed(Handshake& machine, const std::vector<std::string>& pieces, Nanos now = kStart) {
  Fed fed;
  bool through = false;
  for (const std::string& piece : pieces) {
    if (through) {
      fed.door += piece;
      continue;
    }
    const size_t taken = machine.Receive(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), now);
    fed.door += piece.substr(taken);
    through = taken < piece.size() || machine.Current() != Handshake::State::kPending;
    fed.output.append(reinterpret_cast<const char*>(machine.Output()), machine.OutputLength());
    machine.Sent(machine.OutputLength());
  }
  return fed;
}

inline std::string TakeOutput(Handshake& machine) {
  std::string out(reinterpret_cast<const char*>(machine.Output()), machine.OutputLength());
  machine.Sent(machine.OutputLength());
  return out;
}

}  // namespace serve::testing
