// The door's part in a league: the journal of finishes it keeps when the home has a league
// file, and the league's table it shows after its own where the home has one.

#include "game/league.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/top_ten.h"
#include "serial/serial.h"
#include "sharedfile/sharedfile.h"
#include "tests/unit/door/node_folder.h"
#include "tools/vorlex_league/state.h"
#include "tools/vorlex_league/table.h"

namespace {

using doortest::NodeTest;

constexpr const char* kTitle = ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<";
constexpr const char* kLeague =
    "# The league of this test\n"
    "league CUP-1\n"
    "hub 21:1/100\n"
    "member 21:1/100 HUB\n"
    "member 21:1/101 ALPHA   # this BBS\n"
    "self 21:1/101\n"
    "outbound /var/spool/ftn/outb 21\n";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Entry(int percent, const std::string& name) {
  const std::string number = std::to_string(percent);
  return std::string(3 - number.size(), ' ') + number + "% " + std::string(30 - name.size(), '.') + name + "..06-15-91";
}

std::vector<std::string> JournalLines() {
  std::vector<std::string> lines;
  const std::string text = test::ReadFile("finishes");
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

class LeagueTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    DoorSession.titleLine = kTitle;
    DoorSession.displayBase = "SFVORLEX";
    DoorSession.bulletinExt = ".TOP";
    DoorSession.localMode = true;
    DoorSession.callerName = "Ann Miller";
    AssignShared(DoorSession.topTenFile, "SFVORLEX.TOP");
    machine.date = {1991, 6, 15, 6};
    machine.SetTime(12, 30, 5);
    // Every prompt is answered with Enter; each look at an empty keyboard moves the clock.
    machine.idleStepMs = 1000;
    machine.onIdle = [](test::ScriptedMachine& m) {
      if (m.KeysLeft() == 0) m.Type("\r");
    };
  }

  void Finish(int16_t right, int16_t wrong) {
    DoorSession.rightCount = right;
    DoorSession.wrongCount = wrong;
    RecordTopTenEntry();
  }
};

TEST_F(LeagueTest, EveryFinishOfTwentyAnswersGoesIntoTheJournalWithTheLeaguesFields) {
  ASSERT_TRUE(WriteFile("league.cfg", kLeague));
  // A table that a finish of 50 % does not enter: the league may still rank it.
  std::vector<std::string> entries(10, Entry(80, "EARLIER"));
  ASSERT_TRUE(WriteFile("SFVORLEX.TOP", Lines({kTitle, "x"}) + Lines(entries)));
  ShowTopTen(false);
  machine.SetTime(12, 30, 5);
  Finish(10, 10);
  machine.SetTime(12, 31, 0);
  DoorSession.callerName = "Bob\tJones";
  Finish(18, 2);
  ASSERT_EQ(JournalLines(), (std::vector<std::string>{
                                "CUP-1\t19910615123005-1\t21:1/101\tALPHA\tAnn Miller\t50\t10\t10\t1991-06-15",
                                "CUP-1\t19910615123100-2\t21:1/101\tALPHA\tBob?Jones\t90\t18\t2\t1991-06-15",
                            }));
  // What vorlex-league reads back.
  const league::Journal journal = league::ReadJournal(test::ReadFile("finishes"));
  EXPECT_TRUE(journal.problems.empty());
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[1].finish.name, "Bob?Jones");
  EXPECT_TRUE(machine.sysopMessages.empty());
}

TEST_F(LeagueTest, AHomeWithoutALeagueFileOrAFinishOfFewerAnswersJournalsNothing) {
  Finish(15, 5);
  EXPECT_FALSE(Exists("finishes"));
  ASSERT_TRUE(WriteFile("league.cfg", kLeague));
  // Fewer than 20 answers: RecordTopTenEntry is not called for it in a visit, and journals
  // nothing when it is.
  Finish(15, 4);
  EXPECT_FALSE(Exists("finishes"));
  EXPECT_TRUE(machine.sysopMessages.empty());
}

