// vorlex-league's commands on real homes in a scratch folder: a member's export, the hub's
// import and its table back, what a run that ended midway leaves and the next run makes of
// it, the files import refuses, the links no write follows.

#include "tools/vorlex_league/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scripted_machine.h"
#include "tools/vorlex_league/score_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHub = "21:1/100";

std::string LeagueFile(const std::string& self, const std::string& outbound, const std::string& id = "CUP") {
  return "league " + id + "\nself " + self + "\nhub 21:1/100\nmember 21:1/101 ALPHA\nmember 22:5/7 BRAVO\n" +
         "outbound " + outbound + " 21\n";
}

std::string JournalLine(const std::string& id, const std::string& bbs, const std::string& tag, const std::string& name,
                        int right, int wrong) {
  return "CUP\t" + id + "\t" + bbs + "\t" + tag + "\t" + name + "\t" + std::to_string(right * 100 / (right + wrong)) +
         "\t" + std::to_string(right) + "\t" + std::to_string(wrong) + "\t2026-12-22\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class LeagueCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlex-league-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    for (const char* folder : {"hub", "alpha", "bravo", "spool/hub", "spool/alpha", "spool/bravo", "inbound"})
      fs::create_directories(root / folder);
    Write("hub/league.cfg", LeagueFile(kHub, Path("spool/hub")));
    Write("alpha/league.cfg", LeagueFile("21:1/101", Path("spool/alpha")));
    Write("bravo/league.cfg", LeagueFile("22:5/7", Path("spool/bravo")));
    setenv("VORLEX_LOG", "off", 1);
  }
  void TearDown() override {
    unsetenv("VORLEX_LOG");
    fs::remove_all(root);
  }

  std::string Path(const std::string& name) const { return (root / name).string(); }
  void Write(const std::string& name, const std::string& text) { ASSERT_TRUE(test::WriteFile(Path(name), text)); }
  std::string Read(const std::string& name) const { return test::ReadFile(Path(name)); }
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(Path(name))); }

  // The command in the home; its standard error lands in errors.
  int League(const std::string& home, std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", Path(home)});
    testing::internal::CaptureStderr();
    const int code = league::RunLeague(args);
    errors = testing::internal::GetCapturedStderr();
    return code;
  }

  // What the mailer does: each file of the sender's .flo for the receiver into the inbound,
  // the file gone and the .flo with it, as binkd leaves them after a session.
  std::vector<std::string> Deliver(const std::string& flo, const std::string& inbound) {
    std::vector<std::string> names;
    for (const std::string& line : Lines(Read(flo))) {
      if (line.empty()) continue;
      const fs::path file = line.substr(1);
      fs::rename(file, root / inbound / file.filename());
      names.push_back(file.filename().string());
    }
    fs::remove(Path(flo));
    return names;
  }

  std::vector<std::string> TableLines(const std::string& home) {
    league::ScoreFile file;
    std::string why;
    if (!league::DecodeScoreFile(Read(home + "/league.table"), file, why)) return {"no table: " + why};
    std::vector<std::string> lines;
    for (const league::Finish& f : file.finishes) lines.push_back(league::FinishLine(f));
    return lines;
  }

  fs::path root;
  std::string errors;
};

