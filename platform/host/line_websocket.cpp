#include "platform/host/line_websocket.h"

#include <sys/types.h>
#include <wslay/wslay.h>

namespace pc {

namespace {

constexpr uint8_t kServerFrame = 0;  // a server's frames are not masked
constexpr size_t kCloseCodeLength = 2;
constexpr int kBitsPerByte = 8;
constexpr uint8_t kByteMask = 0xFF;

}  // namespace

bool WebSocketCodec::Start(Sink& sink) {
  Stop();
  sink_ = &sink;
  closeSent_ = false;
  closeCode_ = 0;
  closePending_ = false;
  inFrame_ = false;
  inMessage_ = false;
  utf8Left_ = 0;
  partialCount_ = 0;
  const wslay_frame_callbacks callbacks = {
      [](const uint8_t* data, size_t length, int flags, void* codec) -> ssize_t {
        return OnSend(data, length, flags, codec);
      },
      [](uint8_t* buffer, size_t length, int flags, void* codec) -> ssize_t {
        return OnReceive(buffer, length, flags, codec);
      },
      nullptr,
  };
  return wslay_frame_context_init(&frames_, &callbacks, this) == 0;
}

void WebSocketCodec::Stop() {
  if (frames_ != nullptr) wslay_frame_context_free(frames_);
  frames_ = nullptr;
}

long WebSocketCodec::OnSend(const uint8_t* data, size_t length, int, void* codec) {
  WebSocketCodec& self = *static_cast<WebSocketCodec*>(codec);
  // Room was asked for before the frame: what does not fit now is dropped with the frame.
  if (self.sink_->Room() < length) return WSLAY_ERR_WOULDBLOCK;
  self.sink_->ToCaller(data, length);
  return static_cast<long>(length);
}

long WebSocketCodec::OnReceive(uint8_t* buffer, size_t length, int, void* codec) {
  WebSocketCodec& self = *static_cast<WebSocketCodec*>(codec);
  if (self.inputLeft_ == 0) return WSLAY_ERR_WOULDBLOCK;
  const size_t count = length < self.inputLeft_ ? length : self.inputLeft_;
  for (size_t i = 0; i < count; ++i) buffer[i] = self.input_[i];
  self.input_ += count;
  self.inputLeft_ -= count;
  return static_cast<long>(count);
}

void WebSocketCodec::Receive(const uint8_t* bytes, size_t length) {
  input_ = bytes;
  inputLeft_ = length;
  while (!closeSent_ && frames_ != nullptr) {
    wslay_frame_iocb frame = {};
    const ssize_t got = wslay_frame_recv(frames_, &frame);
    if (got == WSLAY_ERR_WANT_READ) break;
    if (got < 0) {
      Close(kProtocolError);
      break;
    }
    // wslay reads ahead into a buffer of its own: the loop goes on until it wants more bytes.
    Frame(frame, static_cast<size_t>(got));
  }
  input_ = nullptr;
  inputLeft_ = 0;
}

void WebSocketCodec::Pump() {
  if (!closePending_) return;
  const uint8_t payload[kCloseCodeLength] = {static_cast<uint8_t>(closeCode_ >> kBitsPerByte),
                                             static_cast<uint8_t>(closeCode_ & kByteMask)};
  closePending_ = !SendFrame(WSLAY_CONNECTION_CLOSE, payload, sizeof payload);
}

// One piece of a frame's payload; its header comes with every piece.
void WebSocketCodec::Frame(const wslay_frame_iocb& frame, size_t got) {
  if (!inFrame_) {
    opcode_ = frame.opcode;
    fin_ = frame.fin != 0;
    frameLeft_ = frame.payload_length;
    inFrame_ = true;
    controlLength_ = 0;
    const bool control = wslay_is_ctrl_frame(opcode_);
    if (frame.mask == 0 || frame.rsv != WSLAY_RSV_NONE) return Close(kProtocolError);
    if (control && (!fin_ || frameLeft_ > kControlMax)) return Close(kProtocolError);
    if (control && opcode_ != WSLAY_CONNECTION_CLOSE && opcode_ != WSLAY_PING && opcode_ != WSLAY_PONG)
      return Close(kProtocolError);
    if (!control && opcode_ != WSLAY_CONTINUATION_FRAME && opcode_ != WSLAY_TEXT_FRAME &&
        opcode_ != WSLAY_BINARY_FRAME)
      return Close(kProtocolError);
    if (opcode_ == WSLAY_CONTINUATION_FRAME && !inMessage_) return Close(kProtocolError);
    if ((opcode_ == WSLAY_TEXT_FRAME || opcode_ == WSLAY_BINARY_FRAME) && inMessage_)
      return Close(kProtocolError);
    if (opcode_ == WSLAY_BINARY_FRAME) return Close(kUnsupportedData);
    if (frameLeft_ > kFrameMax) return Close(kMessageTooBig);
    if (!control) inMessage_ = !fin_;
  }
  if (wslay_is_ctrl_frame(opcode_)) {
    for (size_t i = 0; i < got && controlLength_ < kControlMax; ++i) control_[controlLength_++] = frame.data[i];
  } else {
    Data(frame.data, got);
  }
  frameLeft_ -= got;
  if (frameLeft_ > 0 || closeSent_) return;
  inFrame_ = false;
  if (wslay_is_ctrl_frame(opcode_)) return Control(opcode_);
  if (fin_ && utf8Left_ != 0) Close(kInvalidPayload);  // the message ends inside a character
}

// The caller's text goes on in whole characters; a character cut between two frames waits for
// its end, and one that is no UTF-8 ends the call before any of it is taken.
void WebSocketCodec::Data(const uint8_t* bytes, size_t length) {
  constexpr size_t kPiece = 256;
  uint8_t piece[kPiece + sizeof partial_];
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!TakeUtf8(bytes[i])) {
      if (count > 0) sink_->FromCaller(piece, count);
      return Close(kInvalidPayload);
    }
    if (utf8Left_ > 0) continue;
    for (int j = 0; j < partialCount_; ++j) piece[count++] = partial_[j];
    partialCount_ = 0;
    if (count >= kPiece) {
      sink_->FromCaller(piece, count);
      count = 0;
    }
  }
  if (count > 0) sink_->FromCaller(piece, count);
}

