#pragma once
// The telnet protocol on a line, through libtelnet: at the start the door offers to echo, to
// suppress go-ahead and binary both ways, so that every CP437 byte passes; a line that asks the
// caller's character set also asks for CHARSET (RFC 2066); every other option is refused.
// 0xFF is doubled out and undoubled in; the caller's CR NUL and CR LF read as CR.

#include <cstddef>
#include <cstdint>

#include "platform/host/line_charset.h"

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetCodec {
 public:
  // Where the codec's bytes go.
  class Sink {
   public:
    virtual ~Sink() = default;
    // The caller's data, the protocol taken out.
    virtual void FromCaller(const uint8_t* bytes, size_t length) = 0;
    // Data and protocol for the connection.
    virtual void ToCaller(const uint8_t* bytes, size_t length) = 0;
    // The client's answer on CHARSET, once, for a codec started asking for it.
    virtual void CharsetAnswered(TelnetCharset) {}
  };

  TelnetCodec() = default;
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;
  ~TelnetCodec() { Stop(); }

  // Starts the protocol and makes the offers; askCharset adds DO CHARSET. False when libtelnet
  // cannot start.
  bool Start(Sink& sink, bool askCharset = false);
  void Stop();
  bool Started() const { return telnet_ != nullptr; }

  // Bytes from the connection.
  void Receive(const uint8_t* bytes, size_t length);
  // The door's data for the caller.
  void Send(const uint8_t* bytes, size_t length);

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* codec);
  void Data(const uint8_t* bytes, size_t length);
  void Parse(const uint8_t* bytes, size_t length);
  void CharsetSubnegotiation(const uint8_t* bytes, size_t length);
  void AnswerRequest(const uint8_t* bytes, size_t length);
  void Answered(TelnetCharset answer);
  bool WatchForRefusal(uint8_t byte);

  telnet_t* telnet_ = nullptr;
  Sink* sink_ = nullptr;
  bool afterCr_ = false;
  bool droppingSubnegotiation_ = false;
  bool afterIac_ = false;
  bool inflating_ = false;
  bool charsetAsked_ = false;   // started asking: the client's CHARSET messages are answered
  bool askingCharset_ = false;  // until the client has answered on CHARSET
  bool requestedCharset_ = false;
  enum class Command : uint8_t { kNone, kIac, kWont };
  Command command_ = Command::kNone;
};

}  // namespace pc
