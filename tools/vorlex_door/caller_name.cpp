#include "tools/vorlex_door/caller_name.h"

#include <cstddef>
#include <cstdint>

#include "platform/host/line_text.h"

namespace launcher {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;
// The lead byte of U+0080-U+00BF; C1 code points follow it with 0x80-0x9F.
constexpr unsigned char kLeadOfC1 = 0xC2;

// RFC 3629's well-formed sequences: the lead bytes, the length, and the range of the second
// byte, narrower where a wider one would encode an overlong form, a surrogate or a code point
// past U+10FFFF. The bytes after the second are continuation bytes.
struct LeadRange {
  unsigned char first, last;
  size_t length;
  unsigned char secondLow, secondHigh;
};
constexpr LeadRange kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

bool Continuation(unsigned char c) { return (c & kContinuationMask) == kContinuationBits; }

// The length of the well-formed UTF-8 sequence at text[at], or 0.
size_t SequenceLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  for (const LeadRange& range : kLeads) {
    if (lead < range.first || lead > range.last) continue;
    if (at + range.length > text.size()) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < range.secondLow || second > range.secondHigh) return 0;
    for (size_t i = 2; i < range.length; ++i) {
      if (!Continuation(static_cast<unsigned char>(text[at + i]))) return 0;
    }
    return range.length;
  }
  return 0;
}

}  // namespace

std::string CleanCallerName(std::string_view name) {
  std::string clean;
  clean.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < kFirstPrintable || c == kDelete) {
      clean += '?';
      ++i;
      continue;
    }
    if (c < kFirstC1) {
      clean += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = SequenceLength(name, i);
    if (length == 0) {
      clean += c <= kLastC1 ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    const unsigned char second = static_cast<unsigned char>(name[i + 1]);
    if (c == kLeadOfC1 && second <= kLastC1) {
      clean += '?';
    } else {
      clean.append(name.substr(i, length));
    }
    i += length;
  }
  return clean;
}

std::string CallerNameForDoor(std::string_view name) {
  const std::string clean = CleanCallerName(name);
  std::string door;
  door.reserve(clean.size());
  size_t i = 0;
  while (i < clean.size()) {
    const size_t length = static_cast<unsigned char>(clean[i]) < kFirstC1 ? 0 : SequenceLength(clean, i);
    if (length == 0) {
      door += clean[i++];
      continue;
    }
    pc::Utf8Reader reader;
    uint8_t out[pc::Utf8Reader::kTakeMax];
    for (size_t k = 0; k < length; ++k) {
      const int count = reader.Take(static_cast<uint8_t>(clean[i + k]), out);
      for (int j = 0; j < count; ++j) door += static_cast<char>(out[j]);
    }
    i += length;
  }
  return door;
}

}  // namespace launcher
