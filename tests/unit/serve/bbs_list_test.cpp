#include "tools/vorlex_serve/bbs_list.h"

#include <gtest/gtest.h>

#include "tools/vorlex_serve/door_name.h"

namespace serve {
namespace {

TEST(BbsList, ReadsTheLines) {
  BbsList list;
  std::string error;
  ASSERT_TRUE(list.Parse("# BBSes\n\n"
                         "DOVE s3cret 45\r\n"
                         "  sync\tkey-two  -  ::ffff:127.0.0.9   # mapped: shown as IPv4\n"
                         "V6 key3 10 0:0::1\n",
                         "BBSES", error))
      << error;
  EXPECT_TRUE(list.Present());
  ASSERT_EQ(list.Count(), 3u);
  const Bbs* dove = list.Tagged("dove");
  ASSERT_NE(dove, nullptr);
  EXPECT_EQ(dove->key, "s3cret");
  EXPECT_EQ(dove->minutes, 45);
  EXPECT_EQ(dove->address, "");
  const Bbs* sync = list.Keyed("key-two");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->tag, "sync");
  EXPECT_EQ(sync->minutes, 0);
  EXPECT_EQ(sync->address, "127.0.0.9");
  EXPECT_EQ(list.Tagged("V6")->address, "::1");
  EXPECT_EQ(list.Keyed("s3cre"), nullptr);
  EXPECT_EQ(list.Keyed("s3crett"), nullptr);
  EXPECT_EQ(list.Tagged("DOV"), nullptr);
}

TEST(BbsList, RefusesMalformedLinesNamingThem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"DOVE\n", "BBSES: line 1: a BBS needs a tag and a key"},
      {"# one\nDOVE k 10 1.2.3.4 more\n", "BBSES: line 2: more than TAG KEY MINUTES ADDRESS"},
      {"DO/VE k\n", "line 1: the tag \"DO/VE\" is not 1 to 12"},
      {"ABCDEFGHIJKLM k\n", "line 1: the tag \"ABCDEFGHIJKLM\" is not 1 to 12"},
      {"DOVE k 0\n", "line 1: the minutes \"0\" are not 1 to 1440"},
      {"DOVE k 1441\n", "the minutes \"1441\""},
      {"DOVE k ten\n", "the minutes \"ten\""},
      {"DOVE k 10 bbs.example.org\n", "\"bbs.example.org\" is not a numeric IPv4 or IPv6 address"},
      {"DOVE k1\ndove k2\n", "line 2: the tag dove is on line 1 too"},
      {"DOVE k1\nSYNC k1\n", "line 2: the key of line 1 again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BbsList list;
    std::string error;
    ASSERT_TRUE(list.Parse("OLD key", "BBSES", error));
    EXPECT_FALSE(list.Parse(c.text, "BBSES", error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(list.Tagged("OLD"), nullptr) << "a refused text leaves the list as it was";
  }
  BbsList list;
  std::string error;
  EXPECT_FALSE(list.Parse("DOVE " + std::string(257, 'k') + "\n", "BBSES", error));
  EXPECT_NE(error.find("the key is over 256 bytes"), std::string::npos) << error;
}

TEST(BbsList, AMissingFileIsAnEmptyList) {
  BbsList list;
  std::string error;
  ASSERT_TRUE(list.Load("/nonexistent/BBSES", error)) << error;
  EXPECT_FALSE(list.Present());
  EXPECT_EQ(list.Count(), 0u);
}

TEST(SameSecret, ComparesWhole) {
  EXPECT_TRUE(SameSecret("key", "key"));
  EXPECT_FALSE(SameSecret("key", "kez"));
  EXPECT_FALSE(SameSecret("key", "ke"));
  EXPECT_FALSE(SameSecret("", "k"));
  EXPECT_FALSE(SameSecret(std::string("k\0", 2), "k"));
  EXPECT_TRUE(SameSecret(std::string(256, 'x'), std::string(256, 'x')));
  EXPECT_FALSE(SameSecret(std::string(257, 'x'), std::string(257, 'x'))) << "no secret is that long";
}

TEST(DoorName, CleansAndConverts) {
  struct Case {
    const char* title;
    std::string in;
    std::string out;
  };
  const Case fromBbs[] = {
      {"ASCII", "Bob", "Bob"},
      {"UTF-8", "Jos\xc3\xa9", "Jos\x82"},
      {"UTF-8 CP437 lacks", "\xe2\x82\xac" "uro", "?uro"},
      {"CP437", "Jos\x82", "Jos\x82"},
      {"CP437 box glyphs", "\xc9\xcd\xbb", "\xc9\xcd\xbb"},
      {"controls", "a\x1b" "b\x7f" "c", "a?b?c"},
      {"0x9B is CP437's cent sign", "c\x9b" "d", "c\x9b" "d"},
      {"a UTF-8 C1 control", "a\xc2\x9b" "b", "a?b"},
  };
  for (const Case& c : fromBbs) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(NameFromBbs(c.in), c.out);
  }
  EXPECT_EQ(CleanCp437Name("Jos\x82\x01"), "Jos\x82?");
  EXPECT_EQ(NameWithTag("Bob", "DOVE"), "Bob@DOVE");
  EXPECT_EQ(NameWithTag(std::string(30, 'a'), "DOVE"), std::string(20, 'a') + "@DOVE");
  EXPECT_EQ(NameWithTag("Ann Lee" + std::string(13, ' ') + "x", "DOVE"), "Ann Lee@DOVE") << "no blanks before the @";
  EXPECT_EQ(NameWithTag("Bob", "ABCDEFGHIJKL").size(), 16u);
}

}  // namespace
}  // namespace serve
