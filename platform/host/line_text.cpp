#include "platform/host/line_text.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/bios/cp437.h"

namespace pc {

namespace {

constexpr int kByteValues = 256;
constexpr uint8_t kFirstHigh = 0x80;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kUnknown = '?';

bool IsContinuation(uint8_t byte) { return IsUtf8Continuation(byte); }

// 0 for a byte that begins no sequence of more than one byte.
int SequenceLength(uint8_t lead) {
  const int length = Utf8SequenceLength(lead);
  return length > 1 ? length : 0;
}

bool IsControl(uint8_t byte) { return byte < kFirstPrintable || byte == kDelete; }

std::array<Utf8Form, kByteValues> BuildForms() {
  std::array<Utf8Form, kByteValues> forms{};
  std::string text;
  for (int byte = 0; byte < kByteValues; ++byte) {
    Utf8Form& form = forms[byte];
    if (byte < kFirstHigh) {
      form.length = 1;
      form.bytes[0] = static_cast<uint8_t>(byte);
      continue;
    }
    text.clear();
    AppendUtf8(text, Cp437ToUnicode(static_cast<uint8_t>(byte)));
    form.length = static_cast<uint8_t>(text.size());
    std::memcpy(form.bytes, text.data(), text.size());
  }
  return forms;
}

}  // namespace

const Utf8Form& Cp437AsUtf8(uint8_t byte) {
  static const std::array<Utf8Form, kByteValues> forms = BuildForms();
  return forms[byte];
}

int Utf8Reader::Take(uint8_t byte, uint8_t (&out)[kTakeMax]) {
  int count = 0;
  if (have_ != 0) {
    if (IsContinuation(byte)) {
      sequence_[have_++] = byte;
      if (have_ < length_) return 0;
      out[count++] = Decode();
      have_ = 0;
      return count;
    }
    out[count++] = kUnknown;  // cut off by a byte that continues nothing
    have_ = 0;
  }
  if (byte < kFirstHigh) {
    out[count++] = byte;
    return count;
  }
  length_ = SequenceLength(byte);
  if (length_ == 0) {
    out[count++] = kUnknown;
    return count;
  }
  sequence_[0] = byte;
  have_ = 1;
  return count;
}

int Utf8Reader::Finish(uint8_t& out) {
  if (have_ == 0) return 0;
  have_ = 0;
  out = kUnknown;
  return 1;
}

// At most four bytes: the string stays in its own small buffer, off the heap.
uint8_t Utf8Reader::Decode() const {
  const std::string text(reinterpret_cast<const char*>(sequence_), static_cast<size_t>(have_));
  size_t pos = 0;
  char32_t codePoint = 0;
  uint8_t byte = 0;
  if (!NextUtf8(text, pos, codePoint) || !UnicodeToCp437(codePoint, byte) || IsControl(byte))
    return kUnknown;
  return byte;
}

}  // namespace pc