TEST_F(LeagueCommandsTest, AMembersFinishesReachTheHubAndItsTableComesBackToEveryMember) {
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5) +
                              JournalLine("20261222110000-2", "21:1/101", "ALPHA", "Bob", 18, 2));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  const std::string sent = Path("alpha/league.out/21-1-100-0/vl-21-1-101-0-1.vls");
  EXPECT_EQ(Read("spool/alpha/00010064.flo"), "^" + sent + "\n");
  EXPECT_EQ(Read("alpha/finishes"), JournalLine("20261222110000-2", "21:1/101", "ALPHA", "Bob", 18, 2));
  // Nothing new: nothing sent again.
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_EQ(Read("spool/alpha/00010064.flo"), "^" + sent + "\n");
  EXPECT_EQ(fs::directory_iterator(root / "alpha/league.out/21-1-100-0")->path(), sent);

  EXPECT_EQ(Deliver("spool/alpha/00010064.flo", "inbound"), std::vector<std::string>{"vl-21-1-101-0-1.vls"});
  ASSERT_EQ(League("hub", {"import", "--peer", "21:1/101@fidonet", Path("inbound/vl-21-1-101-0-1.vls")}), 0) << errors;
  EXPECT_FALSE(Exists("inbound/vl-21-1-101-0-1.vls"));
  const std::vector<std::string> table = {"20261222110000-2\t21:1/101\tALPHA\tBob\t90\t18\t2\t2026-12-22",
                                          "20261222100000-1\t21:1/101\tALPHA\tAnn\t75\t15\t5\t2026-12-22"};
  EXPECT_EQ(TableLines("hub"), table);
  EXPECT_EQ(Lines(Read("hub/LEAGUE.BBS"))[2], " 90% .....................BOB@ALPHA..12-22-26");
  // The table for both members, bravo's in its zone's outbound.
  EXPECT_EQ(Read("spool/hub/00010065.flo"), "^" + Path("hub/league.out/21-1-101-0/vl-21-1-100-0-1.vlt") + "\n");
  EXPECT_EQ(Read("spool/hub.016/00050007.flo"), "^" + Path("hub/league.out/22-5-7-0/vl-21-1-100-0-1.vlt") + "\n");

  Deliver("spool/hub.016/00050007.flo", "inbound");
  ASSERT_EQ(League("bravo", {"import", Path("inbound")}), 0) << errors;
  EXPECT_EQ(TableLines("bravo"), table);
  EXPECT_EQ(Read("bravo/LEAGUE.BBS"), Read("hub/LEAGUE.BBS"));
  EXPECT_TRUE(fs::is_empty(root / "inbound"));
  // The hub sends nothing again while its table stays as it is.
  ASSERT_EQ(League("hub", {"export"}), 0) << errors;
  EXPECT_FALSE(Exists("spool/hub.016/00050007.flo"));
}

TEST_F(LeagueCommandsTest, ARunThatEndedMidwayLeavesNothingSentTwiceAndNothingLost) {
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5));
  // Ended after it wrote score file 1, before its mark counted it: the file waits unlisted.
  fs::create_directories(root / "alpha/league.out/21-1-100-0");
  Write("alpha/league.out/21-1-100-0/vl-21-1-101-0-1.vls", "half");
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  league::ScoreFile file;
  std::string why;
  ASSERT_TRUE(league::DecodeScoreFile(Read("alpha/league.out/21-1-100-0/vl-21-1-101-0-1.vls"), file, why)) << why;
  EXPECT_EQ(file.finishes.size(), 1u);
  // Ended after its mark, before the .flo: the next run lists the file, once.
  fs::remove(Path("spool/alpha/00010064.flo"));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_EQ(Lines(Read("spool/alpha/00010064.flo")).size(), 1u);
  // A file of a number the mark has not counted, which no run will make again, goes.
  Write("alpha/league.out/21-1-100-0/vl-21-1-101-0-9.vls", "left over");
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_FALSE(Exists("alpha/league.out/21-1-100-0/vl-21-1-101-0-9.vls"));
  EXPECT_EQ(Lines(Read("spool/alpha/00010064.flo")).size(), 1u);
}

TEST_F(LeagueCommandsTest, WhileTheMailerIsBusyWithTheHubTheFilesWait) {
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5));
  Write("spool/alpha/00010064.bsy", "");
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_FALSE(Exists("spool/alpha/00010064.flo"));
  EXPECT_TRUE(Exists("alpha/league.out/21-1-100-0/vl-21-1-101-0-1.vls"));
  EXPECT_TRUE(Exists("spool/alpha/00010064.bsy"));
  fs::remove(Path("spool/alpha/00010064.bsy"));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_EQ(Lines(Read("spool/alpha/00010064.flo")).size(), 1u);
  EXPECT_FALSE(Exists("spool/alpha/00010064.bsy"));
}

