// A caller's bytes as a line takes them from its connection: through telnet (libtelnet and the
// door's own CR and subnegotiation handling) and the UTF-8 reader, into the receive buffer the
// UART reads, with the UART reading slowly or fast. What the UART gets is compared with the
// caller's bytes read by the protocol's rules: nothing lost, nothing added, no control key
// made out of a character. Each byte the UART takes goes back out while the caller is on line
// and CTS allows, as an echo; what reaches the caller must be that echo, encoded, beside
// negotiation the door may send: no offer of an option it does not support, and no more
// answers than it was asked.
//
// The input: one byte of options, then the bytes of the connection.
//   bit 0 telnet, bit 1 utf8, bit 2 echo, bits 3-4 the size of each write to the connection
//   (larger where it would take more than 512 writes), bits 5-6 the bytes the UART takes
//   between two pumps, bit 7 the bytes sent five times over (past the receive buffer and
//   libtelnet's subnegotiation limit).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bios/cp437.h"
#include "platform/host/line.h"
#include "platform/host/line_text.h"
#include "platform/host/settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSga = 3;
constexpr uint8_t kEnviron = 36;
constexpr uint8_t kCompress2 = 86;
constexpr uint8_t kNewEnviron = 39;
constexpr uint8_t kEnvironIs = 0;
constexpr uint8_t kEnvironSend = 1;
constexpr uint8_t kEnvironInfo = 2;
constexpr uint8_t kEnvironVar = 0;
constexpr uint8_t kEnvironEsc = 2;
constexpr uint8_t kEnvironUserVar = 3;
constexpr int kOfferCount = 4;  // WILL ECHO, WILL SGA, WILL BINARY, DO BINARY
// libtelnet keeps at most this much of a subnegotiation; the byte after it ends the buffering.
constexpr size_t kSubnegotiationMax = 16384;

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kNul = 0;
constexpr uint8_t kUnknown = '?';
constexpr uint8_t kFirstHigh = 0x80;

constexpr uint8_t kOptionTelnet = 1 << 0;
constexpr uint8_t kOptionUtf8 = 1 << 1;
constexpr uint8_t kOptionEcho = 1 << 2;
constexpr int kPieceShift = 3;
constexpr int kBudgetShift = 5;
constexpr uint8_t kTwoBits = 3;
constexpr uint8_t kOptionRepeat = 1 << 7;
constexpr int kRepeats = 5;
constexpr size_t kPieceSizes[] = {1, 5, 64, 4096};
constexpr size_t kBudgets[] = {1, 7, 300, SIZE_MAX};
constexpr size_t kMostWrites = 512;

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;

int64_t Clock() { return 0; }

// The caller's data as the door promises to take it out of the telnet protocol: commands and
// negotiation gone, IAC IAC one 0xFF, a subnegotiation dropped whole (also one past the
// buffer's limit, up to the IAC SE that ends it), CR LF and CR NUL one CR. Where the protocol
// leaves a choice the choice is libtelnet's: an IAC inside a subnegotiation followed by
// anything but SE or IAC ends it and is read as a command, except after a subnegotiation
// libtelnet acts on (an ENVIRON it could parse, a COMPRESS2), where the byte is skipped and the
// next one is the command. A COMPRESS2 starts nothing: the door never agreed to it.
class ReferenceTelnet {
 public:
  explicit ReferenceTelnet(std::string& out) : out_(out) {}
  // Negotiation commands the caller sent, each of which the door may answer once.
  size_t Negotiations() const { return negotiations_; }

