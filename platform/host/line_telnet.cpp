#include "platform/host/line_telnet.h"

// libtelnet's header uses size_t without including <cstddef>.
#include <cstddef>
#include <libtelnet.h>

#include <cstring>

namespace pc {

namespace {

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kNul = '\0';
constexpr uint8_t kIac = TELNET_IAC;
constexpr unsigned char kNoFlags = 0;

// What the door does itself (us) and lets the caller do (him); libtelnet refuses the rest.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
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

}  // namespace

bool TelnetCodec::Start(Sink& sink) {
  Stop();
  sink_ = &sink;
  afterCr_ = false;
  droppingSubnegotiation_ = false;
  afterIac_ = false;
  inflating_ = false;
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, kNoFlags, this);
  if (telnet_ == nullptr) return false;
  for (const Offer& offer : kOffers) telnet_negotiate(telnet_, offer.command, offer.option);
  return true;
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
void TelnetCodec::Receive(const uint8_t* bytes, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    const bool ends = afterIac_;
    afterIac_ = bytes[i] == kIac;
    if (ends) {
      Parse(bytes + start, i + 1 - start);
      start = i + 1;
    }
  }
  if (length > start) Parse(bytes + start, length - start);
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
