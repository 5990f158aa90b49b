#include "platform/host/line_telnet.h"

// libtelnet's header uses size_t without including <cstddef>.
#include <cstddef>
#include <libtelnet.h>

#include <cctype>
#include <cstring>
#include <iterator>

namespace pc {

namespace {

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kNul = '\0';
constexpr uint8_t kIac = TELNET_IAC;
constexpr unsigned char kNoFlags = 0;

constexpr unsigned char kTeloptCharset = 42;  // RFC 2066
constexpr uint8_t kCharsetRequest = 1;
constexpr uint8_t kCharsetAccepted = 2;
constexpr uint8_t kCharsetRejected = 3;
constexpr char kTtablePrefix[] = "[TTABLE]";
// The door's own first: a client that may take either keeps the PC's bytes.
constexpr char kCharsetOffer[] = "\x01;UTF-8;IBM437";
constexpr const char* kUtf8Names[] = {"UTF-8", "UTF8"};
constexpr const char* kCp437Names[] = {"IBM437", "CP437", "IBM-437", "437"};

// What the door does itself (us) and lets the caller do (him); libtelnet refuses the rest.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
constexpr telnet_telopt_t kOptionsAskingCharset[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {kTeloptCharset, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

struct Offer {
  unsigned char command;
  unsigned char option;
};

constexpr Offer kOffers[] = {
    {TELNET_WILL, TELNET_TELOPT_ECHO},
    {TELNET_WILL, TELNET_TELOPT_SGA},
    {TELNET_WILL, TELNET_TELOPT_BINARY},
    {TELNET_DO, TELNET_TELOPT_BINARY},
};

// libtelnet names the function a warning comes from; this one only fills the subnegotiation
// buffer, and warns when that buffer is at its limit.
constexpr const char* kSubnegotiationFull = "_buffer_byte";

// A whole zlib stream of nothing: given to libtelnet while it inflates, it ends the inflation.
constexpr uint8_t kEmptyZlibStream[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

// A character set's name as a client gives it, without regard to case.
bool Names(const uint8_t* bytes, size_t length, const char* const* names, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    const char* name = names[n];
    size_t i = 0;
    while (i < length && name[i] != '\0' && std::toupper(bytes[i]) == name[i]) ++i;
    if (i == length && name[i] == '\0') return true;
  }
  return false;
}

TelnetCharset CharsetNamed(const uint8_t* bytes, size_t length) {
  if (Names(bytes, length, kUtf8Names, std::size(kUtf8Names))) return TelnetCharset::kUtf8;
  if (Names(bytes, length, kCp437Names, std::size(kCp437Names))) return TelnetCharset::kCp437;
  return TelnetCharset::kRefused;
}

}  // namespace

bool TelnetCodec::Start(Sink& sink, bool askCharset) {
  Stop();
  sink_ = &sink;
  afterCr_ = false;
  droppingSubnegotiation_ = false;
  afterIac_ = false;
  inflating_ = false;
  charsetAsked_ = askCharset;
  askingCharset_ = askCharset;
  requestedCharset_ = false;
  command_ = Command::kNone;
  telnet_ = telnet_init(askCharset ? kOptionsAskingCharset : kOptions, &TelnetCodec::OnEvent, kNoFlags, this);
  if (telnet_ == nullptr) return false;
  for (const Offer& offer : kOffers) telnet_negotiate(telnet_, offer.command, offer.option);
  if (askCharset) telnet_negotiate(telnet_, TELNET_DO, kTeloptCharset);
  return true;
}

void TelnetCodec::Answered(TelnetCharset answer) {
  if (!askingCharset_) return;
  askingCharset_ = false;
  sink_->CharsetAnswered(answer);
}

void TelnetCodec::CharsetSubnegotiation(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  switch (bytes[0]) {
    case kCharsetAccepted:
      Answered(CharsetNamed(bytes + 1, length - 1));
      break;
    case kCharsetRejected:
      Answered(TelnetCharset::kRefused);
      break;
    case kCharsetRequest:
      AnswerRequest(bytes + 1, length - 1);
      break;
    default:  // a translation table: none is taken
      Answered(TelnetCharset::kRefused);
      break;
  }
}

// The client's own request: a separator, then the names it offers, each after a separator.
void TelnetCodec::AnswerRequest(const uint8_t* bytes, size_t length) {
  constexpr size_t kTtableLength = sizeof kTtablePrefix - 1;
  if (length > kTtableLength && std::memcmp(bytes, kTtablePrefix, kTtableLength) == 0) {
    bytes += kTtableLength + 1;  // the table's version byte follows
    length = length > kTtableLength + 1 ? length - kTtableLength - 1 : 0;
  }
  if (!askingCharset_ || length < 2) {
    const uint8_t rejected = kCharsetRejected;
    telnet_subnegotiation(telnet_, kTeloptCharset, reinterpret_cast<const char*>(&rejected), 1);
    Answered(TelnetCharset::kRefused);
    return;
  }
  const uint8_t separator = bytes[0];
  TelnetCharset best = TelnetCharset::kRefused;
  const uint8_t* bestName = nullptr;
  size_t bestLength = 0;
  for (size_t start = 1; start <= length;) {
    size_t end = start;
    while (end < length && bytes[end] != separator) ++end;
    const TelnetCharset named = CharsetNamed(bytes + start, end - start);
    if (named != TelnetCharset::kRefused && (best == TelnetCharset::kRefused || named == TelnetCharset::kUtf8)) {
      best = named;
      bestName = bytes + start;
      bestLength = end - start;
    }
    start = end + 1;
  }
  if (best == TelnetCharset::kRefused) {
    const uint8_t rejected = kCharsetRejected;
    telnet_subnegotiation(telnet_, kTeloptCharset, reinterpret_cast<const char*>(&rejected), 1);
  } else {
    uint8_t accepted[1 + 64];
    if (bestLength > sizeof accepted - 1) bestLength = sizeof accepted - 1;
    accepted[0] = kCharsetAccepted;
    std::memcpy(accepted + 1, bestName, bestLength);
    telnet_subnegotiation(telnet_, kTeloptCharset, reinterpret_cast<const char*>(accepted), bestLength + 1);
  }
  Answered(best);
}

void TelnetCodec::Stop() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  telnet_ = nullptr;
}

// libtelnet built with zlib (as Debian's is) takes a subnegotiation of COMPRESS2 from the
// caller as the start of a compressed stream, negotiated or not, and inflates every byte after
// it, the rest of the same piece included. A subnegotiation ends only at a byte after an IAC,
// so the bytes go to libtelnet in pieces that end there: a piece that started the inflation
// has nothing left in it, and an empty stream ends the inflation before the caller's next byte.
//
// libtelnet reports no WONT that answers the door's own DO: a refused CHARSET is seen here.
void TelnetCodec::Receive(const uint8_t* bytes, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    const bool ends = afterIac_;
    afterIac_ = bytes[i] == kIac;
    bool refused = false;
    if (askingCharset_) refused = WatchForRefusal(bytes[i]);
    if (ends || refused) {
      Parse(bytes + start, i + 1 - start);
      start = i + 1;
    }
    if (refused) Answered(TelnetCharset::kRefused);
  }
  if (length > start) Parse(bytes + start, length - start);
}

// IAC WONT CHARSET, byte by byte; an IAC doubled in the data is no command.
bool TelnetCodec::WatchForRefusal(uint8_t byte) {
  switch (command_) {
    case Command::kNone:
      if (byte == kIac) command_ = Command::kIac;
      return false;
    case Command::kIac:
      command_ = byte == TELNET_WONT ? Command::kWont : Command::kNone;
      return false;
    case Command::kWont:
      command_ = Command::kNone;
      return byte == kTeloptCharset;
  }
  return false;
}

void TelnetCodec::Parse(const uint8_t* bytes, size_t length) {
  telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), length);
  if (!inflating_) return;
  telnet_recv(telnet_, reinterpret_cast<const char*>(kEmptyZlibStream), sizeof kEmptyZlibStream);
  inflating_ = false;
}

