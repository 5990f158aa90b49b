// The score file: what a member sends the hub and the hub its members, outside input at the
// other end.

#include "tools/vorlex_league/score_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using league::DecodeScoreFile;
using league::EncodeScoreFile;
using league::FileKind;
using league::Finish;
using league::ScoreFile;

Finish MakeFinish(const std::string& id, int right, int wrong, const std::string& name = "Ann Miller") {
  Finish f;
  f.id = id;
  f.bbs = {21, 1, 101, 0};
  f.tag = "ALPHA";
  f.name = name;
  f.right = right;
  f.wrong = wrong;
  f.percent = right * 100 / (right + wrong);
  f.date = "2026-12-22";
  return f;
}

ScoreFile Sample() {
  ScoreFile file;
  file.kind = FileKind::kScores;
  file.league = "CUP-1";
  file.from = {21, 1, 101, 0};
  file.sequence = 42;
  file.finishes = {MakeFinish("20261222235958-1", 15, 5), MakeFinish("20261222235959-2", 20, 0, "")};
  return file;
}

// The text with its checksum line made anew, so that a test reaches the field checks.
std::string Sealed(const std::string& body) {
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", league::Checksum(body));
  return body + "checksum " + sum + "\n";
}

std::string Body(const std::string& text) { return text.substr(0, text.rfind("checksum ")); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ScoreFileTest, ChecksumIsCrc32) {
  EXPECT_EQ(league::Checksum("123456789"), 0xcbf43926u);
}

TEST(ScoreFileTest, AFileReadsBackAsItWasWritten) {
  const std::string text = EncodeScoreFile(Sample());
  EXPECT_EQ(text,
            "vorlex-league 1 scores\n"
            "league CUP-1\n"
            "from 21:1/101\n"
            "sequence 42\n"
            "finishes 2\n"
            "20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t2026-12-22\n"
            "20261222235959-2\t21:1/101\tALPHA\t\t100\t20\t0\t2026-12-22\n" +
                std::string("checksum ") + text.substr(text.size() - 9));
  ScoreFile read;
  std::string why;
  ASSERT_TRUE(DecodeScoreFile(text, read, why)) << why;
  EXPECT_EQ(EncodeScoreFile(read), text);
  EXPECT_EQ(read.sequence, 42);
  ASSERT_EQ(read.finishes.size(), 2u);
  EXPECT_EQ(read.finishes[0].name, "Ann Miller");
  EXPECT_EQ(read.finishes[1].percent, 100);
}

