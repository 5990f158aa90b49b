#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/question_round.h"
#include "tools/vorlex_questions/question_source.h"

namespace {

using questions::ParsedSource;
using questions::ParseSource;
using questions::Record;

const char kByteOrderMark[] = "\xEF\xBB\xBF";

const char kGood[] =
    "Q: Which suit is red?\n"
    "1: Spades\n"
    "2: Hearts\n"
    "3: Clubs\n"
    "4: None\n"
    "A: 2\n";

std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

std::string Question(const std::string& line1, const std::string& answer1 = "a",
                     const std::string& correct = "1") {
  return "Q: " + line1 + "\n1: " + answer1 + "\n2: b\n3: c\n4: d\nA: " + correct + "\n";
}

struct FaultCase {
  const char* name;
  std::string source;
  int line;          // where the one fault is reported
  const char* says;  // a piece of its text
};

std::vector<FaultCase> FaultCases() {
  return {
      {"character the PC lacks", Question("Costs 5 \u20AC"), 1, "U+20AC"},
      {"emoji in an answer", Question("x", "smile \U0001F600"), 2, "U+1F600"},
      {"tab inside a text", Question("a\tb"), 1, "U+0009"},
      {"question line of 61", Question(std::string(61, 'q')), 1, "61 characters"},
      {"glyphs count as one each", Question(Repeat("\u2665", 61)), 1, "61 characters"},
      {"answer of 31", Question("x", std::string(31, 'a')), 2, "31 characters"},
      {"last answer of 32", "Q: x\n1: a\n2: b\n3: c\n4: " + std::string(32, 'd') + "\nA: 1\n", 5,
       "32 characters"},
      {"line far longer than a record", Question(std::string(1 << 20, 'q')), 1,
       "1048576 characters"},
      {"correct answer 5", Question("x", "a", "5"), 6, "\"5\" is not 1, 2, 3 or 4"},
      {"correct answer 0", Question("x", "a", "0"), 6, "is not 1, 2, 3 or 4"},
      {"correct answer 12", Question("x", "a", "12"), 6, "is not 1, 2, 3 or 4"},
      {"correct answer a letter", Question("x", "a", "B"), 6, "is not 1, 2, 3 or 4"},
      {"A: with nothing after it", "Q: x\n1: a\n2: b\n3: c\n4: d\nA:\n", 6, "missing"},
      {"no A: line", "\nQ: x\n1: a\n2: b\n3: c\n4: d\n", 2, "no A: line"},
      {"three answers", "Q: x\n1: a\n2: b\n3: c\nA: 1\n", 1, "with 3 answers"},
      {"one answer", "Q: x\n1: a\nA: 1\n", 1, "with 1 answer;"},
      {"five answers", "Q: x\n1: a\n2: b\n3: c\n4: d\n5: e\nA: 1\n", 6, "more than four answers"},
      {"answers out of order", "Q: x\n1: a\n3: c\n2: b\n4: d\nA: 1\n", 3,
       "answer 3: where answer 2:"},
      {"answer 0", "Q: x\n0: a\n1: a\n2: b\n3: c\n4: d\nA: 1\n", 2, "answer 0:"},
      {"no Q: line", "# intro\n1: a\n2: b\n3: c\n4: d\nA: 1\n", 2, "without a Q: line"},
      {"three Q: lines", "Q: x\nQ: y\nQ: z\n1: a\n2: b\n3: c\n4: d\nA: 1\n", 3, "more than two Q:"},
      {"Q: after the answers", "Q: x\n1: a\n2: b\nQ: y\n3: c\n4: d\nA: 1\n", 4,
       "Q: line after the answers"},
      {"a second A: line", "Q: x\n1: a\n2: b\n3: c\n4: d\nA: 1\nA: 2\n", 7, "second A: line"},
      {"next question without a blank line", Question("x") + Question("y"), 7,
       "line after the A: line"},
      {"no space after the colon", "Q: x\n1:a\n1: a\n2: b\n3: c\n4: d\nA: 1\n", 2,
       "not understood"},
      {"lower-case key", "q: x\nQ: x\n1: a\n2: b\n3: c\n4: d\nA: 1\n", 1, "not understood"},
      {"indented comment", Question("x") + "\n  # note\n", 8, "not understood"},
      {"unknown key", Question("x") + "\nHint: none\n", 8, "not understood"},
      {"invalid UTF-8 in a text", Question("caf\xC3(x"), 1, "invalid UTF-8"},
      {"overlong UTF-8", Question("x", "\xC0\xAF"), 2, "invalid UTF-8"},
      {"invalid UTF-8 in a comment", "#\xFF\n" + Question("x"), 1, "invalid UTF-8"},
      {"nothing but comments", "# one\n\n# two\n", 0, "no questions"},
      {"an empty file", "", 0, "no questions"},
      // A byte-order mark is dropped at the very start of the file only.
      {"nothing but a byte-order mark", kByteOrderMark, 0, "no questions"},
      {"a second byte-order mark",
       kByteOrderMark + (kByteOrderMark + std::string("# comment\n")) + kGood, 1,
       "not understood"},
      {"a byte-order mark before a comment on line 2",
       "# one\n" + (kByteOrderMark + std::string("# two\n")) + kGood, 2, "not understood"},
      {"a byte-order mark alone on a line", kGood + std::string(kByteOrderMark) + "\n", 7,
       "not understood"},
      {"a byte-order mark inside a text", Question(std::string("a") + kByteOrderMark), 1,
       "U+FEFF"},
  };
}

TEST(ParseSource, ReportsEachFaultOnItsLine) {
  for (const FaultCase& c : FaultCases()) {
    const ParsedSource parsed = ParseSource(c.source);
    ASSERT_EQ(parsed.faults.size(), 1u)
        << c.name << ": first fault " << (parsed.faults.empty() ? "" : parsed.faults[0].text);
    EXPECT_EQ(parsed.faults[0].line, c.line) << c.name;
    EXPECT_NE(parsed.faults[0].text.find(c.says), std::string::npos)
        << c.name << ": " << parsed.faults[0].text;
    EXPECT_TRUE(parsed.records.empty()) << c.name;
  }
}

TEST(ParseSource, ReportsEveryFaultOfTheFileAndBuildsNothing) {
  const std::string source = "# set\n" + Question("ok") + "\n" + Question("bad \u20AC \u20AC") +
                             "\n" + Question("fine") + "\nQ: y\n1: a\n2: b\n3: c\n4: d\nA: 9\n";
  const ParsedSource parsed = ParseSource(source);
  ASSERT_EQ(parsed.faults.size(), 3u);
  EXPECT_EQ(parsed.faults[0].line, 9);
  EXPECT_EQ(parsed.faults[1].line, 9);
  EXPECT_EQ(parsed.faults[2].line, 28);
  EXPECT_TRUE(parsed.records.empty());
}

// A question's own faults are known at its end, after those of its lines; they are still
// reported in the order of the lines, the file's own fault last.
TEST(ParseSource, ReportsFaultsInTheOrderOfTheLines) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"no A: line, then a character fault in the same question",
       "Q: x\n1: a\n2: \u20AC\n3: c\n4: d\n", {1, 3}},
      {"too few answers, then a long answer",
       "\n\nQ: x\n1: a\n2: " + std::string(31, 'b') + "\nA: 1\n", {3, 5}},
      {"two questions, each with a late fault",
       "Q: x\n1: a\n2: b\n3: \u20AC\nA: 1\n\nQ: y\n1: \u20AC\nA: 2\n", {1, 4, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> lines;
    for (const questions::SourceFault& fault : ParseSource(c.source).faults) lines.push_back(fault.line);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ParseSource, AcceptsTheLimitsExactly) {
  const std::string sources[] = {
      Question(std::string(60, 'q'), std::string(30, 'a')),
      Question(Repeat("\u2665", 60), Repeat("\u00E9", 30)),
      "Q:\n1:\n2:\n3:\n4:\nA: 4\n",
      "Q: x   \t\r\n1: a \r\n2: b\r\n3: c\r\n4: d\r\nA: 3 \r\n",
      "\n\n# lead \u20AC \U0001F600\n" + Question("x") + "# between\n\n\n" +
          Question("y", "b", "4") + "\n",
  };
  for (const std::string& source : sources) {
    const ParsedSource parsed = ParseSource(source);
    EXPECT_TRUE(parsed.faults.empty()) << source << "\n"
                                       << (parsed.faults.empty() ? "" : parsed.faults[0].text);
    EXPECT_FALSE(parsed.records.empty()) << source;
  }
}

// Windows editors start a UTF-8 file with a byte-order mark; the file reads as without it,
// with the same line numbers.
TEST(ParseSource, ReadsAByteOrderMarkAtTheStartAsNothing) {
  const std::string sources[] = {
      kGood,
      "# first line a comment\n" + Question("x", "a", "3"),
      "\n\n" + Question("after blank lines"),
      "# saved with " + (kByteOrderMark + std::string(" inside a comment\n")) + kGood,
      "Q: x\r\n1: a\r\n2: b\r\n3: c\r\n4: d\r\nA: 4\r\n",
  };
  for (const std::string& source : sources) {
    const ParsedSource plain = ParseSource(source);
    ASSERT_TRUE(plain.faults.empty()) << source;
    const ParsedSource marked = ParseSource(kByteOrderMark + source);
    EXPECT_TRUE(marked.faults.empty())
        << source << (marked.faults.empty() ? "" : marked.faults[0].text);
    EXPECT_EQ(marked.records, plain.records) << source;
  }
  const ParsedSource faulty = ParseSource(kByteOrderMark + ("\n" + Question("x", "a", "5")));
  ASSERT_EQ(faulty.faults.size(), 1u);
  EXPECT_EQ(faulty.faults[0].line, 7) << faulty.faults[0].text;
}

TEST(ParseSource, CountsQuestionsUpToWhatTheDoorCanNumber) {
  constexpr int kLimit = 32768;
  std::string source;
  for (int i = 0; i < kLimit; ++i) source += Question("q") + "\n";
  const ParsedSource atLimit = ParseSource(source);
  EXPECT_TRUE(atLimit.faults.empty());
  EXPECT_EQ(atLimit.records.size(), static_cast<size_t>(kLimit));

  const int firstLineOfNext = kLimit * 7 + 1;
  source += Question("one too many");
  const ParsedSource over = ParseSource(source);
  ASSERT_EQ(over.faults.size(), 1u);
  EXPECT_EQ(over.faults[0].line, firstLineOfNext);
  EXPECT_NE(over.faults[0].text.find("more than 32768"), std::string::npos);
}

// The record is laid out at the offsets the door reads, in CP437, unused bytes zero.
TEST(ParseSource, LaysOutTheRecord) {
  const ParsedSource parsed = ParseSource(
      "Q:  Caf\u00E9 \u2665 \u2302\n"
      "Q: \\hidden\n"
      "1: one\n"
      "2: \u263A\n"
      "3:\n"
      "4: four   \n"
      "A: 2\n");
  ASSERT_TRUE(parsed.faults.empty()) << parsed.faults[0].text;
  ASSERT_EQ(parsed.records.size(), 1u);
  const Record& record = parsed.records[0];

  Record expected{};
  auto put = [&expected](int offset, const std::string& bytes) {
    expected[offset] = static_cast<uint8_t>(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
      expected[offset + 1 + i] = static_cast<uint8_t>(bytes[i]);
  };
  put(0, std::string(" Caf\x82 \x03 \x7F"));
  put(61, "\\hidden");
  put(122, "one");
  put(153, "\x01");
  put(184, "");
  put(215, "four");
  expected[246] = '2';
  for (int i = 0; i < questions::kRecordSize; ++i)
    EXPECT_EQ(record[i], expected[i]) << "offset " << i;
}

TEST(ParseSource, OneQuestionLineLeavesTheSecondEmpty) {
  const ParsedSource parsed = ParseSource(kGood);
  ASSERT_EQ(parsed.records.size(), 1u);
  for (int i = 61; i < 122; ++i) EXPECT_EQ(parsed.records[0][i], 0) << "offset " << i;
}

std::string Bytes(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  return bytes;
}

// A source written the way a listing writes it comes back unchanged, and so do its bytes.
TEST(ListQuestionFile, ListsWhatBuildMadeAsItsSource) {
  const std::string source =
      "Q: Which glyph is \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9?\n"
      "Q: \\ hidden from the caller\n"
      "1: \u2642\u2640\u266A\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\n"
      "2: \u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC\u2302\n"
      "3: \u2591\u2592\u2593\u2588 \u00E9\u00DF\u03C0\u00A0x\n"
      "4:\n"
      "A: 3\n"
      "\n"
      "Q: ;\n"
      "Q: After an empty line\n"
      "1:  one blank first\n"
      "2: b\n"
      "3: c\n"
      "4: d\n"
      "A: 1\n"
      "\n"
      "Q:\n"
      "Q: second line only\n"
      "1: #not a comment\n"
      "2: Q: not a key\n"
      "3: c\n"
      "4: d\n"
      "A: 4\n";
  const ParsedSource built = ParseSource(source);
  ASSERT_TRUE(built.faults.empty()) << built.faults[0].line << ": " << built.faults[0].text;
  ASSERT_EQ(built.records.size(), 3u);

  const questions::Listing listing = questions::ListQuestionFile(Bytes(built.records));
  EXPECT_TRUE(listing.notes.empty()) << listing.notes[0];
  EXPECT_EQ(listing.text, source);
  const ParsedSource rebuilt = ParseSource(listing.text);
  ASSERT_TRUE(rebuilt.faults.empty());
  EXPECT_EQ(Bytes(rebuilt.records), Bytes(built.records));
}

TEST(ListQuestionFile, EveryByteOfTheCharacterSetRoundTrips) {
  Record record{};
  std::vector<Record> records;
  for (int byte = 1; byte < 256; ++byte) {
    record = Record{};
    record[0] = 1;
    record[1] = static_cast<uint8_t>(byte == ' ' ? '_' : byte);
    record[246] = '1';
    records.push_back(record);
  }
  const questions::Listing listing = questions::ListQuestionFile(Bytes(records));
  EXPECT_TRUE(listing.notes.empty()) << listing.notes[0];
  const ParsedSource rebuilt = ParseSource(listing.text);
  ASSERT_TRUE(rebuilt.faults.empty()) << rebuilt.faults[0].line << ": " << rebuilt.faults[0].text;
  EXPECT_EQ(Bytes(rebuilt.records), Bytes(records));
}

// What a caller is shown of each record, as the door decodes it: each question line hidden,
// empty (its marker ";") or its text, then the answers and the correct answer.
std::vector<std::vector<std::string>> Played(const std::string& bytes) {
  auto line = [](const PString& text, uint8_t marker) {
    if (marker == '\\') return std::string("(hidden)");
    if (marker == ';') return std::string();
    return std::string(text.View());
  };
  std::vector<std::vector<std::string>> played;
  for (size_t at = 0; at + questions::kRecordSize <= bytes.size(); at += questions::kRecordSize) {
    const QuestionRecord q =
        DecodeQuestionRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    std::vector<std::string> shown = {line(q.line1, q.line1Marker), line(q.line2, q.line2Marker)};
    for (const PString& answer : q.answers) shown.emplace_back(answer.View());
    shown.emplace_back(1, q.correct);
    played.push_back(shown);
  }
  return played;
}

// A field as tools of old wrote it: the length, the text, then blanks to the field's width.
std::string Padded(const std::string& text, size_t width) {
  return static_cast<char>(text.size()) + text + std::string(width - text.size(), ' ');
}

std::string PaddedRecord(const std::string& line1, const std::string& line2,
                         const std::vector<std::string>& answers, char correct) {
  std::string record = Padded(line1, 60) + Padded(line2, 60);
  for (const std::string& answer : answers) record += Padded(answer, 30);
  return record + correct;
}

// Two records padded with blanks: a one-line question, whose empty second line is blanks
// too, and one with an empty-line marker, an empty answer and an answer filling its field.
// That leaves 6 + 5 fields with bytes past their length.
const std::string kPadded =
    PaddedRecord("Which planet is the largest?", "", {"Jupiter", "Mars", "Venus", "Mercury"}, '1') +
    PaddedRecord(";", "Which of these is \x03?", {"", "a heart", std::string(30, 'h'), "x"}, '2');
const char kPaddedListing[] =
    "Q: Which planet is the largest?\n"
    "1: Jupiter\n2: Mars\n3: Venus\n4: Mercury\nA: 1\n"
    "\n"
    "Q: ;\nQ: Which of these is \u2665?\n"
    "1:\n2: a heart\n3: hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh\n4: x\nA: 2\n";
const char kPaddedNote[] =
    "11 fields in 2 records hold bytes past their length, which the door never reads; a build "
    "of its listing writes zeros there";

// Bytes past a length are no part of the question: the listing leaves them out in one note
// for the file, and its build is a file the door reads the same, with zeros there.
TEST(ListQuestionFile, LeavesOutBlanksPaddingAFieldPastItsLength) {
  ASSERT_EQ(kPadded.size(), 2u * questions::kRecordSize);
  const questions::Listing listing = questions::ListQuestionFile(kPadded);
  EXPECT_EQ(listing.text, kPaddedListing);
  EXPECT_EQ(listing.notes, std::vector<std::string>{kPaddedNote});
  EXPECT_TRUE(listing.readsTheSame);
  EXPECT_TRUE(questions::CheckQuestionFile(kPadded).empty());
  EXPECT_EQ(questions::UnreadBytesNote(kPadded), kPaddedNote);

  const ParsedSource rebuilt = ParseSource(listing.text);
  ASSERT_TRUE(rebuilt.faults.empty()) << rebuilt.faults[0].text;
  const std::string again = Bytes(rebuilt.records);
  EXPECT_EQ(Played(again), Played(kPadded));
  EXPECT_EQ(questions::UnreadBytesNote(again), "");
  EXPECT_TRUE(questions::ListQuestionFile(again).notes.empty());
}

TEST(UnreadBytesNote, CountsFieldsAndRecords) {
  const std::string one = PaddedRecord(std::string(60, 'q'), "x", {std::string(30, 'a'),
                          std::string(30, 'b'), std::string(30, 'c'), std::string(30, 'd')}, '4');
  const Record clean = ParseSource(kGood).records.at(0);
  const std::string zeros(reinterpret_cast<const char*>(clean.data()), clean.size());
  EXPECT_EQ(questions::UnreadBytesNote(zeros), "");
  EXPECT_EQ(questions::UnreadBytesNote(zeros + one + zeros),
            "1 field in 1 record holds bytes past its length, which the door never reads; a "
            "build of its listing writes zeros there");
  EXPECT_EQ(questions::UnreadBytesNote(one + one),
            "2 fields in 2 records hold bytes past their length, which the door never reads; a "
            "build of its listing writes zeros there");
  // Only whole records are read; a partial one is a fault of its own.
  EXPECT_EQ(questions::UnreadBytesNote(zeros + one.substr(0, 100)), "");
}

// A record that a build cannot have written: the listing shows what it can and says why the
// rest is lost; a check reports only what the door would trip over. Bytes past a length,
// which the door never reads, are one note for the file and no fault.
struct RecordCase {
  const char* name;
  int offset;
  std::vector<uint8_t> bytes;  // written over a good record from offset on
  const char* listNote;        // nullptr when a build of the listing reads the same
  const char* checkNote;       // nullptr when the door reads the record as it should
  bool unread;                 // leaves bytes past a length
};

std::vector<RecordCase> RecordCases() {
  return {
      {"line 1 longer than its field",
       0,
       {61},
       "question line 1 length 61 exceeds its 60",
       "question line 1 length 61 exceeds its 60",
       false},
      {"line 2 length 255",
       61,
       {255},
       "question line 2 length 255",
       "question line 2 length 255",
       false},
      {"answer 3 longer than its field",
       184,
       {31},
       "answer 3 length 31 exceeds its 30",
       "answer 3 length 31 exceeds its 30",
       false},
      {"correct answer 5",
       246,
       {'5'},
       "correct answer 0x35 (\"5\") is not 1, 2, 3 or 4",
       "correct answer 0x35",
       false},
      {"correct answer NUL", 246, {0}, "correct answer 0x00", "correct answer 0x00", false},
      {"correct answer 0", 246, {'0'}, "correct answer 0x30", "correct answer 0x30", false},
      {"correct answer 5 in a padded answer", 240, {' ', ' ', ' ', ' ', ' ', ' ', '5'},
       "correct answer 0x35", "correct answer 0x35", true},
      {"bytes past the length", 122, {1, 'a', 'b'}, nullptr, nullptr, true},
      {"blanks past the length", 122, {1, 'a', ' ', ' ', ' '}, nullptr, nullptr, true},
      {"a shorter length leaves its text behind", 0, {1}, nullptr, nullptr, true},
      {"blanks behind an empty line 2", 61, {0, ' ', ' '}, nullptr, nullptr, true},
      {"an empty-line marker behind an empty line 2", 61, {0, ';'}, nullptr, nullptr, true},
      {"a hiding marker behind an empty line 2",
       61,
       {0, '\\'},
       "question line 2 is empty, but the \"\\\" after its length hides it; a build of the "
       "listing shows it as an empty line",
       nullptr,
       false},
      {"a hiding marker behind an empty line 1",
       0,
       {0, '\\', ' '},
       "question line 1 is empty, but the \"\\\" after its length hides it",
       nullptr,
       false},
      {"a backslash behind an empty answer", 184, {0, '\\'}, nullptr, nullptr, true},
      {"a NUL inside a text", 153, {3, 'a', 0, 'b'}, "answer 2 holds a NUL byte", nullptr, false},
      {"a NUL inside a padded text",
       153,
       {3, 'a', 0, 'b', ' ', ' '},
       "answer 2 holds a NUL byte",
       nullptr,
       true},
      {"a blank at the end", 215, {2, 'd', ' '}, "answer 4 ends in a blank", nullptr, false},
      {"a blank at the end, then padding",
       215,
       {2, 'd', ' ', ' ', ' '},
       "answer 4 ends in a blank",
       nullptr,
       true},
      {"a leading blank is kept", 215, {2, ' ', 'd'}, nullptr, nullptr, false},
      {"a control byte shows as its glyph", 1, {'\r'}, nullptr, nullptr, false},
  };
}

TEST(ListQuestionFile, SaysWhatItCannotCarryBack) {
  const Record good = ParseSource(Question("abc")).records.at(0);
  const std::string unreadNote =
      "1 field in 1 record holds bytes past its length, which the door never reads; a build of "
      "its listing writes zeros there";
  for (const RecordCase& c : RecordCases()) {
    Record bad = good;
    for (size_t i = 0; i < c.bytes.size(); ++i) bad[c.offset + i] = c.bytes[i];
    const std::string bytes = Bytes({good, bad});

    const questions::Listing listing = questions::ListQuestionFile(bytes);
    const std::vector<std::string> checked = questions::CheckQuestionFile(bytes);
    std::vector<std::string> recordNotes = listing.notes;
    if (c.unread) {
      ASSERT_FALSE(recordNotes.empty()) << c.name;
      EXPECT_EQ(recordNotes.back(), unreadNote) << c.name;
      recordNotes.pop_back();
    }
    EXPECT_EQ(questions::UnreadBytesNote(bytes), c.unread ? unreadNote : "") << c.name;
    EXPECT_EQ(listing.readsTheSame, c.listNote == nullptr) << c.name;
    if (c.listNote == nullptr) {
      EXPECT_TRUE(recordNotes.empty()) << c.name << ": " << recordNotes[0];
      const std::string again = Bytes(ParseSource(listing.text).records);
      EXPECT_EQ(Played(again), Played(bytes)) << c.name;
      if (!c.unread) {
        EXPECT_EQ(again, bytes) << c.name;
        EXPECT_TRUE(listing.notes.empty()) << c.name;
      }
    } else {
      ASSERT_EQ(recordNotes.size(), 1u) << c.name;
      EXPECT_EQ(recordNotes[0].rfind("record 1: ", 0), 0u) << c.name << ": " << recordNotes[0];
      EXPECT_NE(recordNotes[0].find(c.listNote), std::string::npos)
          << c.name << ": " << recordNotes[0];
      EXPECT_NE(listing.text.find("Q: abc\n1: a\n2: b\n3: c\n4: d\nA: 1\n\nQ:"), std::string::npos)
          << c.name << ": the good record is listed before the bad one";
    }
    if (c.checkNote == nullptr) {
      EXPECT_TRUE(checked.empty()) << c.name << ": " << checked[0];
    } else {
      ASSERT_EQ(checked.size(), 1u) << c.name;
      EXPECT_EQ(checked[0].rfind("record 1: ", 0), 0u) << c.name;
      EXPECT_NE(checked[0].find(c.checkNote), std::string::npos) << c.name << ": " << checked[0];
    }
  }
}

TEST(ListQuestionFile, ShowsAnOverlongFieldCutToItsWidth) {
  Record record = ParseSource(Question(std::string(60, 'q'))).records.at(0);
  record[0] = 200;
  const questions::Listing listing = questions::ListQuestionFile(Bytes({record}));
  EXPECT_EQ(listing.text.rfind("Q: " + std::string(60, 'q') + "\n1: a\n", 0), 0u) << listing.text;
}

struct FileCase {
  const char* name;
  size_t size;
  std::vector<std::string> notes;
};

TEST(CheckQuestionFile, JudgesTheFileAsAWhole) {
  const Record good = ParseSource(kGood).records.at(0);
  const FileCase cases[] = {
      {"one whole record", 247, {}},
      {"a partial record after two",
       2 * 247 + 100,
       {"record 2: partial record of 100 bytes at the end (a record is 247), never read"}},
      {"a single stray byte",
       1,
       {"record 0: partial record of 1 bytes at the end (a record is 247), never read",
        "holds no whole record"}},
      {"an empty file", 0, {"holds no whole record"}},
      {"as many records as the door numbers", 32768u * 247, {}},
      {"one record more", 32769u * 247, {"32769 records; the door reads at most 32768"}},
  };
  for (const FileCase& c : cases) {
    std::string bytes;
    while (bytes.size() < c.size)
      bytes.append(reinterpret_cast<const char*>(good.data()), good.size());
    bytes.resize(c.size);
    EXPECT_EQ(questions::CheckQuestionFile(bytes), c.notes) << c.name;
    EXPECT_EQ(questions::ListQuestionFile(bytes).notes, c.notes) << c.name;
  }
}

// What is not a question file at all: no record, not even the partial one at the end, holds
// its lengths within their fields. Nothing laid out as the door's records is refused so.
TEST(NotAQuestionFile, TakesOnlyBytesWithNoRecordLaidOutAsOne) {
  const Record good = ParseSource(kGood).records.at(0);
  const std::string record(reinterpret_cast<const char*>(good.data()), good.size());
  std::string broken = record;
  broken[kQuestionLine2At] = 61;
  broken[kAnswer1At] = 31;
  std::string zeros(2 * 247, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;
  };
  const std::string textual =
      PaddedRecord(std::string(32, 'q'), std::string(40, 'r'),
                   {std::string(9, 'a'), std::string(10, 'b'), std::string(12, 'c'), std::string(13, 'd')}, '2');
  const std::string twoRecordsOfText = Repeat(kGood, 10).substr(0, 2 * 247);
  const std::string ansi = Repeat("\x1B[1;33m  1. PLAYER ONE \xB3 95%\x1B[0m\r\n", 20) + "\x1A";
  const Case cases[] = {
      {"a source text", std::string(kGood), true},
      {"a long source text", Repeat(std::string(kGood) + "\n", 40), true},
      {"one line of text", "Q: x\n", true},
      {"a source text in UTF-8 with glyphs", Question("\u2665 \u2666 \u2663 \u2660"), true},
      {"an ANSI bulletin with DOS's end-of-file mark", ansi, true},
      {"an empty file", "", false},
      {"one record", record, false},
      {"records of zeros", zeros, false},
      {"a record with a length past its field", broken, false},
      {"a good record among broken ones", broken + record + broken, false},
      {"broken records and a partial good one", broken + record.substr(0, 200), false},
      {"a source text with a record after it", twoRecordsOfText + record, false},
      {"a source text with a stray control byte", std::string(kGood) + '\x01', false},
      // Blank-padded, its answers 9, 10, 12 and 13 long: their lengths read as text.
      {"a padded record of text bytes alone", textual, false},
      {"such a record after a source text", twoRecordsOfText + textual, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(questions::NotAQuestionFile(c.bytes), c.refused);
    const std::vector<std::string> notes = questions::CheckQuestionFile(c.bytes);
    const bool said = !notes.empty() && notes[0].rfind("not a question file", 0) == 0;
    EXPECT_EQ(said, c.refused);
    if (c.refused) {
      EXPECT_EQ(notes.size(), 1u);
      EXPECT_EQ(questions::ListQuestionFile(c.bytes).notes, notes);
      EXPECT_EQ(questions::ListQuestionFile(c.bytes).text, "");
    }
  }
}

// A file build wrote, cut anywhere (a copy broken off) or padded by another tool, is still a
// question file.
TEST(NotAQuestionFile, NeverRefusesAFileBuildWroteCutAnywhereOrPadded) {
  std::string bytes;
  for (const Record& r : ParseSource(Repeat(std::string(kGood) + "\n", 3) +
                                     Question(std::string(60, 'q'), std::string(30, 'a'), "4"))
                             .records)
    bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  for (size_t size = 1; size <= bytes.size(); ++size)
    ASSERT_FALSE(questions::NotAQuestionFile(bytes.substr(0, size))) << size;
  std::string padded = bytes;
  for (char& byte : padded)
    if (byte == '\0') byte = ' ';
  EXPECT_FALSE(questions::NotAQuestionFile(padded));
}

}  // namespace