void TelnetCodec::Send(const uint8_t* bytes, size_t length) {
  telnet_send(telnet_, reinterpret_cast<const char*>(bytes), length);
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* codec) {
  TelnetCodec& self = *static_cast<TelnetCodec*>(codec);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (!self.droppingSubnegotiation_)
        self.Data(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_SEND:
      self.sink_->ToCaller(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_IAC:
      if (event->iac.cmd == TELNET_SE) self.droppingSubnegotiation_ = false;
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == kTeloptCharset && self.askingCharset_ && !self.requestedCharset_) {
        self.requestedCharset_ = true;
        telnet_subnegotiation(self.telnet_, kTeloptCharset, kCharsetOffer, sizeof kCharsetOffer - 1);
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == kTeloptCharset && self.charsetAsked_ && !self.droppingSubnegotiation_)
        self.CharsetSubnegotiation(reinterpret_cast<const uint8_t*>(event->sub.buffer), event->sub.size);
      break;
    case TELNET_EV_COMPRESS:
      if (event->compress.state == 1) self.inflating_ = true;
      break;
    case TELNET_EV_WARNING:
      // At its limit libtelnet goes back to reading data, and the rest of the subnegotiation,
      // up to its IAC SE, would reach the door as the caller's keys.
      if (event->error.func != nullptr && std::strcmp(event->error.func, kSubnegotiationFull) == 0)
        self.droppingSubnegotiation_ = true;
      break;
    default:
      break;
  }
}

void TelnetCodec::Data(const uint8_t* bytes, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (afterCr_ && (byte == kLineFeed || byte == kNul)) {
      if (i > start) sink_->FromCaller(bytes + start, i - start);
      start = i + 1;
      afterCr_ = false;
      continue;
    }
    afterCr_ = byte == kCarriageReturn;
  }
  if (length > start) sink_->FromCaller(bytes + start, length - start);
}

}  // namespace pc
