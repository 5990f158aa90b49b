#include "tools/vorlex_serve/name_entry.h"

#include <gtest/gtest.h>

#include "tests/unit/serve/handshake_fixture.h"

namespace serve {
namespace {

using testing::Feed;
using testing::kMilli;
using testing::kSecond;
using testing::kStart;
using testing::Limits;
using testing::TakeOutput;
using State = Handshake::State;

std::string S(const char* text, size_t length) { return std::string(text, length); }
#define BYTES(literal) S(literal, sizeof(literal) - 1)

constexpr const char* kPrompt = "Your name: ";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Case {
  const char* title;
  Charset charset;
  std::vector<std::string> pieces;
  State state;
  std::string name;  // CP437; or a piece of why it was refused
  std::string door;  // the bytes left for the door
  std::string echo;  // a piece of what the caller saw after the prompt
};

std::vector<Case> Cases() {
  const std::string megabyte(1 << 20, 'x');
  return {
      {"CR", Charset::kCp437, {"Ann\r"}, State::kDone, "Ann", "", "Ann\r\n"},
      {"CR NUL", Charset::kCp437, {BYTES("Ann\r\0")}, State::kDone, "Ann", "", "Ann\r\n"},
      {"CR LF", Charset::kCp437, {"Ann\r\n"}, State::kDone, "Ann", "", "Ann\r\n"},
      {"LF alone", Charset::kCp437, {"Ann\n"}, State::kDone, "Ann", "", "Ann\r\n"},
      {"what follows the Enter is the door's", Charset::kCp437, {"Ann\r\nn", "1"}, State::kDone, "Ann", "n1", ""},
      {"a key at a time", Charset::kCp437, {"A", "n", "n", "\r"}, State::kDone, "Ann", "", "Ann\r\n"},
      {"backspace", Charset::kCp437, {"Anx\bn\r"}, State::kDone, "Ann", "", "x\b \bn"},
      {"DEL", Charset::kCp437, {"Anx\x7fn\r"}, State::kDone, "Ann", "", "x\b \bn"},
      {"backspace before the first character", Charset::kCp437, {"\b\b\x7f" "Ann\r"}, State::kDone, "Ann", "",
       "Your name: Ann"},
      {"blanks at either end", Charset::kCp437, {"  Ann Lee  \r"}, State::kDone, "Ann Lee", "", ""},
      {"an empty name asks again", Charset::kCp437, {"\r", "   \r", "Ann\r"}, State::kDone, "Ann", "", ""},
      {"an arrow key is passed over", Charset::kCp437, {"A\x1b[Dn\x1bOCn\r"}, State::kDone, "Ann", "", ""},
      {"a control key is passed over", Charset::kCp437, {"A\x01n\x03n\t\r"}, State::kDone, "Ann", "", ""},
      {"at most 25 characters", Charset::kCp437, {std::string(30, 'z') + "\r"}, State::kDone, std::string(25, 'z'),
       "", "zz\a\a\a\a\a"},
      {"UTF-8 taken as UTF-8", Charset::kUtf8, {BYTES("Jos\xc3\xa9 \xc3\x85sa\r")}, State::kDone,
       BYTES("Jos\x82 \x8fsa"), "", BYTES("Jos\xc3\xa9 \xc3\x85sa")},
      {"UTF-8 split over reads", Charset::kUtf8, {BYTES("Jos\xc3"), BYTES("\xa9\r")}, State::kDone, BYTES("Jos\x82"),
       "", BYTES("Jos\xc3\xa9")},
      {"UTF-8 CP437 lacks rings the bell", Charset::kUtf8, {BYTES("A\xe2\x82\xac" "B\r")}, State::kDone, "AB", "",
       "A\aB"},
      {"UTF-8 backspace takes the whole character", Charset::kUtf8, {BYTES("Jo\xc3\xa9\x7fs\r")}, State::kDone,
       "Jos", "", ""},
      {"a malformed UTF-8 sequence rings the bell", Charset::kUtf8, {BYTES("A\xc3(B\r")}, State::kDone, "A(B", "",
       "A\a(B"},
      {"a UTF-8 glyph of a control byte is refused", Charset::kUtf8, {BYTES("A\xe2\x98\xba" "B\r")}, State::kDone,
       "AB", "", "A\aB"},
      {"CP437 taken as CP437", Charset::kCp437, {BYTES("Jos\x82\r")}, State::kDone, BYTES("Jos\x82"), "",
       BYTES("Jos\x82")},
      {"a doubled 0xFF is one CP437 byte", Charset::kCp437, {BYTES("A\xff\xff" "B\r")}, State::kDone, BYTES("A\xff" "B"),
       "", BYTES("A\xff\xff" "B")},
      {"telnet negotiation among the keys", Charset::kCp437, {BYTES("\xff\xfd\x01" "An\xff\xfb\x03n\r")},
       State::kDone, "Ann", "", ""},
      {"1 MB without an end of line", Charset::kCp437, {megabyte}, State::kRefused, "over 4096 bytes",
       megabyte.substr(4097), "Too much input"},
      {"no Enter yet", Charset::kCp437, {"Ann"}, State::kPending, "", "", "Ann"},
  };
}

TEST(NameEntry, GivesTheNameOrTheRefusal) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.title);
    NameEntry entry(c.charset, Limits());
    ASSERT_TRUE(entry.Start(kStart));
    const std::string opening = TakeOutput(entry);
    ASSERT_NE(opening.find(kPrompt), std::string::npos) << "a chosen character set is not asked";
    testing::Fed fed = Feed(entry, c.pieces);
    ASSERT_EQ(entry.Current(), c.state) << entry.Why();
    EXPECT_EQ(fed.door, c.door);
    if (c.state == State::kDone) {
      EXPECT_EQ(entry.Name(), c.name);
    } else if (c.state == State::kRefused) {
      EXPECT_NE(entry.Why().find(c.name), std::string::npos) << entry.Why();
    }
    EXPECT_NE((opening + fed.output).find(c.echo), std::string::npos) << fed.output;
    EXPECT_EQ(entry.Utf8(), c.charset == Charset::kUtf8);
  }
}

