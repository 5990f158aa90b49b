// The league's other files: the league file, the outbound's names and .flo lines, the door's
// journal as export reads it, and the sent mark.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vorlex_league/league_config.h"
#include "tools/vorlex_league/outbound.h"
#include "tools/vorlex_league/state.h"

namespace {

TEST(OutboundTest, ANodesFilesAsBinkleyTermNamedThem) {
  struct Case {
    const char* description;
    FtnAddress address;
    std::string folder;
    std::string base;
  };
  const Case cases[] = {
      {"a node of the outbound's zone", {2, 5020, 1042, 0}, "/spool/outb", "139c0412"},
      {"net and node 0", {2, 0, 0, 0}, "/spool/outb", "00000000"},
      {"the highest net and node", {2, 65535, 65535, 0}, "/spool/outb", "ffffffff"},
      {"another zone", {21, 1, 100, 0}, "/spool/outb.015", "00010064"},
      {"zone 4095", {4095, 1, 1, 0}, "/spool/outb.fff", "00010001"},
      {"a point", {2, 5020, 1042, 7}, "/spool/outb/139c0412.pnt", "00000007"},
      {"a point of another zone", {21, 1, 100, 255}, "/spool/outb.015/00010064.pnt", "000000ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const league::NodeFiles files = league::NodeFilesFor("/spool/outb", 2, c.address);
    EXPECT_EQ(files.Folder(), c.folder);
    EXPECT_EQ(files.base, c.base);
  }
}

TEST(OutboundTest, AFileGoesIntoTheFloOnceWithTheLineThatRemovesItWhenSent) {
  const std::string path = "/home/vl-21-1-101-0-7.vls";
  struct Case {
    const char* description;
    std::string before;
    bool added;
    std::string after;
  };
  const Case cases[] = {
      {"no .flo yet", "", true, "^" + path + "\n"},
      {"other files", "^/spool/a.pkt\n", true, "^/spool/a.pkt\n^" + path + "\n"},
      {"a last line without its end", "#/spool/a.tic", true, "#/spool/a.tic\n^" + path + "\n"},
      {"CR LF lines", "^/spool/a.pkt\r\n", true, "^/spool/a.pkt\r\n^" + path + "\n"},
      {"listed already", "^" + path + "\n", false, "^" + path + "\n"},
      {"listed with CR LF", "^/spool/a.pkt\r\n^" + path + "\r\n", false, "^/spool/a.pkt\r\n^" + path + "\r\n"},
      {"sent already, as the mailer marks it", "~" + path + "\n", false, "~" + path + "\n"},
      {"listed without a prefix", path + "\n", false, path + "\n"},
      {"a name that only starts alike", "^" + path + ".old\n", true, "^" + path + ".old\n^" + path + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::string after;
    EXPECT_EQ(league::FloWithFile(c.before, path, after), c.added);
    EXPECT_EQ(after, c.after);
  }
}

TEST(LeagueConfigTest, AWholeLeagueFile) {
  league::LeagueConfig config;
  std::string why;
  ASSERT_TRUE(league::ParseLeagueConfig("# The Cup\r\n"
                                        "league CUP-1\r\n"
                                        "self 21:1/100\r\n"
                                        "hub 21:1/100          # that is us\r\n"
                                        "member 21:1/101 ALPHA\r\n"
                                        "\tmember\t22:5/7.1\tB2\r\n"
                                        "outbound /var/spool/ftn/outb/ 21\r\n",
                                        config, why))
      << why;
  EXPECT_EQ(config.id, "CUP-1");
  EXPECT_TRUE(config.SelfIsHub());
  ASSERT_EQ(config.members.size(), 2u);
  EXPECT_EQ(config.members[1].tag, "B2");
  EXPECT_TRUE((config.members[1].address == FtnAddress{22, 5, 7, 1}));
  EXPECT_EQ(config.outbound, "/var/spool/ftn/outb");
  EXPECT_EQ(config.outboundZone, 21);
  EXPECT_EQ(config.FindMember({21, 1, 100, 0}), nullptr);
}

TEST(LeagueConfigTest, WhatALeagueFileMayNotSay) {
  const std::string head = "league CUP\nself 1:1/2\nhub 1:1/1\nmember 1:1/2 TWO\n";
  struct Case {
    const char* description;
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"a session password", head + "password 1:1/1 secret\n",
       "line 5: session passwords and nodes belong in the mailer's configuration, not in the league file"},
      {"a mailer's node line", head + "node 1:1/1 127.0.0.1 secret\n", "line 5: session passwords and nodes belong"},
      {"an unknown setting", head + "colour red\n", "line 5: unknown setting"},
      {"a member twice", head + "member 1:1/2 OTHER\n", "line 5: 1:1/2 is a member already"},
      {"a tag twice", head + "member 1:1/3 TWO\n", "line 5: the tag TWO is 1:1/2's already"},
      {"a second hub", head + "hub 1:1/3\n", "line 5: a second hub line"},
      {"a second league", head + "league OTHER\n", "line 5: a second league line"},
      {"a tag of nine", head + "member 1:1/3 NINELONGX\n", "line 5: a tag is 1 to 8 of A-Z and 0-9"},
      {"a league's id of seventeen", "league " + std::string(17, 'L') + "\n", "line 1: the league's id is 1 to 16"},
      {"zone 0", head + "member 0:1/3 ZERO\n", "line 5: an address is ZONE:NET/NODE"},
      {"net past 65535", head + "member 1:65536/3 BIG\n", "line 5: an address is ZONE:NET/NODE"},
      {"an outbound that is no full path", head + "outbound spool 1\n", "line 5: the outbound is a full path"},
      {"an outbound of zone 4096", head + "outbound /spool 4096\n", "line 5: the outbound's zone is 1 to 4095"},
      {"a member without a tag", head + "member 1:1/3\n", "line 5: expected: member ADDRESS TAG"},
      {"a line of 300", head + "# " + std::string(298, 'x') + "\n", "line 5: longer than 255 characters"},
      {"no league", "self 1:1/2\nhub 1:1/1\nmember 1:1/2 TWO\n", "no league line"},
      {"no hub", "league CUP\nself 1:1/2\nmember 1:1/2 TWO\n", "no hub line"},
      {"no members", "league CUP\nself 1:1/1\nhub 1:1/1\n", "no member lines"},
      {"a self that is neither", "league CUP\nself 1:1/9\nhub 1:1/1\nmember 1:1/2 TWO\n",
       "self 1:1/9 is neither the hub nor a member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    league::LeagueConfig config;
    std::string why;
    EXPECT_FALSE(league::ParseLeagueConfig(c.text, config, why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

constexpr const char* kOld = "CUP\t20261222100000-1\t1:1/2\tTWO\tAnn\t75\t15\t5\t2026-12-22";
constexpr const char* kSent = "CUP\t20261222110000-2\t1:1/2\tTWO\tBob\t80\t16\t4\t2026-12-22";
constexpr const char* kNew = "CUP\t20261222120000-3\t1:1/2\tTWO\tCy\t85\t17\t3\t2026-12-22";

std::vector<std::string> Ids(const std::vector<league::Finish>& finishes) {
  std::vector<std::string> ids;
  for (const league::Finish& f : finishes) ids.push_back(f.id);
  return ids;
}

TEST(JournalTest, ExportTakesTheFinishesAfterTheLastOneSent) {
  const std::string journal = std::string(kOld) + "\r\n" + kSent + "\r\n" +
                              "OTHER\t20261222113000-1\t1:1/2\tTWO\tDi\t85\t17\t3\t2026-12-22\r\n" +
                              "CUP\t20261222113000-1\t1:1/9\tNINE\tEd\t85\t17\t3\t2026-12-22\r\n" +
                              "a line an editor left\r\n" + kNew + "\r\n";
  const league::Journal read = league::ReadJournal(journal);
  EXPECT_EQ(read.problems, std::vector<std::string>{"line 5: no league's id first"});
  EXPECT_EQ(read.lastLine, kNew);
  EXPECT_EQ(read.lines, 6u);
  const FtnAddress self{1, 1, 2, 0};
  struct Case {
    const char* description;
    std::string last;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"nothing sent yet", "", {"20261222100000-1", "20261222110000-2", "20261222120000-3"}},
      {"the first two sent", "20261222110000-2", {"20261222120000-3"}},
      {"all sent", "20261222120000-3", {}},
      {"a mark the journal no longer has", "20261221000000-9",
       {"20261222100000-1", "20261222110000-2", "20261222120000-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(Ids(league::FinishesAfter(read, "CUP", self, c.last)), c.ids);
  }
}

TEST(SentMarkTest, AMarkReadsBackAsItWasWritten) {
  league::SentMark mark;
  mark.league = "CUP";
  mark.last = "20261222110000-2";
  mark.sequence = 43;
  mark.tableSequence = 8;
  mark.tables["21:1/101"] = 0x1a2b3c4d;
  mark.tables["22:5/7.1"] = 0;
  const std::string text = league::EncodeSentMark(mark);
  EXPECT_EQ(text,
            "vorlex-league 1 sent\nleague CUP\nlast 20261222110000-2\nsequence 43\ntable-sequence 8\n"
            "table 21:1/101 1a2b3c4d\ntable 22:5/7.1 00000000\n");
  league::SentMark read;
  std::string why;
  ASSERT_TRUE(league::DecodeSentMark(text, read, why)) << why;
  EXPECT_EQ(league::EncodeSentMark(read), text);
  for (const std::string& bad : std::vector<std::string>{"vorlex-league 1 sent\nleague CUP\n",
                                 "vorlex-league 1 sent\nleague CUP\nlast -\nsequence 0\ntable-sequence 1\n",
                                 "vorlex-league 1 sent\nleague CUP\nlast -\nsequence 1\ntable-sequence 1\ntable x y\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(league::DecodeSentMark(bad, read, why));
  }
}

}  // namespace