TEST(ScoreFileTest, EveryCutOfAFileIsRefused) {
  const std::string text = EncodeScoreFile(Sample());
  for (size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    ScoreFile read;
    std::string why;
    EXPECT_FALSE(DecodeScoreFile(text.substr(0, length), read, why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(ScoreFileTest, EveryChangedByteIsRefused) {
  const std::string text = EncodeScoreFile(Sample());
  for (size_t at = 0; at < text.size(); ++at) {
    SCOPED_TRACE(at);
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    ScoreFile read;
    std::string why;
    EXPECT_FALSE(DecodeScoreFile(changed, read, why));
  }
}

TEST(ScoreFileTest, WhatIsRefusedAndWhy) {
  const std::string good = EncodeScoreFile(Sample());
  ScoreFile table = Sample();
  table.kind = FileKind::kTable;
  for (int i = 0; i < 11; ++i) table.finishes.push_back(MakeFinish("20261222000000-" + std::to_string(i + 3), 15, 5));
  ScoreFile many = Sample();
  many.finishes.assign(league::kFinishesPerFile + 1, MakeFinish("20261222235958-1", 15, 5));
  const std::string body = Body(good);
  const std::string line = "20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t2026-12-22";
  auto withLine = [&](const std::string& replacement) { return Sealed(Replaced(body, line, replacement)); };
  struct Case {
    const char* description;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"empty", "", "not a Vorlex league file"},
      {"another program's file", "AREA:FIDONET\n", "not a Vorlex league file"},
      {"another version", Sealed(Replaced(body, "vorlex-league 1 ", "vorlex-league 2 ")),
       "version 2: this program reads version 1"},
      {"cut short", good.substr(0, good.size() / 2), "cut short"},
      {"a byte changed", Replaced(good, "Ann", "Anm"), "bad checksum"},
      {"CR LF line ends", Replaced(good, "\n", "\r\n"), "bad checksum"},
      {"bytes after the checksum", good + "x\n", "cut short"},
      {"another kind", Sealed(Replaced(body, " scores\n", " lottery\n")), "line 1: a file of scores or a table"},
      {"fewer finish lines than counted", Sealed(Replaced(body, "finishes 2", "finishes 3")), "2 finishes, not 3"},
      {"more finishes than a file holds", EncodeScoreFile(many), "line 5: finishes N, at most 1000"},
      {"a table of eleven", EncodeScoreFile(table), "line 5: finishes N, at most 10"},
      {"a league's id in lower case", Sealed(Replaced(body, "CUP-1", "cup-1")), "line 2: league ID"},
      {"an address with a zero point", Sealed(Replaced(body, "from 21:1/101\n", "from 21:1/101.0\n")),
       "line 3: from ADDRESS"},
      {"a sequence that is no number", Sealed(Replaced(body, "sequence 42", "sequence 4x2")), "line 4: sequence N"},
      {"a finish of another BBS", withLine("20261222235958-1\t21:1/102\tALPHA\tAnn Miller\t75\t15\t5\t2026-12-22"),
       "line 6: a finish of 21:1/102 in a file from 21:1/101"},
      {"a percentage its answers do not give",
       withLine("20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t99\t15\t5\t2026-12-22"),
       "line 6: a finish has at least 20 answers and the percentage its answers give"},
      {"nineteen answers", withLine("20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t73\t14\t5\t2026-12-22"),
       "line 6: a finish has at least 20 answers"},
      {"a name with an escape", withLine("20261222235958-1\t21:1/101\tALPHA\tAnn\x1b[2J\t75\t15\t5\t2026-12-22"),
       "line 6: a name is at most 25 bytes, none of them a control character"},
      {"a name of 26", withLine("20261222235958-1\t21:1/101\tALPHA\t" + std::string(26, 'A') + "\t75\t15\t5\t2026-12-22"),
       "line 6: a name is at most 25 bytes"},
      {"a tag in lower case", withLine("20261222235958-1\t21:1/101\talpha\tAnn Miller\t75\t15\t5\t2026-12-22"),
       "line 6: a tag is 1 to 8 of A-Z and 0-9"},
      {"a count with a leading zero", withLine("20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t75\t015\t5\t2026-12-22"),
       "line 6: a percentage is 0 to 100, a count of answers 0 to 32767"},
      {"a count past 16 bits", withLine("20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t75\t99999\t33333\t2026-12-22"),
       "line 6: a percentage is 0 to 100, a count of answers 0 to 32767"},
      {"a thirteenth month", withLine("20261222235958-1\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t2026-13-22"),
       "line 6: a finish's day is YYYY-MM-DD"},
      {"an id without its number", withLine("20261222235958\t21:1/101\tALPHA\tAnn Miller\t75\t15\t5\t2026-12-22"),
       "line 6: a finish's id is YYYYMMDDHHMMSS-N"},
      {"a field too many", withLine(line + "\textra"), "line 6: a finish has 8 fields"},
      {"a field too few", withLine("20261222235958-1\t21:1/101\tALPHA\t75\t15\t5\t2026-12-22"),
       "line 6: a finish has 8 fields"},
      {"a line of 300 bytes", withLine(line + std::string(300, 'x')), "line 6: longer than 255 bytes"},
      {"larger than a file may be", std::string(league::kScoreFileMax + 1, 'v'), "larger than 196608 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ScoreFile read;
    std::string why;
    EXPECT_FALSE(DecodeScoreFile(c.text, read, why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

}  // namespace
