#include "tools/vorlex_serve/rlogin_handshake.h"

#include <gtest/gtest.h>

#include "tests/unit/serve/handshake_fixture.h"

namespace serve {
namespace {

using testing::Feed;
using testing::kMilli;
using testing::kSecond;
using testing::kStart;
using testing::Limits;
using State = Handshake::State;

constexpr const char* kBbses =
    "# BBSes that send us their callers\n"
    "DOVE   s3cret-key   45        # the Dove's Nest\n"
    "SYNC   other-key    -   127.0.0.9\n";

std::string S(const char* text, size_t length) { return std::string(text, length); }
#define BYTES(literal) S(literal, sizeof(literal) - 1)

// The record netkit rlogin answers the urgent 0x80 with: rows 30, columns 100.
const std::string kWindow30x100 = BYTES("\xff\xffss\x00\x1e\x00\x64\x00\x00\x00\x00");

struct Case {
  const char* title;
  std::vector<std::string> pieces;
  const char* address;
  State state;          // after the pieces, and after the window wait once answered
  const char* expected;  // the door's name, or a piece of why it was refused
  std::string door;      // the bytes left for the door
  int rows = 0;
  int columns = 0;
};

std::vector<Case> Cases() {
  const std::string key300(300, 'k');
  std::string name256 = "[DOVE]" + std::string(250, 'a');
  return {
      // As Debian 12's rlogin (netkit 0.17, rsh-client) sends it: `rlogin -i s3cret-key -l
      // '[DOVE]alias' -p PORT host` in a 100x30 terminal, then a key.
      {"netkit rlogin, window record and a key",
       {BYTES("\0s3cret-key\0[DOVE]alias\0xterm/38400\0"), kWindow30x100 + "x"},
       "127.0.0.1", State::kDone, "alias@DOVE", "x", 30, 100},
      {"DoorParty form, no window record", {BYTES("\0s3cret-key\0[DOVE]Bob Smith\0ansi-bbs/115200\0")},
       "127.0.0.1", State::kDone, "Bob Smith@DOVE", "", 0, 0},
      {"tag compared without regard to case", {BYTES("\0s3cret-key\0[dove]bob\0ansi/38400\0")}, "127.0.0.1",
       State::kDone, "bob@DOVE", "", 0, 0},
      {"alias alone: the key names the BBS", {BYTES("\0other-key\0Carol\0vt100/9600\0")}, "127.0.0.9",
       State::kDone, "Carol@SYNC", "", 0, 0},
      {"window record split over reads",
       {BYTES("\0s3cret-key\0[DOVE]al"), BYTES("ias\0xterm/38400\0\xff"), BYTES("\xff"), BYTES("ss\0\x19"),
        BYTES("\0\x50\0\0\0\0")},
       "127.0.0.1", State::kDone, "alias@DOVE", "", 25, 80},
      {"keys right after the handshake are the door's", {BYTES("\0s3cret-key\0[DOVE]bob\0xterm/38400\0hello")},
       "127.0.0.1", State::kDone, "bob@DOVE", "hello", 0, 0},
      {"a UTF-8 alias becomes CP437", {BYTES("\0s3cret-key\0[DOVE]Jos\xc3\xa9\0xterm/38400\0")}, "127.0.0.1",
       State::kDone, "Jos\x82@DOVE", "", 0, 0},
      {"a CP437 alias stays CP437", {BYTES("\0s3cret-key\0[DOVE]Jos\x82\0xterm/38400\0")}, "127.0.0.1",
       State::kDone, "Jos\x82@DOVE", "", 0, 0},
      {"a control byte in the alias", {BYTES("\0s3cret-key\0[DOVE]a\x1b[2Jb\0xterm/38400\0")}, "127.0.0.1",
       State::kDone, "a?[2Jb@DOVE", "", 0, 0},
      {"a long alias is cut, the tag kept", {BYTES("\0s3cret-key\0[DOVE]Abcdefghijklmnopqrstuvwxyz\0x/1\0")},
       "127.0.0.1", State::kDone, "Abcdefghijklmnopqrst@DOVE", "", 0, 0},
      {"a server user of 256 bytes", {BYTES("\0s3cret-key\0") + name256 + BYTES("\0xterm/38400\0")}, "127.0.0.1",
       State::kDone, "aaaaaaaaaaaaaaaaaaaa@DOVE", "", 0, 0},

      {"empty client user", {BYTES("\0\0[DOVE]bob\0xterm/38400\0")}, "127.0.0.1", State::kRefused, "no key", ""},
      {"wrong key", {BYTES("\0s3cret-kez\0[DOVE]bob\0xterm/38400\0")}, "127.0.0.1", State::kRefused,
       "[DOVE]: the key does not match", ""},
      {"a key of another BBS", {BYTES("\0other-key\0[DOVE]bob\0xterm/38400\0")}, "127.0.0.9", State::kRefused,
       "[DOVE]: the key does not match", ""},
      {"a tag BBSES does not list", {BYTES("\0s3cret-key\0[NOPE]bob\0xterm/38400\0")}, "127.0.0.1",
       State::kRefused, "a tag BBSES does not list", ""},
      {"the key sent as the tag", {BYTES("\0s3cret-key\0[s3cret-key]bob\0xterm/38400\0")}, "127.0.0.1",
       State::kRefused, "a tag BBSES does not list", ""},
      {"no tag and a key no BBS has", {BYTES("\0guess\0bob\0xterm/38400\0")}, "127.0.0.1", State::kRefused,
       "no BBS in BBSES has that key", ""},
      {"a BBS calling from another address", {BYTES("\0other-key\0[SYNC]bob\0xterm/38400\0")}, "127.0.0.1",
       State::kRefused, "[SYNC]: calls from 127.0.0.9 only", ""},
      {"no caller name", {BYTES("\0s3cret-key\0[DOVE]  \0xterm/38400\0")}, "127.0.0.1", State::kRefused,
       "no caller name", ""},
      {"the leading NUL missing", {BYTES("s3cret-key\0[DOVE]bob\0xterm/38400\0")}, "127.0.0.1", State::kRefused,
       "first byte is not NUL", BYTES("3cret-key\0[DOVE]bob\0xterm/38400\0")},
      {"the last NUL missing: still waiting", {BYTES("\0s3cret-key\0[DOVE]bob\0xterm/38400")}, "127.0.0.1",
       State::kPending, "", ""},
      {"a field over 256 bytes", {BYTES("\0") + key300 + BYTES("\0[DOVE]bob\0xterm/38400\0")}, "127.0.0.1",
       State::kRefused, "over 256 bytes", key300.substr(257) + BYTES("\0[DOVE]bob\0xterm/38400\0")},
  };
}

TEST(RloginHandshake, GivesThePlayerOrTheRefusal) {
  BbsList bbses;
  std::string error;
  ASSERT_TRUE(bbses.Parse(kBbses, "BBSES", error)) << error;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.title);
    const std::string address = c.address;
    RloginHandshake handshake(bbses, address, Limits());
    testing::Fed fed = Feed(handshake, c.pieces);
    const bool answered = handshake.UrgentWanted();
    if (handshake.Current() == State::kPending && answered) {
      EXPECT_EQ(handshake.Deadline(), kStart + RloginHandshake::kWindowWaitNanos);
      handshake.Tick(kStart + RloginHandshake::kWindowWaitNanos);
    }
    ASSERT_EQ(handshake.Current(), c.state) << handshake.Why();
    EXPECT_EQ(fed.door, c.door);
    if (c.state == State::kDone) {
      EXPECT_EQ(handshake.Name(), c.expected);
      EXPECT_EQ(fed.output, std::string(1, '\0')) << "the answer is one NUL";
      EXPECT_TRUE(answered) << "the window size is asked for";
      EXPECT_EQ(handshake.Rows(), c.rows);
      EXPECT_EQ(handshake.Columns(), c.columns);
    } else if (c.state == State::kRefused) {
      EXPECT_NE(handshake.Why().find(c.expected), std::string::npos) << handshake.Why();
      ASSERT_FALSE(fed.output.empty());
      EXPECT_EQ(fed.output.front(), '\x01') << "a refusal starts as rlogind's does";
      EXPECT_EQ(fed.output.substr(fed.output.size() - 2), "\r\n");
      EXPECT_EQ(fed.output.find('\n'), fed.output.size() - 1) << "one line";
      EXPECT_FALSE(answered);
    } else {
      EXPECT_TRUE(fed.output.empty());
    }
  }
}

