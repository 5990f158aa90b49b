// The length-prefixed string: at most 255 characters, cut rather than overrun, byte-exact.

#include "platform/dos/pstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(PString, TextsLongerThanTheMaximumAreCut) {
  const std::string longText(300, 'x');
  struct BuildCase {
    const char* what;
    PString value;
    int length;
  };
  PString appended = PString::Repeat('a', 250);
  appended.Append(std::string_view("0123456789"));
  PString byChar = PString::Repeat('b', 255);
  byChar += 'c';
  PString joined = PString::Repeat('d', 200) + PString::Repeat('e', 100);
  const BuildCase cases[] = {
      {"from a C string", PString(longText.c_str()), 255},
      {"from a view", PString(std::string_view(longText)), 255},
      {"from data and count", PString(longText.data(), 260), 255},
      {"negative count", PString(longText.data(), -3), 0},
      {"repeat", PString::Repeat('r', 400), 255},
      {"append a view", appended, 255},
      {"append a character", byChar, 255},
      {"join", joined, 255},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.Length(), c.length);
  }
  EXPECT_EQ(appended.Sub(248, 10), "aa01234");
  EXPECT_EQ(byChar[254], 'b');
  EXPECT_EQ(joined.Sub(199, 2), "de");
}

TEST(PString, AppendAndComposeWithLiterals) {
  PString s("I/O error ");
  s += "5";
  s.Append(" (").Append("access denied").Append(')');
  EXPECT_EQ(s, "I/O error 5 (access denied)");
  EXPECT_EQ(PString("a") + "b" + 'c' + PString("d"), "abcd");
}

TEST(PString, FromIntGivesTheDecimalText) {
  struct IntCase {
    int64_t n;
    const char* text;
  };
  const IntCase cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {32767, "32767"},
      {-32768, "-32768"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const IntCase& c : cases) EXPECT_EQ(PString::FromInt(c.n), c.text);
}

TEST(PString, SubLeftAndFind) {
  const PString s("Thank you for playing");
  struct SubCase {
    int pos;
    int count;
    const char* text;
  };
  const SubCase cases[] = {
      {0, 5, "Thank"},  {6, 3, "you"}, {18, 10, "ing"}, {21, 1, ""},
      {-4, 5, "Thank"}, {3, 0, ""},    {3, -1, ""},     {100, 2, ""},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "," + std::to_string(c.count));
    EXPECT_EQ(s.Sub(c.pos, c.count), c.text);
  }
  EXPECT_EQ(s.Sub(14), "playing");
  EXPECT_EQ(s.Left(5), "Thank");
  EXPECT_EQ(s.Left(50), s);
  EXPECT_EQ(s.Find('a'), 2);
  EXPECT_EQ(s.FindLast('a'), 16);
  EXPECT_EQ(s.Find('z'), -1);
  EXPECT_EQ(s.FindLast('z'), -1);
  EXPECT_EQ(s.Find("for"), 10);
  EXPECT_EQ(s.Find("fork"), -1);
  EXPECT_TRUE(s.Contains("you"));
  EXPECT_FALSE(s.Contains("You"));
}

TEST(PString, UpperTouchesOnlyTheLettersAToZ) {
  const char bytes[] = {'a', 'z', 'A', '0', '{', '`', '\x81', '\xE1', '/', 'l'};
  const char upper[] = {'A', 'Z', 'A', '0', '{', '`', '\x81', '\xE1', '/', 'L'};
  EXPECT_EQ(PString(bytes, sizeof bytes).Upper(), PString(upper, sizeof upper));
}

TEST(PString, IndexingAndLengthChangesStayInside) {
  PString s("abc");
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[-1], '\0');
  EXPECT_EQ(s.Byte(5), 0);
  s.Set(1, 'X');
  s.Set(3, 'Y');
  s.Set(-1, 'Y');
  EXPECT_EQ(s, "aXc");

  s.SetLength(5);
  EXPECT_EQ(s, "aXc  ");
  s.SetLength(2);
  EXPECT_EQ(s, "aX");
  s.SetLength(-4);
  EXPECT_EQ(s.Length(), 0);
  s.SetLength(999);
  EXPECT_EQ(s.Length(), 255);

  PString t("abcdef");
  t.Truncate(3);
  EXPECT_EQ(t, "abc");
  t.Truncate(10);
  t.Truncate(-1);
  EXPECT_EQ(t, "abc");
  t.Clear();
  EXPECT_TRUE(t.Empty());
}

TEST(PString, BytesOfEveryValueSurvive) {
  char all[255];
  for (int i = 0; i < 255; ++i) all[i] = static_cast<char>(i + 1);
  all[99] = '\0';
  const PString s(all, 255);
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(std::memcmp(s.Data(), all, 255), 0);
  EXPECT_EQ(s.Byte(254), 255);
  EXPECT_EQ(s.Byte(99), 0);
}

TEST(PString, CopyToCutsToTheBuffer) {
  const PString s("SFVORLEX.DAT");
  char big[20];
  s.CopyTo(big, sizeof big);
  EXPECT_STREQ(big, "SFVORLEX.DAT");
  char small[5];
  s.CopyTo(small, sizeof small);
  EXPECT_STREQ(small, "SFVO");
  char untouched[2] = {'q', 'q'};
  s.CopyTo(untouched, 0);
  EXPECT_EQ(untouched[0], 'q');
}

TEST(PString, EqualityComparesLengthAndBytes) {
  EXPECT_TRUE(PString("ab") == "ab");
  EXPECT_FALSE(PString("ab") == "abc");
  EXPECT_FALSE(PString("ab") == PString("aB"));
  EXPECT_TRUE(PString("a\0b", 3) == std::string_view("a\0b", 3));
  EXPECT_FALSE(PString("a\0b", 3) == "a");
}

}  // namespace