TEST(NameEntry, OffersTheDoorsOptions) {
  NameEntry entry(Charset::kCp437, Limits());
  ASSERT_TRUE(entry.Start(kStart));
  const std::string opening = TakeOutput(entry);
  for (const std::string& offer : {BYTES("\xff\xfb\x01"), BYTES("\xff\xfb\x03"), BYTES("\xff\xfb\x00"), BYTES("\xff\xfd\x00")}) {
    EXPECT_NE(opening.find(offer), std::string::npos);
  }
  EXPECT_EQ(opening.find(BYTES("\xff\xfd\x2a")), std::string::npos) << "CHARSET is asked only with auto";
}

TEST(NameEntry, AnEmptyNameIsAskedAgain) {
  NameEntry entry(Charset::kCp437, Limits());
  ASSERT_TRUE(entry.Start(kStart));
  testing::Fed fed = Feed(entry, {"\r", " \r", "Ann\r"});
  EXPECT_EQ(Count(TakeOutput(entry) + fed.output, kPrompt), 3u) << "the first prompt and two more";
}

TEST(NameEntry, TimeRunsOut) {
  NameEntry entry(Charset::kCp437, Limits());
  ASSERT_TRUE(entry.Start(kStart));
  Feed(entry, {"An"});
  EXPECT_EQ(entry.Deadline(), kStart + 60 * kSecond);
  entry.Tick(kStart + 60 * kSecond - kMilli);
  EXPECT_EQ(entry.Current(), State::kPending);
  entry.Tick(kStart + 60 * kSecond);
  ASSERT_EQ(entry.Current(), State::kRefused);
  EXPECT_NE(TakeOutput(entry).find("\r\nTime is up (60 seconds): goodbye.\r\n"), std::string::npos);
}

// charset=auto: the client's answer on CHARSET, or the terminal's to the probe, or none.
TEST(NameEntry, AsksTheCharacterSet) {
  struct Asked {
    const char* title;
    std::vector<std::string> answers;
    Nanos after;  // when the clock is moved on, after the answers
    bool utf8;
    bool probed;
  };
  const Asked cases[] = {
      {"the client takes UTF-8 in the protocol",
       {BYTES("\xff\xfb\x2a"), BYTES("\xff\xfa\x2a\x02UTF-8\xff\xf0")}, 0, true, false},
      {"the client takes CP437 in the protocol", {BYTES("\xff\xfb\x2a\xff\xfa\x2a\x02IBM437\xff\xf0")}, 0, false, false},
      {"refused: the probe, and a UTF-8 terminal's reports",
       {BYTES("\xff\xfc\x2a"), "\x1b[1;1R", "\x1b[1;2R"}, 0, true, true},
      {"refused: the probe, and a CP437 terminal's reports", {BYTES("\xff\xfc\x2a"), "\x1b[1;1R\x1b[1;3R"}, 0, false, true},
      {"no answer at all", {}, pc::CharsetQuestion::kWaitNanos, false, false},
  };
  for (const Asked& c : cases) {
    SCOPED_TRACE(c.title);
    NameEntry entry(Charset::kAuto, Limits());
    ASSERT_TRUE(entry.Start(kStart));
    std::string seen = TakeOutput(entry);
    EXPECT_NE(seen.find(BYTES("\xff\xfd\x2a")), std::string::npos) << "DO CHARSET";
    EXPECT_EQ(seen.find(kPrompt), std::string::npos) << "the prompt waits for the answer";
    seen += Feed(entry, c.answers).output;
    if (c.after != 0) {
      EXPECT_EQ(entry.Deadline(), kStart + c.after);
      entry.Tick(kStart + c.after);
      seen += TakeOutput(entry);
    }
    EXPECT_EQ(seen.find("\x1b[6n") != std::string::npos, c.probed);
    ASSERT_NE(seen.find(kPrompt), std::string::npos);
    const std::string typed = c.utf8 ? BYTES("Jos\xc3\xa9\r") : BYTES("Jos\x82\r");
    Feed(entry, {typed});
    ASSERT_EQ(entry.Current(), State::kDone);
    EXPECT_EQ(entry.Utf8(), c.utf8);
    EXPECT_EQ(entry.Name(), BYTES("Jos\x82"));
  }
}

TEST(NameEntry, KeysTypedDuringTheQuestionAreKept) {
  NameEntry entry(Charset::kAuto, Limits());
  ASSERT_TRUE(entry.Start(kStart));
  Feed(entry, {BYTES("\xff\xfc\x2a"), "Ann\r"});
  EXPECT_EQ(entry.Current(), State::kPending);
  entry.Tick(kStart + pc::CharsetQuestion::kWaitNanos);
  ASSERT_EQ(entry.Current(), State::kDone);
  EXPECT_EQ(entry.Name(), "Ann");
}

}  // namespace
}  // namespace serve