TEST_F(LeagueCommandsTest, TheHubRefusesWhatDoesNotBelongWholeAndMovesItAside) {
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  const std::string good = Read("alpha/league.out/21-1-100-0/vl-21-1-101-0-1.vls");
  // Files another home would send: another league's, a stranger's (a member's league file
  // that names itself, which the hub's lacks), a table from a member.
  fs::create_directories(root / "other/spool");
  Write("other/league.cfg", LeagueFile("21:1/101", Path("other/spool"), "OTHER"));
  Write("other/finishes", "OTHER" + JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5).substr(3));
  ASSERT_EQ(League("other", {"export"}), 0) << errors;
  const std::string otherLeague = Read("other/league.out/21-1-100-0/vl-21-1-101-0-1.vls");
  Write("other/league.cfg", LeagueFile("21:1/199", Path("other/spool")) + "member 21:1/199 STRANGER\n");
  Write("other/finishes", JournalLine("20261222100000-1", "21:1/199", "STRANGER", "Eve", 20, 0));
  fs::remove(Path("other/league.sent"));
  ASSERT_EQ(League("other", {"export"}), 0) << errors;
  const std::string stranger = Read("other/league.out/21-1-100-0/vl-21-1-199-0-1.vls");
  league::ScoreFile table;
  std::string why;
  ASSERT_TRUE(league::DecodeScoreFile(good, table, why));
  table.kind = league::FileKind::kTable;
  league::ScoreFile wrongTag = table;
  wrongTag.kind = league::FileKind::kScores;
  wrongTag.finishes[0].tag = "BRAVO";

  struct Case {
    const char* description;
    std::string bytes;
    std::vector<std::string> peer;
    std::string why;
  };
  const Case cases[] = {
      {"a file cut in the middle", good.substr(0, good.size() / 2), {}, "cut short"},
      {"a byte changed", good.substr(0, 100) + "X" + good.substr(101), {}, "bad checksum"},
      {"another version", "vorlex-league 2" + good.substr(15), {}, "version 2: this program reads version 1"},
      {"another league's", otherLeague, {}, "of league OTHER, not CUP"},
      {"a node not in the league", stranger, {}, "from 21:1/199, which is not a member of the league"},
      {"a finish under another member's tag", league::EncodeScoreFile(wrongTag), {},
       "a finish tagged BRAVO, and 21:1/101's tag is ALPHA"},
      {"a table, at the hub", league::EncodeScoreFile(table), {}, "a table, and this BBS is the league's hub"},
      {"a member's file from another member's session", good, {"--peer", "22:5/7"},
       "from 21:1/101, and the mailer's session was with 22:5/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(root / "inbound");
    fs::create_directories(root / "inbound");
    Write("inbound/in.vls", c.bytes);
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.peer.begin(), c.peer.end());
    args.push_back(Path("inbound/in.vls"));
    EXPECT_EQ(League("hub", args), 1);
    EXPECT_EQ(errors, "vorlex-league: " + Path("inbound/in.vls") + ": refused: " + c.why + "; moved to " +
                          Path("inbound/bad/in.vls") + "\n");
    EXPECT_EQ(Read("inbound/bad/in.vls"), c.bytes);
    EXPECT_FALSE(Exists("inbound/in.vls"));
    EXPECT_FALSE(Exists("hub/league.table"));
    EXPECT_FALSE(Exists("spool/hub/00010065.flo"));
  }
  // A second refusal of one name keeps the first beside it.
  Write("inbound/in.vls", "junk");
  EXPECT_EQ(League("hub", {"import", Path("inbound/in.vls")}), 1);
  EXPECT_EQ(Read("inbound/bad/in.vls.1"), "junk");
  // Beside refused files, a good one is merged.
  Write("inbound/in.vls", "junk");
  Write("inbound/good.vls", good);
  EXPECT_EQ(League("hub", {"import", Path("inbound")}), 1);
  EXPECT_EQ(TableLines("hub").size(), 1u);
  EXPECT_FALSE(Exists("inbound/good.vls"));
}