TEST(RloginHandshake, NeverShowsTheKey) {
  BbsList bbses;
  std::string error;
  ASSERT_TRUE(bbses.Parse(kBbses, "BBSES", error)) << error;
  const std::string address = "127.0.0.1";
  struct Sent {
    const char* clientUser;
    const char* serverUser;
  };
  const Sent cases[] = {{"s3cret-kez", "[DOVE]bob"}, {"other-key", "[DOVE]bob"}, {"guess", "[DOVE]bob"},
                        {"", "[s3cret-key]bob"}, {"s3cret-key", "[s3cret-key]bob"}, {"x", "[DOVE]"}};
  for (const Sent& c : cases) {
    const std::string sent = c.clientUser;
    SCOPED_TRACE(sent + " " + c.serverUser);
    RloginHandshake handshake(bbses, address, Limits());
    const std::string bytes = std::string(1, '\0') + sent + std::string(1, '\0') + c.serverUser + std::string(1, '\0') + "x/1" + std::string(1, '\0');
    testing::Fed fed = Feed(handshake, {bytes});
    ASSERT_EQ(handshake.Current(), State::kRefused);
    for (const std::string& secret : {sent, std::string("s3cret-key"), std::string("other-key")}) {
      if (secret.empty()) continue;
      EXPECT_EQ(handshake.Why().find(secret), std::string::npos) << handshake.Why();
      EXPECT_EQ(fed.output.find(secret), std::string::npos) << fed.output;
    }
  }
}