TEST_F(LeagueTest, TheRunningNumberGoesOnFromTheJournalsLastLine) {
  ASSERT_TRUE(WriteFile("league.cfg", kLeague));
  // As export leaves it (its last line), written with an editor that ended no line.
  ASSERT_TRUE(WriteFile("finishes", "CUP-1\t19910614000000-41\t21:1/101\tALPHA\tOld\t50\t10\t10\t1991-06-14"));
  Finish(15, 5);
  const std::vector<std::string> lines = JournalLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CUP-1\t19910614000000-41\t21:1/101\tALPHA\tOld\t50\t10\t10\t1991-06-14");
  EXPECT_EQ(lines[1], "CUP-1\t19910615123005-42\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t1991-06-15");
}

TEST_F(LeagueTest, ALeagueFileThatDoesNotSayWhoThisBbsIsTellsTheSysopAndJournalsNothing) {
  struct Case {
    const char* description;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"this BBS's member line does not read", "league CUP\nself 21:1/101\nhub 21:1/100\nmember 21:1/100 HUB\nmember 21:1/101 alpha\n",
       "Vorlex: league.cfg: line 5: a tag is 1 to 8 of A-Z and 0-9; this finish is not in the league's journal"},
      {"no self line", "league CUP\nhub 1:1/1\nmember 1:1/1 HUB\n",
       "Vorlex: league.cfg: no self line; this finish is not in the league's journal"},
      {"self is no member", "league CUP\nself 1:1/2\nhub 1:1/1\nmember 1:1/1 HUB\n",
       "Vorlex: league.cfg: this BBS (self 1:1/2) is no member; this finish is not in the league's journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ASSERT_TRUE(WriteFile("league.cfg", c.file));
    machine.sysopMessages.clear();
    Finish(15, 5);
    EXPECT_FALSE(Exists("finishes"));
    EXPECT_EQ(machine.sysopMessages, std::vector<std::string>{c.message});
  }
}

// The door needs the league, this BBS and its tag; the rest is vorlex-league's to judge (its
// export and check say what is wrong), and the finish waits in the journal meanwhile.
TEST_F(LeagueTest, ALineTheDoorDoesNotNeedDoesNotKeepAFinishOut) {
  ASSERT_TRUE(WriteFile("league.cfg", std::string(kLeague) + "member 21:1/102 bravo\noutbound spool 21\n"));
  Finish(15, 5);
  EXPECT_EQ(JournalLines(), std::vector<std::string>{
                                "CUP-1\t19910615123005-1\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t1991-06-15"});
  EXPECT_TRUE(machine.sysopMessages.empty());
}