TEST_F(LeagueCommandsTest, FilesInAnyOrderAndAnyNumberOfTimesGiveOneTable) {
  std::vector<std::string> files;
  for (int batch = 0; batch < 3; ++batch) {
    std::string journal;
    for (int i = 0; i < 5; ++i) {
      const int number = batch * 5 + i + 1;
      journal += JournalLine("2026122210000" + std::to_string(batch) + "-" + std::to_string(number), "21:1/101",
                             "ALPHA", "Caller " + std::to_string(number), 10 + number, 10);
    }
    const std::string existing = Read("alpha/finishes");
    Write("alpha/finishes", existing + journal);
    ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
    files.push_back(Read("alpha/league.out/21-1-100-0/vl-21-1-101-0-" + std::to_string(batch + 1) + ".vls"));
  }
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0, 1, 0}, {2, 2, 2, 0, 1}};
  std::vector<std::string> first;
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    fs::remove(Path("hub/league.table"));
    for (int index : order) {
      Write("inbound/next.vls", files[static_cast<size_t>(index)]);
      ASSERT_EQ(League("hub", {"import", Path("inbound/next.vls")}), 0) << errors;
    }
    const std::vector<std::string> table = TableLines("hub");
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table.front().substr(0, 17), "20261222100002-15");
    if (first.empty()) first = table;
    EXPECT_EQ(table, first);
  }
}

TEST_F(LeagueCommandsTest, NoWriteFollowsALink) {
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5) +
                              JournalLine("20261222110000-2", "21:1/101", "ALPHA", "Bob", 18, 2));
  Write("elsewhere", "keep me");
  for (const char* name : {"alpha/league.sent", "spool/alpha/00010064.flo"})
    fs::create_symlink(Path("elsewhere"), Path(name));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_EQ(Read("elsewhere"), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("alpha/league.sent"))));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("spool/alpha/00010064.flo"))));
  // A folder of the league's that is a link is refused.
  fs::create_directories(root / "away");
  fs::remove_all(root / "hub/league.out");
  fs::create_directory_symlink(root / "away", root / "hub/league.out");
  Deliver("spool/alpha/00010064.flo", "inbound");
  EXPECT_EQ(League("hub", {"import", Path("inbound")}), 1);
  EXPECT_NE(errors.find(Path("hub/league.out") + ": a link, not a folder of its own: refused"), std::string::npos)
      << errors;
  EXPECT_TRUE(fs::is_empty(root / "away"));
  // The files stay in the inbound for a run that can send the table.
  EXPECT_TRUE(Exists("inbound/vl-21-1-101-0-1.vls"));
  fs::remove(root / "hub/league.out");
  // A table that is a link is no table of the hub's: nothing is done.
  fs::remove(Path("hub/league.table"));
  fs::create_symlink(Path("elsewhere"), Path("hub/league.table"));
  EXPECT_EQ(League("hub", {"import", Path("inbound")}), 1);
  EXPECT_EQ(errors, "vorlex-league: " + Path("hub/league.table") +
                        ": a link, not a file of its own: nothing done (remove the file to start the table afresh)\n");
  EXPECT_TRUE(Exists("inbound/vl-21-1-101-0-1.vls"));
  fs::remove(Path("hub/league.table"));
  // A link in the inbound is refused, and the link itself moved aside.
  fs::create_symlink(Path("inbound/vl-21-1-101-0-1.vls"), Path("inbound/link.vls"));
  EXPECT_EQ(League("hub", {"import", Path("inbound/link.vls")}), 1);
  EXPECT_EQ(errors, "vorlex-league: " + Path("inbound/link.vls") + ": refused: a link, not a file of its own; moved to " +
                        Path("inbound/bad/link.vls") + "\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("inbound/bad/link.vls"))));
  EXPECT_EQ(League("hub", {"import", Path("inbound")}), 0) << errors;
  EXPECT_EQ(Read("elsewhere"), "keep me");
}

TEST_F(LeagueCommandsTest, AHomeWhoseLockAnotherProgramHoldsIsLeftAsItWas) {
  test::ScriptedMachine machine;
  machine.idleStepMs = 1000;
  Write("alpha/SFVORLEX.BBS", "");
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5));
  test::LockHolder holder(Path("alpha/SFVORLEX.BBS").c_str(), pc::LockKind::kExclusive);
  ASSERT_TRUE(holder.Held());
  EXPECT_EQ(League("alpha", {"export"}), 1);
  EXPECT_EQ(errors, "vorlex-league: " + Path("alpha/SFVORLEX.BBS") +
                        ": another program holds the home's lock: nothing done, try again\n");
  EXPECT_FALSE(Exists("alpha/league.out"));
  EXPECT_FALSE(Exists("alpha/league.sent"));
  ASSERT_TRUE(holder.Release());
  EXPECT_EQ(League("alpha", {"export"}), 0) << errors;
  EXPECT_TRUE(Exists("alpha/league.sent"));
}

