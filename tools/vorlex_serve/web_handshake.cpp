#include "tools/vorlex_serve/web_handshake.h"

#include "tools/vorlex_serve/websocket_upgrade.h"

namespace serve {

namespace {

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';
constexpr const char* kWebSocketPath = "/ws";
constexpr const char* kTopTenPath = "/top";
constexpr const char* kPagePath = "/";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kNotBuilt =
    "The browser page of Vorlex was not built (npm was missing when the server was built).\n";

// A server's frames (RFC 6455 5.2): FIN with the opcode, an unmasked length below 126.
constexpr uint8_t kFin = 0x80;
constexpr uint8_t kOpcodeMask = 0x0F;
constexpr uint8_t kTextOpcode = 0x1;
constexpr uint8_t kCloseOpcode = 0x8;
constexpr uint8_t kLengthMask = 0x7F;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
constexpr size_t kMaskLength = 4;
constexpr size_t kShortPayloadMax = 125;
constexpr uint16_t kCloseGoingAway = 1001;
constexpr int kBitsPerByte = 8;
constexpr uint8_t kByteMask = 0xFF;

std::string ServerFrame(uint8_t opcode, std::string_view payload) {
  payload = payload.substr(0, kShortPayloadMax);
  std::string frame;
  frame += static_cast<char>(kFin | opcode);
  frame += static_cast<char>(payload.size());
  frame += payload;
  return frame;
}

std::string CloseFrame(uint16_t code) {
  const char payload[] = {static_cast<char>(code >> kBitsPerByte), static_cast<char>(code & kByteMask)};
  return ServerFrame(kCloseOpcode, std::string_view(payload, sizeof payload));
}

const char* Reason(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case kStatusOk:
      return "OK";
    case kStatusBadRequest:
      return "Bad Request";
    case kStatusForbidden:
      return "Forbidden";
    case kStatusNotFound:
      return "Not Found";
    case kStatusMethodNotAllowed:
      return "Method Not Allowed";
    case kStatusRequestTimeout:
      return "Request Timeout";
    case kStatusUpgradeRequired:
      return "Upgrade Required";
    case kStatusTooLarge:
      return "Request Header Fields Too Large";
    case kStatusUnavailable:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// What a close code the codec sent says of the caller's frames.
std::string CloseReason(uint16_t code) {
  switch (code) {
    case pc::WebSocketCodec::kProtocolError:
      return "a frame the protocol forbids (1002)";
    case pc::WebSocketCodec::kUnsupportedData:
      return "a binary message (1003)";
    case pc::WebSocketCodec::kInvalidPayload:
      return "text that is not UTF-8 (1007)";
    case pc::WebSocketCodec::kMessageTooBig:
      return "a frame over 64 KiB (1009)";
    default:
      return "close " + std::to_string(code);
  }
}

std::string HttpHead(int status, const std::string& type, size_t length, const std::string& extra, bool close) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  head += "Content-Type: " + type + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n";
  head += extra;
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

void WebHandshake::FrameBounds::Took(const uint8_t* bytes, size_t length) {
  while (length > 0) {
    if (payloadLeft_ > 0) {
      const size_t part = payloadLeft_ < length ? static_cast<size_t>(payloadLeft_) : length;
      payloadLeft_ -= part;
      bytes += part;
      length -= part;
      continue;
    }
    head_[have_++] = *bytes++;
    --length;
    if (have_ == 1) opcode_ = head_[0] & kOpcodeMask;
    if (have_ == 2) {
      const uint8_t short_length = head_[1] & kLengthMask;
      const size_t extended = short_length == kLength16 ? 2 : short_length == kLength64 ? 8 : 0;
      need_ = 2 + extended + ((head_[1] & kMaskBit) != 0 ? kMaskLength : 0);
    }
    if (have_ < need_) continue;
    const uint8_t short_length = head_[1] & kLengthMask;
    uint64_t payload = short_length;
    if (short_length >= kLength16) {
      const size_t extended = short_length == kLength16 ? 2 : 8;
      payload = 0;
      for (size_t i = 0; i < extended; ++i) payload = payload << kBitsPerByte | head_[2 + i];
    }
    have_ = 0;
    need_ = 2;
    payloadLeft_ = payload;
  }
}

WebHandshake::WebHandshake(const WebSite& site, const HandshakeLimits& limits, Admit admit)
    : Handshake(limits), site_(site), admit_(std::move(admit)), editor_(*this) {}

bool WebHandshake::WantsInput() const { return upgraded_ || !OutputPending(); }

size_t WebHandshake::Receive(const uint8_t* bytes, size_t length, Nanos now) {
  size_t taken = 0;
  while (!upgraded_ && taken < length && Current() == State::kPending && !OutputPending()) {
    const uint8_t byte = bytes[taken];
    refusing_ = Refusing::kBytes;
    if (!Count()) return taken + 1;
    ++taken;
    // CR LF between requests (RFC 9112 2.2) starts nothing.
    if (head_.empty() && (byte == kCarriageReturn || byte == kLineFeed)) continue;
    head_ += static_cast<char>(byte);
    if (EndsHead(head_)) Answer(now);
  }
  if (upgraded_ && Current() == State::kPending) taken += ReceiveFrames(bytes + taken, length - taken);
  return taken;
}

void WebHandshake::Tick(Nanos now) {
  if (Current() != State::kPending || now < Limits().deadline) return;
  // A connection kept for the browser's next request, with none begun, just ends.
  if (!upgraded_ && head_.empty() && !OutputPending()) return End("");
  refusing_ = Refusing::kTime;
  TimeIsUp(now);
}

void WebHandshake::Written(Nanos now) {
  if (Current() != State::kPending || upgraded_) return;
  if (closeAfterOutput_) return End("");
  generated_.clear();
  Restart(now);
}

void WebHandshake::Answer(Nanos now) {
  HttpRequest request;
  std::string why;
  const bool parsed = ParseHttpRequest(head_, request, why);
  head_.clear();
  if (!parsed) return Fail(kStatusBadRequest, why);
  // No body is read: one announced would be taken for the next request.
  if (request.Field("transfer-encoding") != nullptr ||
      (request.Field("content-length") != nullptr && *request.Field("content-length") != "0"))
    return Fail(kStatusBadRequest, "a request with a body");
  keepAlive_ = request.minorVersion >= 1 ? !request.HasToken("connection", "close")
                                         : request.HasToken("connection", "keep-alive");
  if (request.path == kWebSocketPath) return Upgrade(request, now);
  const bool headOnly = request.method == "HEAD";
  if (request.method != "GET" && !headOnly)
    return Fail(kStatusMethodNotAllowed, "the method " + ShownText(request.method, 20), "Allow: GET, HEAD\r\n");
  Serve(request, headOnly);
}

std::string WebHandshake::TelnetLine(std::string_view host) const {
  if (site_.telnetHost.empty()) return "";
  std::string name = site_.telnetHost;
  if (name == "*") {
    // The host the browser asked, without its port: "[::1]:8080" is ::1, "bbs.example:80" is bbs.example.
    std::string_view asked = host;
    if (!asked.empty() && asked.front() == '[') {
      asked = asked.substr(1, asked.find(']') - 1);
    } else if (asked.find(':') != std::string_view::npos) {
      asked = asked.substr(0, asked.rfind(':'));
    }
    name = ShownText(asked, 100);
  }
  return "Or call with telnet: telnet " + name + " " + std::to_string(site_.telnetPort);
}

void WebHandshake::Serve(const HttpRequest& request, bool headOnly) {
  const WebPage& page = *site_.page;
  if (request.path == kTopTenPath) {
    generated_ = TopTenText(site_.home);
  } else if (!page.Built() && request.path == kPagePath) {
    generated_ = kNotBuilt;
    return Respond(kStatusUnavailable, kPlainText, "", reinterpret_cast<const uint8_t*>(generated_.data()),
                   generated_.size(), headOnly);
  } else if (const WebFile* file = page.Find(request.path)) {
    if (request.path != kPagePath)
      return Respond(kStatusOk, file->type, "", reinterpret_cast<const uint8_t*>(file->body.data()), file->body.size(),
                     headOnly);
    const std::string* host = request.Field("host");
    generated_ = FillPage(file->body, TopTenText(site_.home), TelnetLine(host != nullptr ? *host : ""));
    return Respond(kStatusOk, file->type, "", reinterpret_cast<const uint8_t*>(generated_.data()), generated_.size(),
                   headOnly);
  } else {
    generated_ = "Not found.\n";
    return Respond(kStatusNotFound, kPlainText, "", reinterpret_cast<const uint8_t*>(generated_.data()),
                   generated_.size(), headOnly);
  }
  Respond(kStatusOk, kPlainText, "", reinterpret_cast<const uint8_t*>(generated_.data()), generated_.size(), headOnly);
}

void WebHandshake::Respond(int status, const std::string& type, const std::string& extra, const uint8_t* body,
                           size_t length, bool headOnly) {
  Write(HttpHead(status, type, length, extra, !keepAlive_));
  if (!headOnly) Attach(body, length);
  closeAfterOutput_ = !keepAlive_;
}

void WebHandshake::Fail(int status, const std::string& why, const std::string& extra, const std::string& text) {
  const std::string body = (text.empty() ? std::to_string(status) + " " + Reason(status) : text) + "\n";
  Write(HttpHead(status, kPlainText, body.size(), extra, true) + body);
  Refuse("", why);
}

void WebHandshake::Upgrade(const HttpRequest& request, Nanos now) {
  const UpgradeVerdict verdict = JudgeUpgrade(request, site_.origins);
  if (verdict.status != kStatusSwitching) {
    const std::string extra = verdict.status == kStatusUpgradeRequired
                                  ? "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                  : "";
    return Fail(verdict.status, verdict.why, extra);
  }
  const Admission admission = admit_();
  if (!admission.why.empty()) return Fail(kStatusUnavailable, admission.why, "", admission.line);
  if (!codec_.Start(*this)) return Fail(kStatusUnavailable, "the WebSocket frames cannot start");
  Write(std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
        "Sec-WebSocket-Accept: " + verdict.accept + "\r\n\r\n");
  upgraded_ = true;
  // The caller's name has the whole of the bounds from here.
  Restart(now);
  editor_.SetUtf8(true);
  editor_.Prompt();
  SendEcho();
}

size_t WebHandshake::ReceiveFrames(const uint8_t* bytes, size_t length) {
  size_t taken = 0;
  while (taken < length && Current() == State::kPending) {
    const size_t part = frames_.Left() < length - taken ? static_cast<size_t>(frames_.Left()) : length - taken;
    for (size_t i = 0; i < part; ++i) {
      refusing_ = Refusing::kBytes;
      if (!Count()) return taken + i + 1;
    }
    if (frames_.AtStart()) callerClosed_ = (bytes[taken] & kOpcodeMask) == kCloseOpcode;
    codec_.Receive(bytes + taken, part);
    frames_.Took(bytes + taken, part);
    taken += part;
    // The codec reads a frame's header with its first payload byte: a header that says too
    // much is refused at once, not once the caller sends more.
    if (frames_.TooLong() && !codec_.Closing()) {
      Write(CloseFrame(pc::WebSocketCodec::kMessageTooBig));
      Refuse("", "closed with " + CloseReason(pc::WebSocketCodec::kMessageTooBig));
      break;
    }
    SendEcho();
    if (codec_.Closing()) {
      CodecClosed();
      break;
    }
    if (frames_.AtStart() && editor_.Entered()) {
      // The door starts on a clear screen, as a BBS clears it before a door: the page's
      // terminal holds 25 rows, and the name's lines would push the top of the door's first
      // screen out of them.
      Show(reinterpret_cast<const uint8_t*>(kClearScreen.data()), kClearScreen.size());
      SendEcho();
      Finish();
      break;
    }
  }
  return taken;
}

void WebHandshake::FromCaller(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) editor_.Typed(bytes[i]);
}

void WebHandshake::SendEcho() {
  if (!echo_.empty()) codec_.SendText(reinterpret_cast<const uint8_t*>(echo_.data()), echo_.size());
  echo_.clear();
}

void WebHandshake::CodecClosed() {
  const uint16_t code = codec_.CloseCode();
  if (callerClosed_ && code != pc::WebSocketCodec::kProtocolError) {
    End("left before the door started (close " + std::to_string(code) + ")");
    return;
  }
  Refuse("", "closed with " + CloseReason(code));
}

std::string WebHandshake::LastWords(std::string_view text) const {
  if (upgraded_) return ServerFrame(kTextOpcode, "\r\n" + std::string(text) + "\r\n") + CloseFrame(kCloseGoingAway);
  return Turned(text);
}

std::string WebHandshake::Turned(std::string_view text) {
  const std::string body = std::string(text) + "\n";
  return HttpHead(kStatusUnavailable, kPlainText, body.size(), "", true) + body;
}

std::string WebHandshake::RefusalLine(std::string_view text) const {
  if (upgraded_) return ServerFrame(kTextOpcode, "\r\n" + std::string(text) + "\r\n") + CloseFrame(kClosePolicy);
  const int status = refusing_ == Refusing::kTime ? kStatusRequestTimeout : kStatusTooLarge;
  const std::string body = std::string(text) + "\n";
  return HttpHead(status, kPlainText, body.size(), "", true) + body;
}

}  // namespace serve