TEST_F(LeagueTest, AJournalThatIsALinkIsReplacedNotWrittenThrough) {
  ASSERT_TRUE(WriteFile("league.cfg", kLeague));
  ASSERT_TRUE(WriteFile("elsewhere", "not the journal\r\n"));
  ASSERT_EQ(symlink("elsewhere", "finishes"), 0);
  Finish(15, 5);
  struct stat st {};
  ASSERT_EQ(lstat("finishes", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile("elsewhere"), "not the journal\r\n");
  EXPECT_EQ(JournalLines().back(), "CUP-1\t19910615123005-1\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t1991-06-15");
}

TEST_F(LeagueTest, AJournalThatCannotBeWrittenCostsTheCallerNothing) {
  ASSERT_TRUE(WriteFile("league.cfg", kLeague));
  ASSERT_TRUE(WriteFile("finishes", "CUP-1\t19910614000000-1\t21:1/101\tALPHA\tOld\t50\t10\t10\t1991-06-14\r\n"));
  MakeReadOnly("finishes");
  Finish(15, 5);
  EXPECT_EQ(ReadFile("finishes"), "CUP-1\t19910614000000-1\t21:1/101\tALPHA\tOld\t50\t10\t10\t1991-06-14\r\n");
  EXPECT_EQ(machine.sysopMessages,
            std::vector<std::string>{"Vorlex: the league's journal (finishes): DOS error 5 (access denied); this "
                                     "finish is not in the league's journal"});
  EXPECT_NE(ReadFile("SFVORLEX.TOP").find("ANN MILLER"), std::string::npos);
}

// What the caller receives of the first showing.
class LeagueShowingTest : public LeagueTest {
 protected:
  std::string FirstShowing() {
    line->sent.clear();
    ShowTopTen(false);
    return line->sent;
  }

  void SetUp() override {
    LeagueTest::SetUp();
    line = &machine.AttachLine(1);
    SerialStart(1, 2400);
    DoorSession.remote = true;
    DoorSession.localMode = false;
    DoorSession.comPort = 1;
    ASSERT_TRUE(WriteFile("SFVORLEX.TOP", Lines({kTitle, "x", Entry(75, "ANN MILLER")})));
  }

  test::ScriptedLine* line = nullptr;
};

TEST_F(LeagueShowingTest, TheLeaguesTableFollowsTheNoteAndComesBeforeTheAnsiQuestion) {
  const std::string without = FirstShowing();
  league::LeagueTable table;
  league::Finish finish{"19910615123005-1", {21, 1, 101, 0}, "ALPHA", "Ann Miller", 75, 15, 5, "1991-06-15"};
  table.Merge(finish);
  const std::vector<std::string> lines = league::BulletinLines("CUP-1", table);
  ASSERT_TRUE(WriteFile("LEAGUE.BBS", league::PlainBulletin(lines)));
  const std::string with = FirstShowing();

  std::string shown = "\r\n";
  for (const std::string& bulletinLine : lines) shown += bulletinLine + "\r\n";
  const size_t question = without.find("     Do you want");
  ASSERT_NE(question, std::string::npos);
  // The league's block goes in before the line end that precedes the question, and nothing
  // else changes.
  const size_t at = without.rfind("\r\n", question - 3);
  ASSERT_NE(at, std::string::npos);
  std::string expected = without;
  expected.insert(at + 2, shown);
  EXPECT_EQ(with, expected);
}

// The door reads the league's bulletin and never writes it: one the mailer's user owns, or
// read-only, is shown all the same.
TEST_F(LeagueShowingTest, AReadOnlyLeagueBulletinIsShown) {
  ASSERT_TRUE(WriteFile("LEAGUE.BBS", Lines({"x", "          - League Top Ten Review -", Entry(90, "BOB@ALPHA")})));
  MakeReadOnly("LEAGUE.BBS");
  EXPECT_NE(FirstShowing().find(Entry(90, "BOB@ALPHA")), std::string::npos);
}

TEST_F(LeagueShowingTest, WithoutALeagueBulletinTheCallerGetsTheSameBytes) {
  const std::string before = FirstShowing();
  // A league file and a journal alone show nothing; a league bulletin that is a folder reads
  // as none.
  ASSERT_TRUE(WriteFile("league.cfg", kLeague));
  EXPECT_EQ(FirstShowing(), before);
  ASSERT_EQ(mkdir("LEAGUE.BBS", 0755), 0);
  EXPECT_EQ(FirstShowing(), before);
}

TEST_F(LeagueShowingTest, OnlyPlainHeadingsAndLinesLaidOutAsEntriesAreShown) {
  ASSERT_TRUE(WriteFile("LEAGUE.BBS", Lines({
                                          "\x1b[2J>>> THE LEAGUE <<<",
                                          "          - League Top Ten Review -",
                                          Entry(90, "BOB@ALPHA"),
                                          "\x1b[31m 80% .....................EVIL@X..06-15-91",
                                          Entry(80, "ANN MILLER@BRAVO"),
                                          "a line an editor left",
                                      })));
  const std::string sent = FirstShowing();
  EXPECT_EQ(sent.find("THE LEAGUE"), std::string::npos);
  EXPECT_EQ(sent.find("EVIL"), std::string::npos);
  EXPECT_EQ(sent.find("an editor"), std::string::npos);
  const std::string block = "\r\n          - League Top Ten Review -\r\n" + Entry(90, "BOB@ALPHA") + "\r\n" +
                            Entry(80, "ANN MILLER@BRAVO") + "\r\n";
  EXPECT_NE(sent.find(block), std::string::npos) << sent;
}

}  // namespace