  void Take(uint8_t byte) {
    switch (state_) {
      case State::kData:
        if (byte == kIac)
          state_ = State::kIac;
        else
          Data(byte);
        break;
      case State::kIac:
        Command(byte);
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        telopt_ = byte;
        buffer_.clear();
        state_ = State::kSubData;
        break;
      case State::kSubData:
        if (byte == kIac)
          state_ = State::kSubIac;
        else
          Buffer(byte);
        break;
      case State::kSubIac:
        if (byte == kSe) {
          state_ = State::kData;
        } else if (byte == kIac) {
          if (Buffer(byte)) state_ = State::kSubData;
        } else {
          state_ = State::kIac;
          if (!ActedOn()) Command(byte);
        }
        break;
    }
  }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubData, kSubIac };

  void Command(uint8_t byte) {
    state_ = State::kData;
    if (byte == kSb) {
      state_ = State::kSub;
    } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
      state_ = State::kOption;
      ++negotiations_;
    } else if (byte == kIac) {
      Data(byte);
    } else if (byte == kSe) {
      dropping_ = false;
    }
  }

  // False when the buffer was full: the subnegotiation's rest reads as data, which the door
  // drops up to the next IAC SE.
  bool Buffer(uint8_t byte) {
    if (buffer_.size() == kSubnegotiationMax) {
      dropping_ = true;
      state_ = State::kData;
      return false;
    }
    buffer_.push_back(static_cast<char>(byte));
    return true;
  }

  bool ActedOn() const {
    if (telopt_ == kCompress2) return true;
    if (telopt_ != kEnviron && telopt_ != kNewEnviron) return false;
    if (buffer_.empty()) return false;
    const auto command = static_cast<uint8_t>(buffer_[0]);
    if (command != kEnvironIs && command != kEnvironSend && command != kEnvironInfo) return false;
    if (buffer_.size() == 1) return true;
    const auto type = static_cast<uint8_t>(buffer_[1]);
    if (type != kEnvironVar && type != kEnvironUserVar) return false;
    return static_cast<uint8_t>(buffer_.back()) != kEnvironEsc;
  }

  void Data(uint8_t byte) {
    if (dropping_) return;
    if (afterCr_ && (byte == kLineFeed || byte == kNul)) {
      afterCr_ = false;
      return;
    }
    afterCr_ = byte == kCarriageReturn;
    out_.push_back(static_cast<char>(byte));
  }

  std::string& out_;
  State state_ = State::kData;
  uint8_t telopt_ = 0;
  std::string buffer_;
  bool dropping_ = false;
  bool afterCr_ = false;
  size_t negotiations_ = 0;
};

// The CP437 byte of a character, from the screen's table: 0 for none.
uint8_t Cp437Of(char32_t codePoint) {
  for (int byte = kFirstHigh; byte <= 0xFF; ++byte)
    if (pc::Cp437ToUnicode(static_cast<uint8_t>(byte)) == codePoint) return static_cast<uint8_t>(byte);
  return 0;
}

int ContinuationCount(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  return -1;
}

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// UTF-8 read as CP437 by its rules: a byte below 0x80 as itself; a lead byte and its
// continuation bytes as the one character they encode, when that is no overlong form, no
// surrogate, within Unicode, and a character of CP437 above 0x7F; anything else one "?" for
// the bytes taken.
std::string ReferenceUtf8(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<uint8_t>(in[i]);
    if (lead < kFirstHigh) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const int extra = ContinuationCount(lead);
    ++i;
    if (extra < 0) {
      out.push_back(static_cast<char>(kUnknown));
      continue;
    }
    char32_t value = lead & (0x3F >> extra);
    int have = 0;
    while (have < extra && i < in.size() && IsContinuation(static_cast<uint8_t>(in[i]))) {
      value = (value << 6) | (static_cast<uint8_t>(in[i]) & 0x3F);
      ++have;
      ++i;
    }
    if (have < extra) {  // cut off by a byte that continues nothing, or by the end
      out.push_back(static_cast<char>(kUnknown));
      continue;
    }
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    const bool valid = value >= kSmallest[extra] && value <= kMaxCodePoint &&
                       (value < kSurrogateFirst || value > kSurrogateLast);
    const uint8_t byte = valid ? Cp437Of(value) : 0;
    out.push_back(static_cast<char>(byte != 0 ? byte : kUnknown));
  }
  return out;
}

std::string Encoded(uint8_t byte, bool utf8) {
  if (!utf8) return std::string(1, static_cast<char>(byte));
  const pc::Utf8Form& form = pc::Cp437AsUtf8(byte);
  return std::string(reinterpret_cast<const char*>(form.bytes), form.length);
}

// What the door sent, read as a telnet client reads it: the data, and every command checked.
// The door sends nothing but its data (0xFF doubled) and negotiation.
void ReadDoorOutput(const std::string& sent, std::string& data, size_t& negotiations) {
  negotiations = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto byte = static_cast<uint8_t>(sent[i]);
    if (byte != kIac) {
      data.push_back(static_cast<char>(byte));
      continue;
    }
    FUZZ_CHECK(i + 1 < sent.size());
    const auto command = static_cast<uint8_t>(sent[++i]);
    if (command == kIac) {
      data.push_back(static_cast<char>(kIac));
      continue;
    }
    FUZZ_CHECK(command == kWill || command == kWont || command == kDo || command == kDont);
    FUZZ_CHECK(i + 1 < sent.size());
    const auto option = static_cast<uint8_t>(sent[++i]);
    if (command == kWill) FUZZ_CHECK(option == kEcho || option == kSga || option == kBinary);
    if (command == kDo) FUZZ_CHECK(option == kSga || option == kBinary);
    ++negotiations;
  }
}

