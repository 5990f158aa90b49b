// The drop file's number conversion and blank trimming on any text, against conversions
// written straight from their rules: blanks first, a sign, "$" for hexadecimal, then digits
// to the end; a decimal number within 32 bits signed, a hexadecimal one within 32 bits, its
// sign negating the pattern.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "door/dropfile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kMaxPositive = 2147483647ULL;
constexpr uint64_t kMaxNegative = 2147483648ULL;
constexpr uint64_t kMaxHex = 0xFFFFFFFFULL;
constexpr int kDecimal = 10;
constexpr int kHexadecimal = 16;

std::optional<int32_t> ReferenceConvert(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  const bool hex = !text.empty() && text[0] == '$';
  if (hex) text.remove_prefix(1);

  // from_chars takes no sign for an unsigned type and no prefix, so it sees digits only.
  uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stopped, error] =
      std::from_chars(text.data(), end, magnitude, hex ? kHexadecimal : kDecimal);
  if (error != std::errc() || stopped != end) return std::nullopt;

  if (hex) {
    if (magnitude > kMaxHex) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = ~bits + 1;
    return static_cast<int32_t>(bits);
  }
  if (magnitude > (negative ? kMaxNegative : kMaxPositive)) return std::nullopt;
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int32_t>(value);
}

std::string_view ReferenceTrim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void CheckConvert(const PString& text) {
  int32_t value = 0;
  const bool converted = ConvertInteger(text, value);
  const std::optional<int32_t> expected = ReferenceConvert(text.View());
  FUZZ_CHECK(converted == expected.has_value());
  if (converted) FUZZ_CHECK(value == *expected);
  FUZZ_CHECK(NumberOrZero(text) == expected.value_or(0));
}

const char kHexDigits[] = "0123456789ABCDEF";

PString HexText(uint32_t bits) {
  PString text("$");
  constexpr int kNibbles = 8;
  constexpr int kNibbleBits = 4;
  constexpr uint32_t kNibbleMask = 0xF;
  for (int shift = (kNibbles - 1) * kNibbleBits; shift >= 0; shift -= kNibbleBits)
    text.Append(kHexDigits[(bits >> shift) & kNibbleMask]);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PString text(reinterpret_cast<const char*>(data),
                     static_cast<int>(size > PString::kMax ? PString::kMax : size));
  CheckConvert(text);

  const PString trimmed = TrimSpaces(text);
  FUZZ_CHECK(trimmed.View() == ReferenceTrim(text.View()));
  CheckConvert(trimmed);

  // Texts the door writes itself convert back to their numbers.
  int32_t number = 0;
  if (size >= sizeof number) {
    std::memcpy(&number, data, sizeof number);
    int32_t value = 0;
    FUZZ_CHECK(ConvertInteger(PString::FromInt(number), value) && value == number);
    FUZZ_CHECK(ConvertInteger(HexText(static_cast<uint32_t>(number)), value) && value == number);
    FUZZ_CHECK(ConvertInteger(PString("  ") + PString::FromInt(number), value) && value == number);
  }
  return 0;
}