// The mailer runs an import for each file it received; one that could not have the home's lock
// leaves its file, and the next import, run for another file, merges it too.
TEST_F(LeagueCommandsTest, AFileAnEarlierImportLeftIsMergedWithTheNext) {
  Write("alpha/finishes", JournalLine("20261222100000-1", "21:1/101", "ALPHA", "Ann", 15, 5));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  Write("alpha/finishes", JournalLine("20261222110000-2", "21:1/101", "ALPHA", "Bob", 18, 2));
  ASSERT_EQ(League("alpha", {"export"}), 0) << errors;
  Deliver("spool/alpha/00010064.flo", "inbound");
  const std::string first = Read("inbound/vl-21-1-101-0-1.vls");
  {
    test::ScriptedMachine machine;
    machine.idleStepMs = 1000;
    Write("hub/SFVORLEX.BBS", "");
    test::LockHolder holder(Path("hub/SFVORLEX.BBS").c_str(), pc::LockKind::kExclusive);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(League("hub", {"import", Path("inbound/vl-21-1-101-0-1.vls")}), 1);
    EXPECT_TRUE(Exists("inbound/vl-21-1-101-0-1.vls"));
  }
  ASSERT_EQ(League("hub", {"import", Path("inbound/vl-21-1-101-0-2.vls")}), 0) << errors;
  EXPECT_TRUE(fs::is_empty(root / "inbound"));
  EXPECT_EQ(TableLines("hub").size(), 2u);
  // An import that waits for the lock while another merges its file finds it gone: a note, no
  // error.
  Write("inbound/vl-21-1-101-0-1.vls", first);
  setenv("VORLEX_LOG", "stderr", 1);
  {
    test::ScriptedMachine machine;
    machine.idleStepMs = 1000;
    test::LockHolder holder(Path("hub/SFVORLEX.BBS").c_str(), pc::LockKind::kExclusive);
    ASSERT_TRUE(holder.Held());
    machine.onServe = [&](test::ScriptedMachine& m) {
      if (m.NowMs() == 0 || !holder.Held()) return;
      fs::remove(Path("inbound/vl-21-1-101-0-1.vls"));
      EXPECT_TRUE(holder.Release());
    };
    EXPECT_EQ(League("hub", {"import", Path("inbound/vl-21-1-101-0-1.vls")}), 0);
    machine.onServe = nullptr;
  }
  EXPECT_EQ(errors, "vorlex-league: " + Path("inbound/vl-21-1-101-0-1.vls") +
                        ": merged or refused by another import meanwhile\n");
  EXPECT_EQ(League("hub", {"import", Path("inbound/typo.vls")}), 1);
  EXPECT_EQ(errors, "vorlex-league: " + Path("inbound/typo.vls") + ": no such file\n");
}

TEST(LeagueCommandLineTest, WhatItTakesAndWhatItRefuses) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"export"}, ""},
      {{"--home=/srv/vorlex", "import", "--peer", "2:5020/1042.1@fidonet", "a.vls", "in/"}, ""},
      {{}, "no command given"},
      {{"send"}, "unknown command send (check, export, import)"},
      {{"import"}, "import needs the files to merge"},
      {{"export", "more"}, "unexpected more"},
      {{"export", "--peer", "1:1/1"}, "--peer goes with import"},
      {{"import", "--peer", "1:1", "a"}, "--peer 1:1: not an address (ZONE:NET/NODE[.POINT][@DOMAIN])"},
      {{"--home"}, "--home needs a value"},
      {{"--verbose", "export"}, "unknown option --verbose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    league::Options options;
    std::string error;
    EXPECT_EQ(league::ParseLeagueCommandLine(c.args, options, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
