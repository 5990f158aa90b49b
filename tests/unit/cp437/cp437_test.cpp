#include "platform/bios/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <iterator>
#include <set>
#include <string>

namespace {

// glibc's converter agrees with the PC for the printable ASCII range and the upper half;
// below 0x20 and at 0x7F it gives control characters, so those are checked on their own.
char32_t HostCp437(uint8_t byte) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in = static_cast<char>(byte);
  unsigned char out[4] = {};
  char* inPtr = &in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  const size_t converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  EXPECT_NE(converted, static_cast<size_t>(-1)) << "byte " << int{byte};
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

std::u32string Decode(const std::string& utf8) {
  std::u32string result;
  size_t pos = 0;
  char32_t codePoint = 0;
  while (pos < utf8.size()) {
    const bool decoded = pc::NextUtf8(utf8, pos, codePoint);
    EXPECT_TRUE(decoded) << "at " << pos;
    if (!decoded) break;
    result.push_back(codePoint);
  }
  return result;
}

TEST(Cp437Table, MatchesTheHostConverterOutsideTheGlyphRange) {
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;
    EXPECT_EQ(pc::Cp437ToUnicode(static_cast<uint8_t>(byte)), HostCp437(static_cast<uint8_t>(byte)))
        << "byte " << byte;
  }
}

TEST(Cp437Table, LowBytesAndDeleteShowThePcGlyphs) {
  const std::u32string glyphs = Decode("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  ASSERT_EQ(glyphs.size(), 31u);
  for (int byte = 1; byte < 0x20; ++byte)
    EXPECT_EQ(pc::Cp437ToUnicode(static_cast<uint8_t>(byte)), glyphs[byte - 1]) << "byte " << byte;
  EXPECT_EQ(pc::Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(pc::Cp437ToUnicode(0x00), U' ');
}

TEST(Cp437Table, EveryByteButNulComesBackFromItsCodePoint) {
  std::set<char32_t> seen;
  for (int byte = 1; byte <= 0xFF; ++byte) {
    const char32_t codePoint = pc::Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_TRUE(seen.insert(codePoint).second) << "byte " << byte << " repeats a code point";
    uint8_t back = 0;
    ASSERT_TRUE(pc::UnicodeToCp437(codePoint, back)) << "byte " << byte;
    EXPECT_EQ(back, byte);
  }
  uint8_t blank = 0;
  ASSERT_TRUE(pc::UnicodeToCp437(pc::Cp437ToUnicode(0), blank));
  EXPECT_EQ(blank, 0x20);
}

TEST(Cp437Table, CodePointsThePcLacksAreRefused) {
  const char32_t lacking[] = {U'\0',     U'\t',         U'\n',     U'\r',     0x1B,
                              0x7F,      U'\u0080',     U'\u20AC', U'\u2013', U'\u00A8',
                              U'\uFFFD', U'\U0001F600', 0x110000};
  for (char32_t codePoint : lacking) {
    uint8_t byte = 0x55;
    EXPECT_FALSE(pc::UnicodeToCp437(codePoint, byte))
        << std::hex << static_cast<uint32_t>(codePoint);
  }
}

struct Utf8Case {
  char32_t codePoint;
  const char* bytes;
};

const Utf8Case kUtf8Cases[] = {
    {U'A', "A"},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {U'\u00E9', "\xC3\xA9"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {U'\u2302', "\xE2\x8C\x82"},
    {0xD7FF, "\xED\x9F\xBF"},
    {0xE000, "\xEE\x80\x80"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {U'\U0001F600', "\xF0\x9F\x98\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

TEST(Utf8, AppendWritesEachLengthOfSequence) {
  for (const Utf8Case& c : kUtf8Cases) {
    std::string out = "x";
    pc::AppendUtf8(out, c.codePoint);
    EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << static_cast<uint32_t>(c.codePoint);
  }
}

TEST(Utf8, AppendWritesTheReplacementForWhatIsNoCharacter) {
  for (char32_t codePoint : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    pc::AppendUtf8(out, codePoint);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << std::hex << static_cast<uint32_t>(codePoint);
  }
}

TEST(Utf8, NextDecodesAndAdvancesPastTheSequence) {
  for (const Utf8Case& c : kUtf8Cases) {
    const std::string text = std::string("<") + c.bytes + ">";
    size_t pos = 1;
    char32_t codePoint = 0;
    ASSERT_TRUE(pc::NextUtf8(text, pos, codePoint))
        << std::hex << static_cast<uint32_t>(c.codePoint);
    EXPECT_EQ(codePoint, c.codePoint);
    EXPECT_EQ(pos, text.size() - 1);
  }
}

TEST(Utf8, NextRefusesMalformedSequencesAndStaysPut) {
  const char* malformed[] = {
      "\x80",              // a continuation byte with no lead
      "\xBF",              //
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong 0x7F
      "\xE0\x80\x80",      // overlong in three bytes
      "\xE0\x9F\xBF",      // overlong 0x7FF
      "\xF0\x8F\xBF\xBF",  // overlong 0xFFFF
      "\xED\xA0\x80",      // surrogate D800
      "\xED\xBF\xBF",      // surrogate DFFF
      "\xF4\x90\x80\x80",  // 0x110000
      "\xF5\x80\x80\x80",  //
      "\xF8\x88\x80\x80\x80",
      "\xFF",
      "\xC3",          // cut short
      "\xE2\x8C",      //
      "\xF0\x9F\x98",  //
      "\xE2\x41\x82",  // a plain byte where a continuation belongs
      "\xC3\xC3\xA9",  //
  };
  for (size_t i = 0; i < std::size(malformed); ++i) {
    const std::string text = std::string("ab") + malformed[i];
    size_t pos = 2;
    char32_t codePoint = U'?';
    EXPECT_FALSE(pc::NextUtf8(text, pos, codePoint)) << "case " << i;
    EXPECT_EQ(pos, 2u);
  }
}

TEST(Utf8, NextAtTheEndReportsNothingLeft) {
  const std::string text = "a";
  size_t pos = 1;
  char32_t codePoint = 0;
  EXPECT_FALSE(pc::NextUtf8(text, pos, codePoint));
  EXPECT_EQ(pos, 1u);
}

}  // namespace
