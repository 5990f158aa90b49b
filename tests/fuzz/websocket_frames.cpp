// A browser caller's bytes as a WebSocket line takes them, in pieces of any size: whatever they
// are, the text that reaches the door is well-formed UTF-8 and no longer than the input,
// nothing reaches it once a close is decided, and what goes back to the caller is whole
// unmasked frames: pongs of at most 125 bytes and at most one close, the last.
//
// The input: one byte giving the size of each piece (1 to 64), then the bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/line_websocket.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint8_t kFin = 0x80;
constexpr uint8_t kClose = 0x8;
constexpr uint8_t kPong = 0xA;

class Recorder : public pc::WebSocketCodec::Sink {
 public:
  void FromCaller(const uint8_t* bytes, size_t length) override {
    fuzz::Check(!closing, "no text once a close is decided", __FILE__, __LINE__);
    text.append(reinterpret_cast<const char*>(bytes), length);
  }
  void ToCaller(const uint8_t* bytes, size_t length) override {
    out.append(reinterpret_cast<const char*>(bytes), length);
  }
  size_t Room() const override { return 1 << 20; }

  std::string text;
  std::string out;
  bool closing = false;
};

bool WellFormedUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    int more = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size() && more > 0) return false;
    for (int k = 1; k <= more; ++k) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// The frames the codec sent: each header unmasked, pongs and one close at the end.
void CheckSent(const std::string& out) {
  size_t at = 0;
  bool closed = false;
  while (at < out.size()) {
    fuzz::Check(!closed, "nothing after the close", __FILE__, __LINE__);
    fuzz::Check(at + 2 <= out.size(), "a whole frame header", __FILE__, __LINE__);
    const uint8_t first = static_cast<uint8_t>(out[at]);
    const uint8_t second = static_cast<uint8_t>(out[at + 1]);
    fuzz::Check((second & 0x80) == 0, "unmasked", __FILE__, __LINE__);
    const size_t length = second & 0x7F;
    fuzz::Check(length <= 125, "a control frame's length", __FILE__, __LINE__);
    fuzz::Check(first == (kFin | kPong) || (first == (kFin | kClose) && length == 2), "a pong or a close",
                __FILE__, __LINE__);
    closed = first == (kFin | kClose);
    at += 2 + length;
    fuzz::Check(at <= out.size(), "a whole frame", __FILE__, __LINE__);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  Recorder sink;
  pc::WebSocketCodec codec;
  fuzz::Check(codec.Start(sink), "the codec starts", __FILE__, __LINE__);
  for (size_t at = 1; at < size; at += piece) {
    const size_t length = size - at < piece ? size - at : piece;
    codec.Receive(data + at, length);
    sink.closing = codec.Closing();
  }
  fuzz::Check(sink.text.size() <= size - 1, "no more text than bytes", __FILE__, __LINE__);
  fuzz::Check(WellFormedUtf8(sink.text), "the door gets well-formed UTF-8", __FILE__, __LINE__);
  CheckSent(sink.out);
  fuzz::Check(codec.Closing() == (codec.CloseCode() != 0), "a close has its code", __FILE__, __LINE__);
  return 0;
}
