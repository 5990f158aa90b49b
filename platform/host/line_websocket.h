#pragma once
// WebSocket frames on a line (RFC 6455), for callers in a web browser: the door server has
// answered the HTTP upgrade, and the line then carries frames both ways. The framing is
// wslay's (its frame API, which allocates nothing per frame); what the frames mean is here.
// The caller's text messages are the caller's keys, in UTF-8; the door's output goes out as
// text messages. A ping is answered, a close is answered and ends the call; what the protocol
// forbids ends the call with a close of its code: an unmasked frame, a reserved bit or
// opcode, a fragmented or long control frame, a continuation without a message or a new
// message inside one (1002), a binary message (1003), text that is not UTF-8 (1007), a frame
// of more than kFrameMax bytes (1009).

#include <cstddef>
#include <cstdint>

struct wslay_frame_context;
struct wslay_frame_iocb;

namespace pc {

class WebSocketCodec {
 public:
  static constexpr uint64_t kFrameMax = 64 * 1024;
  static constexpr size_t kControlMax = 125;
  // The most bytes a text frame's header adds to its payload, as a server sends it.
  static constexpr size_t kHeaderMax = 10;

  enum : uint16_t {
    kNormalClosure = 1000,
    kProtocolError = 1002,
    kUnsupportedData = 1003,
    kInvalidPayload = 1007,
    kMessageTooBig = 1009,
    kLastProtocolCode = 1011,
    kFirstApplicationCode = 3000,  // libraries' and applications' own codes
    kLastApplicationCode = 4999,
  };

  class Sink {
   public:
    virtual ~Sink() = default;
    // The caller's text, a piece at a time, each of whole characters.
    virtual void FromCaller(const uint8_t* bytes, size_t length) = 0;
    // Frames for the connection; the codec asks for room first (Room).
    virtual void ToCaller(const uint8_t* bytes, size_t length) = 0;
    virtual size_t Room() const = 0;
  };

  WebSocketCodec() = default;
  WebSocketCodec(const WebSocketCodec&) = delete;
  WebSocketCodec& operator=(const WebSocketCodec&) = delete;
  ~WebSocketCodec() { Stop(); }

  bool Start(Sink& sink);
  void Stop();
  bool Started() const { return frames_ != nullptr; }

  // Bytes from the connection.
  void Receive(const uint8_t* bytes, size_t length);
  // The door's text for the caller as one text message; false when the connection has no
  // room for it now (nothing is sent then) or the call is closing.
  bool SendText(const uint8_t* bytes, size_t length);
  // Sends a close that found no room before.
  void Pump();
  // The door ends the call: a close of 1000 is decided, as Close() decides one.
  void EndCall() { Close(kNormalClosure); }
  // The call is over: a close is decided (an answer, or the door's refusal of what came) and
  // has gone to the connection. The line ends the connection once it has been written.
  bool Closed() const { return closeSent_ && !closePending_; }
  // A close is decided, written or not.
  bool Closing() const { return closeSent_; }
  // The code of the close that went out, 0 before.
  uint16_t CloseCode() const { return closeCode_; }

 private:
  static long OnSend(const uint8_t* data, size_t length, int flags, void* codec);
  static long OnReceive(uint8_t* buffer, size_t length, int flags, void* codec);

  void Frame(const wslay_frame_iocb& frame, size_t got);
  void Data(const uint8_t* bytes, size_t length);
  bool TakeUtf8(uint8_t byte);
  void Control(uint8_t opcode);
  void Close(uint16_t code);
  bool SendFrame(uint8_t opcode, const uint8_t* bytes, size_t length);

  wslay_frame_context* frames_ = nullptr;
  Sink* sink_ = nullptr;
  const uint8_t* input_ = nullptr;
  size_t inputLeft_ = 0;

  bool closeSent_ = false;  // decided: nothing more is read or sent
  uint16_t closeCode_ = 0;
  bool closePending_ = false;  // a close waits for room

  // The frame being read.
  bool inFrame_ = false;
  uint64_t frameLeft_ = 0;
  uint8_t opcode_ = 0;
  bool fin_ = false;
  // A text message begun by a frame without fin: continuations follow.
  bool inMessage_ = false;
  // A control frame's payload, answered once whole.
  uint8_t control_[kControlMax] = {};
  size_t controlLength_ = 0;
  // UTF-8 across frames: continuation bytes still wanted, and the bounds of the next one.
  int utf8Left_ = 0;
  uint8_t utf8Low_ = 0x80;
  uint8_t utf8High_ = 0xBF;
  // The bytes of a character not yet whole, given to the sink once it is.
  uint8_t partial_[4] = {};
  int partialCount_ = 0;
};

}  // namespace pc
