#pragma once
// A browser's connection before the door: HTTP/1.1 requests for the page and its files, the
// top ten (/top), each answered whole before the next is read, on one connection for as long
// as the browser keeps it; then the WebSocket handshake at /ws, after which the caller gives
// a name in the page's terminal (NameEditor) over WebSocket frames (pc::WebSocketCodec, the
// door's own framing). The machine takes the caller's bytes a whole frame at a time: once the
// frame that holds the Enter is in, what follows is the door's, and the door's codec starts at
// a frame's first byte. What a caller types after the Enter inside that same frame (a pasted
// line) is not kept.

#include <functional>
#include <string>
#include <vector>

#include "platform/host/line_websocket.h"
#include "tools/vorlex_serve/handshake.h"
#include "tools/vorlex_serve/http_request.h"
#include "tools/vorlex_serve/name_editor.h"
#include "tools/vorlex_serve/web_page.h"

namespace serve {

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
constexpr int kStatusMethodNotAllowed = 405;
constexpr int kStatusRequestTimeout = 408;
constexpr int kStatusTooLarge = 431;
constexpr int kStatusUnavailable = 503;
// The close of a caller who broke a bound before the door (time, bytes): policy violation.
constexpr uint16_t kClosePolicy = 1008;

// What every browser caller of one server is served.
struct WebSite {
  const WebPage* page = nullptr;
  std::string home;
  std::vector<std::string> origins;  // empty: the page's own
  // The telnet listener the page names: its host (empty: none; "*" for every address, which
  // the page names by the host the browser asked) and port.
  std::string telnetHost;
  int telnetPort = 0;
};

// The server's answer when the browser asks for the WebSocket: empty when the connection may
// become a caller (it then counts against the callers' bounds), else the line for the
// browser and why for the log.
struct Admission {
  std::string line;
  std::string why;
};

class WebHandshake final : public Handshake, private pc::WebSocketCodec::Sink, private NameEditor::Screen {
 public:
  using Admit = std::function<Admission()>;
  WebHandshake(const WebSite& site, const HandshakeLimits& limits, Admit admit);

  size_t Receive(const uint8_t* bytes, size_t length, Nanos now) override;
  void Tick(Nanos now) override;
  bool WantsInput() const override;
  void Written(Nanos now) override;

  // Whether the browser has the WebSocket (the connection is a caller, no longer a page's).
  bool Upgraded() const { return upgraded_; }
  // Once done: the name in CP437, cleaned.
  const std::string& Name() const { return editor_.Name(); }

  // The telnet line of the page for a browser that asked for host (the Host header).
  std::string TelnetLine(std::string_view host) const;
  // A last line from the server (it stops, or cannot start the door), as the connection
  // carries it now: an HTTP answer before the WebSocket, a text message and a close after.
  std::string LastWords(std::string_view text) const;
  // The same before any machine: the answer to a browser turned away at once.
  static std::string Turned(std::string_view text);

 private:
  // Where a frame of the caller's ends, read from its header: the codec is given no byte past
  // the frame it reads.
  class FrameBounds {
   public:
    bool AtStart() const { return have_ == 0 && payloadLeft_ == 0; }
    uint64_t Left() const { return payloadLeft_ > 0 ? payloadLeft_ : need_ - have_; }
    uint8_t Opcode() const { return opcode_; }
    // Whether the frame being read says it carries more than a frame may.
    bool TooLong() const { return payloadLeft_ > pc::WebSocketCodec::kFrameMax; }
    void Took(const uint8_t* bytes, size_t length);

   private:
    static constexpr size_t kHeadMax = 14;
    uint8_t head_[kHeadMax] = {};
    size_t have_ = 0;
    size_t need_ = 2;
    uint64_t payloadLeft_ = 0;
    uint8_t opcode_ = 0;
  };
  enum class Refusing { kBytes, kTime };

  // pc::WebSocketCodec::Sink
  void FromCaller(const uint8_t* bytes, size_t length) override;
  void ToCaller(const uint8_t* bytes, size_t length) override { Write(bytes, length); }
  size_t Room() const override { return kOutputMax - OutputLength(); }
  // NameEditor::Screen
  void Show(const uint8_t* bytes, size_t length) override { echo_.append(reinterpret_cast<const char*>(bytes), length); }

  std::string RefusalLine(std::string_view text) const override;
  void Answer(Nanos now);
  void Serve(const HttpRequest& request, bool headOnly);
  void Upgrade(const HttpRequest& request, Nanos now);
  void Respond(int status, const std::string& type, const std::string& extra, const uint8_t* body, size_t length,
               bool headOnly);
  void Fail(int status, const std::string& why, const std::string& extra = "", const std::string& text = "");
  size_t ReceiveFrames(const uint8_t* bytes, size_t length);
  void SendEcho();
  void CodecClosed();

  const WebSite& site_;
  Admit admit_;
  std::string head_;  // the request so far
  bool keepAlive_ = true;
  bool closeAfterOutput_ = false;
  Refusing refusing_ = Refusing::kBytes;
  std::string generated_;  // a filled page or the top ten, being written

  bool upgraded_ = false;
  pc::WebSocketCodec codec_;
  FrameBounds frames_;
  bool callerClosed_ = false;
  NameEditor editor_;
  std::string echo_;
};

}  // namespace serve