// Takes the next byte of the text into the character being read; false when the text stops
// being well-formed UTF-8 there (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool WebSocketCodec::TakeUtf8(uint8_t byte) {
  if (utf8Left_ > 0) {
    if (byte < utf8Low_ || byte > utf8High_) return false;
    --utf8Left_;
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    utf8Left_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8Left_ = 2;
    if (byte == 0xE0) utf8Low_ = 0xA0;
    if (byte == 0xED) utf8High_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8Left_ = 3;
    if (byte == 0xF0) utf8Low_ = 0x90;
    if (byte == 0xF4) utf8High_ = 0x8F;
  } else if (byte >= 0x80) {
    return false;
  }
  partial_[partialCount_++] = byte;
  return true;
}

void WebSocketCodec::Control(uint8_t opcode) {
  if (opcode == WSLAY_PING) {
    // A ping not answered for want of room is one the caller sends again.
    SendFrame(WSLAY_PONG, control_, controlLength_);
    return;
  }
  if (opcode != WSLAY_CONNECTION_CLOSE) return;
  if (controlLength_ == 1) return Close(kProtocolError);
  uint16_t code = kNormalClosure;
  if (controlLength_ >= kCloseCodeLength) code = static_cast<uint16_t>(control_[0] << kBitsPerByte | control_[1]);
  // The caller's close is answered with its own code, one a close may carry (RFC 6455 7.4).
  const bool sendable = (code >= kNormalClosure && code <= kUnsupportedData) ||
                        (code >= kInvalidPayload && code <= kLastProtocolCode) ||
                        (code >= kFirstApplicationCode && code <= kLastApplicationCode);
  Close(sendable ? code : uint16_t{kProtocolError});
}

// The close goes out now or, when the connection has no room for it, at the next Pump; the
// call is over either way: nothing more is read or sent.
void WebSocketCodec::Close(uint16_t code) {
  if (closeSent_) return;
  closeCode_ = code;
  closePending_ = true;
  Pump();
  closeSent_ = true;
  inFrame_ = false;
}

bool WebSocketCodec::SendText(const uint8_t* bytes, size_t length) {
  if (closeSent_) return false;
  return SendFrame(WSLAY_TEXT_FRAME, bytes, length);
}

bool WebSocketCodec::SendFrame(uint8_t opcode, const uint8_t* bytes, size_t length) {
  if (frames_ == nullptr || sink_->Room() < length + kHeaderMax) return false;
  wslay_frame_iocb frame = {};
  frame.fin = 1;
  frame.opcode = opcode;
  frame.mask = kServerFrame;
  frame.payload_length = length;
  frame.data = bytes;
  frame.data_length = length;
  return wslay_frame_send(frames_, &frame) == static_cast<ssize_t>(length);
}

}  // namespace pc
