#pragma once
// The telnet protocol on a line, through libtelnet: at the start the door offers to echo, to
// suppress go-ahead and binary both ways, so that every CP437 byte passes; every other option
// is refused. 0xFF is doubled out and undoubled in; the caller's CR NUL and CR LF read as CR.

#include <cstddef>
#include <cstdint>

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
  };

  TelnetCodec() = default;
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;
  ~TelnetCodec() { Stop(); }

  // Starts the protocol and makes the offers. False when libtelnet cannot start.
  bool Start(Sink& sink);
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

  telnet_t* telnet_ = nullptr;
  Sink* sink_ = nullptr;
  bool afterCr_ = false;
  bool droppingSubnegotiation_ = false;
  bool afterIac_ = false;
  bool inflating_ = false;
};

}  // namespace pc
