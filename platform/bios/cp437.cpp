#include "platform/bios/cp437.h"

namespace pc {
namespace {

constexpr char32_t kBlank = U' ';
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;
constexpr uint8_t kHouse = 0x7F;
constexpr uint8_t kFirstHigh = 0x80;

// Bytes 0x01-0x1F: the glyphs a PC shows for them (0x00 shows blank, see Cp437ToUnicode).
constexpr char32_t kLowGlyphs[kFirstPrintable] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

constexpr char32_t kHouseGlyph = U'\u2302';

// Bytes 0x80-0xFF, eight to a row.
constexpr char32_t kHighGlyphs[0x100 - kFirstHigh] = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// UTF-8 lead-byte classes and the code-point limits that make a sequence well-formed.
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationTag = 0x80;
constexpr uint8_t kContinuationBits = 0x3F;
constexpr uint8_t kTwoByteMask = 0xE0;
constexpr uint8_t kTwoByteTag = 0xC0;
constexpr uint8_t kThreeByteMask = 0xF0;
constexpr uint8_t kThreeByteTag = 0xE0;
constexpr uint8_t kFourByteMask = 0xF8;
constexpr uint8_t kFourByteTag = 0xF0;
constexpr char32_t kMaxOneByte = 0x7F;
constexpr char32_t kMaxTwoByte = 0x7FF;
constexpr char32_t kMaxThreeByte = 0xFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr int kBitsPerContinuation = 6;

}  // namespace

bool IsUtf8Continuation(uint8_t byte) { return (byte & kContinuationMask) == kContinuationTag; }

int Utf8SequenceLength(uint8_t lead) {
  if (lead <= kMaxOneByte) return 1;
  if ((lead & kTwoByteMask) == kTwoByteTag) return 2;
  if ((lead & kThreeByteMask) == kThreeByteTag) return 3;
  if ((lead & kFourByteMask) == kFourByteTag) return 4;
  return 0;
}

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte == 0) return kBlank;
  if (byte < kFirstPrintable) return kLowGlyphs[byte];
  if (byte <= kLastPrintable) return static_cast<char32_t>(byte);
  if (byte == kHouse) return kHouseGlyph;
  return kHighGlyphs[byte - kFirstHigh];
}

bool UnicodeToCp437(char32_t codePoint, uint8_t& byte) {
  if (codePoint >= kFirstPrintable && codePoint <= kLastPrintable) {
    byte = static_cast<uint8_t>(codePoint);
    return true;
  }
  if (codePoint == kHouseGlyph) {
    byte = kHouse;
    return true;
  }
  for (int i = 1; i < kFirstPrintable; ++i) {
    if (kLowGlyphs[i] == codePoint) {
      byte = static_cast<uint8_t>(i);
      return true;
    }
  }
  for (int i = 0; i < 0x100 - kFirstHigh; ++i) {
    if (kHighGlyphs[i] == codePoint) {
      byte = static_cast<uint8_t>(kFirstHigh + i);
      return true;
    }
  }
  return false;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint > kMaxCodePoint || (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate))
    codePoint = U'\uFFFD';
  auto continuation = [&](int shift) {
    out.push_back(static_cast<char>(kContinuationTag | ((codePoint >> shift) & kContinuationBits)));
  };
  if (codePoint <= kMaxOneByte) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint <= kMaxTwoByte) {
    out.push_back(static_cast<char>(kTwoByteTag | (codePoint >> kBitsPerContinuation)));
    continuation(0);
  } else if (codePoint <= kMaxThreeByte) {
    out.push_back(static_cast<char>(kThreeByteTag | (codePoint >> (2 * kBitsPerContinuation))));
    continuation(kBitsPerContinuation);
    continuation(0);
  } else {
    out.push_back(static_cast<char>(kFourByteTag | (codePoint >> (3 * kBitsPerContinuation))));
    continuation(2 * kBitsPerContinuation);
    continuation(kBitsPerContinuation);
    continuation(0);
  }
}

bool NextUtf8(const std::string& text, size_t& pos, char32_t& codePoint) {
  if (pos >= text.size()) return false;
  const uint8_t lead = static_cast<uint8_t>(text[pos]);
  int extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead <= kMaxOneByte) {
    codePoint = lead;
    ++pos;
    return true;
  } else if ((lead & kTwoByteMask) == kTwoByteTag) {
    extra = 1;
    value = lead & static_cast<uint8_t>(~kTwoByteMask);
    minimum = kMaxOneByte + 1;
  } else if ((lead & kThreeByteMask) == kThreeByteTag) {
    extra = 2;
    value = lead & static_cast<uint8_t>(~kThreeByteMask);
    minimum = kMaxTwoByte + 1;
  } else if ((lead & kFourByteMask) == kFourByteTag) {
    extra = 3;
    value = lead & static_cast<uint8_t>(~kFourByteMask);
    minimum = kMaxThreeByte + 1;
  } else {
    return false;
  }
  if (text.size() - pos <= static_cast<size_t>(extra)) return false;
  for (int i = 1; i <= extra; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[pos + i]);
    if ((next & kContinuationMask) != kContinuationTag) return false;
    value = (value << kBitsPerContinuation) | (next & kContinuationBits);
  }
  if (value < minimum || value > kMaxCodePoint) return false;
  if (value >= kFirstSurrogate && value <= kLastSurrogate) return false;
  codePoint = value;
  pos += static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace pc