TEST(RloginHandshake, TerminalAndSpeedAreTaken) {
  BbsList bbses;
  std::string error;
  ASSERT_TRUE(bbses.Parse(kBbses, "BBSES", error)) << error;
  const std::string address = "127.0.0.1";
  RloginHandshake handshake(bbses, address, Limits());
  Feed(handshake, {BYTES("\0s3cret-key\0[DOVE]bob\0ansi-bbs/2400\0"), kWindow30x100});
  ASSERT_EQ(handshake.Current(), State::kDone);
  EXPECT_EQ(handshake.Terminal(), "ansi-bbs");
  EXPECT_EQ(handshake.Speed(), 2400);
  EXPECT_EQ(handshake.FromBbs().tag, "DOVE");
  EXPECT_EQ(handshake.FromBbs().minutes, 45);
}

TEST(RloginHandshake, TimeRunsOutBeforeTheLastField) {
  BbsList bbses;
  std::string error;
  ASSERT_TRUE(bbses.Parse(kBbses, "BBSES", error)) << error;
  const std::string address = "127.0.0.1";
  RloginHandshake handshake(bbses, address, Limits());
  Feed(handshake, {BYTES("\0s3cret-key\0[DOVE]bob\0xterm")});
  EXPECT_EQ(handshake.Deadline(), kStart + 60 * kSecond);
  handshake.Tick(kStart + 60 * kSecond - kMilli);
  EXPECT_EQ(handshake.Current(), State::kPending);
  handshake.Tick(kStart + 60 * kSecond);
  ASSERT_EQ(handshake.Current(), State::kRefused);
  EXPECT_NE(handshake.Why().find("not through within 60 s"), std::string::npos);
  EXPECT_NE(testing::TakeOutput(handshake).find("Time is up"), std::string::npos);
}

TEST(RloginHandshake, NoBbsListRefusesEveryone) {
  BbsList none;
  const std::string address = "127.0.0.1";
  RloginHandshake handshake(none, address, Limits());
  Feed(handshake, {BYTES("\0s3cret-key\0[DOVE]bob\0xterm/38400\0")});
  ASSERT_EQ(handshake.Current(), State::kRefused);
  EXPECT_NE(handshake.Why().find("no BBSES"), std::string::npos);
}

TEST(RloginHandshake, AFullBbsIsRefusedBeforeTheAnswer) {
  BbsList bbses;
  std::string error;
  ASSERT_TRUE(bbses.Parse(kBbses, "BBSES", error)) << error;
  const std::string address = "127.0.0.1";
  std::string asked;
  RloginHandshake handshake(bbses, address, Limits(), [&](const Bbs& bbs) {
    asked = bbs.tag;
    return false;
  });
  testing::Fed fed = Feed(handshake, {BYTES("\0s3cret-key\0[DOVE]bob\0xterm/38400\0")});
  EXPECT_EQ(asked, "DOVE");
  ASSERT_EQ(handshake.Current(), State::kRefused);
  EXPECT_NE(handshake.Why().find("every node for this BBS is in use"), std::string::npos);
  EXPECT_EQ(fed.output.front(), '\x01');
}

}  // namespace
}  // namespace serve
