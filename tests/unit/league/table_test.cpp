// The league's table: the ten best of every finish merged into it, whatever the order and
// however often each came; and the bulletins it is shown in.

#include "tools/vorlex_league/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tools/vorlex_league/score_file.h"

namespace {

using league::Finish;
using league::LeagueTable;

Finish Make(uint16_t node, int number, int right, int wrong, const std::string& date = "2026-12-22",
            const std::string& name = "Caller") {
  Finish f;
  f.id = "20261222120000-" + std::to_string(number);
  f.bbs = {21, 1, node, 0};
  f.tag = node == 101 ? "ALPHA" : "BRAVO";
  f.name = name + std::to_string(number);
  f.right = right;
  f.wrong = wrong;
  f.percent = right * 100 / (right + wrong);
  f.date = date;
  return f;
}

// Sixteen finishes of two BBSes, with ties at one percentage that the counts and days part.
std::vector<Finish> Finishes() {
  std::vector<Finish> all;
  for (int i = 1; i <= 8; ++i) {
    all.push_back(Make(101, i, 10 + i, 10));
    all.push_back(Make(102, i, 10 + i, 10, i % 2 ? "2026-12-21" : "2026-12-23"));
  }
  all.push_back(Make(101, 9, 40, 10));  // 80 %, more answers than 16 of 20
  all.push_back(Make(102, 9, 16, 4));   // 80 %
  return all;
}

// The ten best by sorting everything: what any order of merging must give.
std::vector<Finish> TenBest(std::vector<Finish> all) {
  std::sort(all.begin(), all.end(), league::Better);
  all.resize(std::min<size_t>(all.size(), 10));
  return all;
}

std::vector<std::string> Lines(const std::vector<Finish>& finishes) {
  std::vector<std::string> lines;
  for (const Finish& f : finishes) lines.push_back(league::FinishLine(f));
  return lines;
}

TEST(LeagueOrderTest, WhichFinishRanksAbove) {
  struct Case {
    const char* description;
    Finish better;
    Finish worse;
  };
  const Case cases[] = {
      {"a higher percentage", Make(102, 2, 16, 4), Make(101, 1, 15, 5)},
      {"at one percentage, more right answers", Make(102, 2, 40, 10), Make(101, 1, 16, 4)},
      {"at one percentage and right answers, fewer wrong", Make(102, 2, 100, 0), Make(101, 1, 100, 1)},
      {"then the earlier day", Make(102, 2, 16, 4, "2026-12-21"), Make(101, 1, 16, 4, "2026-12-22")},
      {"then the lower address", Make(101, 2, 16, 4), Make(102, 1, 16, 4)},
      {"then the earlier finish of one BBS", Make(101, 1, 16, 4, "2026-12-22", "Zed"),
       Make(101, 2, 16, 4, "2026-12-22", "Abe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_TRUE(league::Better(c.better, c.worse));
    EXPECT_FALSE(league::Better(c.worse, c.better));
  }
}

TEST(LeagueTableTest, AnyOrderAndAnyReplayGivesTheTenBest) {
  const std::vector<Finish> all = Finishes();
  const std::vector<std::string> expected = Lines(TenBest(all));
  std::mt19937 random(7);
  struct Order {
    const char* description;
    std::vector<Finish> finishes;
  };
  std::vector<Order> orders = {{"as played", all}, {"reversed", {all.rbegin(), all.rend()}}};
  std::vector<Finish> twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  orders.push_back({"every finish twice", twice});
  std::vector<Finish> replayed = all;
  replayed.insert(replayed.begin(), all.begin() + 5, all.end());
  orders.push_back({"a batch replayed before the rest", replayed});
  for (int shuffle = 0; shuffle < 50; ++shuffle) {
    std::vector<Finish> shuffled = twice;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    orders.push_back({"shuffled", shuffled});
  }
  for (const Order& order : orders) {
    SCOPED_TRACE(order.description);
    LeagueTable table;
    for (const Finish& f : order.finishes) table.Merge(f);
    EXPECT_EQ(Lines(table.Entries()), expected);
  }
}

TEST(LeagueTableTest, AFinishIsInTheTableOnceAndMergingItAgainChangesNothing) {
  LeagueTable table;
  const Finish f = Make(101, 1, 15, 5);
  EXPECT_TRUE(table.Merge(f));
  EXPECT_FALSE(table.Merge(f));
  // The same finish as another copy told it: the better of the two stays, whichever came first.
  Finish other = f;
  other.right = 16;
  other.wrong = 4;
  other.percent = 80;
  LeagueTable later;
  later.Merge(other);
  EXPECT_FALSE(later.Merge(f));
  EXPECT_TRUE(table.Merge(other));
  EXPECT_EQ(Lines(table.Entries()), Lines(later.Entries()));
  EXPECT_EQ(table.Entries().size(), 1u);
}

TEST(LeagueTableTest, AFinishBelowAFullTableChangesNothing) {
  LeagueTable table;
  for (int i = 1; i <= 10; ++i) table.Merge(Make(101, i, 16, 4));
  EXPECT_FALSE(table.Merge(Make(102, 1, 15, 5)));
  EXPECT_TRUE(table.Merge(Make(102, 2, 17, 3)));
  EXPECT_EQ(table.Entries().size(), 10u);
  EXPECT_EQ(table.Entries().front().bbs.node, 102);
}

TEST(LeagueBulletinTest, TheTopTensLayoutWithNamesAsAliasAtTag) {
  LeagueTable table;
  table.Merge(Make(101, 1, 15, 5, "2026-12-22", "Ann Miller "));
  Finish longName = Make(102, 2, 19, 1);
  longName.name = "Bartholomew Featherstonehaugh";
  longName.name.resize(25);
  table.Merge(longName);
  Finish remote = Make(101, 3, 10, 10);
  remote.name = "zed@OTHERBBS";
  table.Merge(remote);
  const std::vector<std::string> lines = league::BulletinLines("CUP-1", table);
  const std::vector<std::string> expected = {
      ">>>>>>> VORLEX LEAGUE CUP-1 <<<<<<",
      "          - League Top Ten Review -",
      " 95% .....BARTHOLOMEW FEATHER@BRAVO..12-22-26",
      " 75% ............ANN MILLER 1@ALPHA..12-22-26",
      " 50% " + std::string(18, '.') + "ZED@OTHERBBS..12-22-26",
  };
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  for (size_t i = 5; i < lines.size(); ++i) EXPECT_EQ(lines[i], "  0% .................YOUR NAME COULD BE HERE");
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(lines[i].size(), 45u);
  EXPECT_EQ(league::PlainBulletin({"a", "b"}), "a\r\nb\r\n");
  EXPECT_EQ(league::ColourBulletin({"a"}, [] { return 33u; }), "\x1b[33;40;1ma\x1b[0;40m\r\n");
}

}  // namespace