std::string ReadPeer(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  return text;
}

struct Run {
  pc::Line line;
  bool echo = false;
  bool utf8 = false;
  int peer = -1;
  std::string received;
  std::string echoed;  // what the caller should read back, encoded
  std::string sent;    // what the caller did read

  // Takes at most budget bytes from the line, as the UART would; returns how many.
  size_t Take(size_t budget) {
    size_t taken = 0;
    while (taken < budget && line.ReceiveReady()) {
      const uint8_t byte = line.Receive();
      received.push_back(static_cast<char>(byte));
      ++taken;
      const hw::ModemInputs modem = line.ModemStatus();
      if (echo && modem.dcd && modem.cts) {
        line.Send(byte);
        echoed += Encoded(byte, utf8);
      }
    }
    return taken;
  }

  void Round(size_t budget) {
    line.Pump();
    Take(budget);
    line.Flush();
    sent += ReadPeer(peer);
  }

  // Until the line has nothing more: the receive buffer never holds more than its size.
  void Drain() {
    for (;;) {
      const bool moved = line.Pump();
      const size_t taken = Take(SIZE_MAX);
      FUZZ_CHECK(taken <= pc::Line::kReceiveBufferSize);
      line.Flush();
      sent += ReadPeer(peer);
      if (!moved && taken == 0) return;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const bool telnet = (options & kOptionTelnet) != 0;
  const bool utf8 = (options & kOptionUtf8) != 0;
  size_t piece = kPieceSizes[(options >> kPieceShift) & kTwoBits];
  const size_t budget = kBudgets[(options >> kBudgetShift) & kTwoBits];
  const int repeats = (options & kOptionRepeat) != 0 ? kRepeats : 1;
  std::string connection;
  for (int i = 0; i < repeats; ++i) connection.append(reinterpret_cast<const char*>(data + 1), size - 1);
  piece = std::max(piece, connection.size() / kMostWrites);

  int ends[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
  Run run;
  run.echo = (options & kOptionEcho) != 0;
  run.utf8 = utf8;
  run.peer = ends[1];
  pc::LineSetting setting;
  setting.kind = pc::LineKind::kFd;
  setting.fd = ends[0];
  setting.telnet = telnet;
  setting.utf8 = utf8;
  run.line.Configure(0, setting, Clock);
  char why[256] = {};
  FUZZ_CHECK(run.line.Open(why, sizeof why));
  run.line.SetModemOutputs(true, true);

  // The connection's bytes in writes of the chosen size, the line pumped after each.
  for (size_t at = 0; at < connection.size();) {
    const size_t length = std::min(piece, connection.size() - at);
    const ssize_t written = write(run.peer, connection.data() + at, length);
    if (written > 0) at += static_cast<size_t>(written);
    FUZZ_CHECK(written > 0 || errno == EAGAIN || errno == EINTR);
    run.Round(budget);
  }
  run.Drain();
  // The caller hangs up: DCD drops, and a character left unfinished is one "?" more.
  close(run.peer);
  run.peer = -1;
  for (int pumps = 0; pumps < 2; ++pumps) {
    run.line.Pump();
    run.Take(SIZE_MAX);
  }
  FUZZ_CHECK(!run.line.ModemStatus().dcd);

  std::string caller;
  ReferenceTelnet reference(caller);
  if (telnet)
    for (char byte : connection) reference.Take(static_cast<uint8_t>(byte));
  else
    caller = connection;
  FUZZ_CHECK(run.received == (utf8 ? ReferenceUtf8(caller) : caller));

  std::string echoData;
  if (telnet) {
    size_t negotiations = 0;
    ReadDoorOutput(run.sent, echoData, negotiations);
    FUZZ_CHECK(negotiations <= kOfferCount + reference.Negotiations());
  } else {
    echoData = run.sent;
  }
  FUZZ_CHECK(echoData == run.echoed);
  run.line.Close();
  return 0;
}
