#include "tools/vorlex_questions/question_source.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/bios/cp437.h"

namespace questions {
namespace {

struct Field {
  const char* name;
  int offset;  // of the length byte; the text follows it
  int width;
  bool questionLine;  // its first text byte is the line's marker
};

constexpr Field kFields[kQuestionLineCount + kAnswerCount] = {
    {"question line 1", kQuestionLine1At, kQuestionLineSize, true},
    {"question line 2", kQuestionLine2At, kQuestionLineSize, true},
    {"answer 1", kAnswer1At, kAnswerSize, false},
    {"answer 2", kAnswer1At + kAnswerStride, kAnswerSize, false},
    {"answer 3", kAnswer1At + 2 * kAnswerStride, kAnswerSize, false},
    {"answer 4", kAnswer1At + 3 * kAnswerStride, kAnswerSize, false},
};
constexpr int kFirstAnswerField = kQuestionLineCount;

constexpr char kFirstCorrect = '1';
constexpr char kLastCorrect = '4';
constexpr char kBlank = ' ';
constexpr char kHiddenMarker = '\\';

// A UTF-8 byte-order mark, which Windows editors put at the start of a file they save.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = sizeof kByteOrderMark - 1;

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string CodePointName(char32_t codePoint) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
  return name;
}

std::string NumberedRecord(int index) { return "record " + std::to_string(index) + ": "; }

// One question as the source builds it up, between two blank lines.
struct Pending {
  int firstLine = 0;
  bool known = false;  // holds a line of the format, not only lines it does not know
  int questionLines = 0;
  std::string questionText[kQuestionLineCount];
  int answers = 0;
  std::string answerText[kAnswerCount];
  bool answerFaultReported = false;
  bool haveCorrect = false;
  char correct = 0;
  bool overrun = false;  // the block went on past its A: line; the rest is not read
};

class Parser {
 public:
  ParsedSource Run(const std::string& text) {
    // A byte-order mark is no part of the text; one anywhere else is read as what it is.
    size_t start =
        text.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0 ? kByteOrderMarkSize : 0;
    int lineNumber = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++lineNumber;
      Line(text.substr(start, end - start), lineNumber);
      start = end + 1;
    }
    Finish();
    if (questionCount_ == 0 && result_.faults.empty())
      result_.faults.push_back({0, "holds no questions"});
    // A question's own faults (too few answers, no A: line) are known only at its end, after
    // the faults of its lines; the sysop reads them in the order of the file, the file's own
    // last.
    std::stable_sort(result_.faults.begin(), result_.faults.end(),
                     [](const SourceFault& a, const SourceFault& b) {
                       return (a.line == 0 ? INT_MAX : a.line) < (b.line == 0 ? INT_MAX : b.line);
                     });
    if (!result_.faults.empty()) result_.records.clear();
    return std::move(result_);
  }

 private:
  void Fault(int line, std::string text) { result_.faults.push_back({line, std::move(text)}); }

  // Converts the text to CP437, reporting every character the PC lacks and invalid UTF-8.
  // Returns the number of characters.
  int Encode(const std::string& text, int line, std::string& out) {
    int characters = 0;
    bool invalidReported = false;
    size_t pos = 0;
    while (pos < text.size()) {
      char32_t codePoint = 0;
      ++characters;
      if (!pc::NextUtf8(text, pos, codePoint)) {
        if (!invalidReported) Fault(line, "invalid UTF-8");
        invalidReported = true;
        ++pos;
        continue;
      }
      uint8_t byte = 0;
      if (!pc::UnicodeToCp437(codePoint, byte)) {
        Fault(line, "character " + CodePointName(codePoint) + " is not in the PC character set");
        continue;
      }
      out.push_back(static_cast<char>(byte));
    }
    return characters;
  }

  // A comment is never stored, so it may hold any character; it must still be UTF-8.
  void CheckUtf8(const std::string& text, int line) {
    size_t pos = 0;
    char32_t codePoint = 0;
    while (pos < text.size()) {
      if (!pc::NextUtf8(text, pos, codePoint)) {
        Fault(line, "invalid UTF-8");
        return;
      }
    }
  }

  void Line(std::string line, int number) {
    while (!line.empty() && IsTrailingSpace(line.back())) line.pop_back();
    if (line.empty()) {
      Finish();
      return;
    }
    if (line[0] == '#') {
      CheckUtf8(line, number);
      return;
    }
    if (pending_.firstLine == 0) pending_.firstLine = number;
    const bool keyed = line.size() >= 2 && line[1] == ':' && (line.size() == 2 || line[2] == ' ');
    const std::string text = line.size() > 3 ? line.substr(3) : std::string();
    if (!keyed || (line[0] != 'Q' && line[0] != 'A' && (line[0] < '0' || line[0] > '9'))) {
      Fault(number,
            "line not understood (a line starts \"Q: \", \"1: \" to \"4: \", \"A: \" "
            "or \"#\", or is blank)");
      return;
    }
    pending_.known = true;
    if (pending_.overrun) return;
    if (pending_.haveCorrect && line[0] != 'A') {
      Fault(number, "line after the A: line; a blank line ends each question");
      pending_.overrun = true;
      return;
    }
    if (line[0] == 'Q')
      QuestionLine(text, number);
    else if (line[0] == 'A')
      CorrectLine(text, number);
    else
      AnswerLine(line[0] - '0', text, number);
  }

  void QuestionLine(const std::string& text, int number) {
    std::string encoded;
    const int characters = Encode(text, number, encoded);
    if (pending_.answers > 0) {
      Fault(number, "Q: line after the answers");
      return;
    }
    if (pending_.questionLines == kQuestionLineCount) {
      Fault(number, "more than two Q: lines");
      return;
    }
    if (characters > kQuestionLineSize)
      Fault(number,
            "question line of " + std::to_string(characters) + " characters; at most " +
                std::to_string(kQuestionLineSize) + " fit");
    pending_.questionText[pending_.questionLines++] = encoded;
  }

  void AnswerLine(int label, const std::string& text, int number) {
    std::string encoded;
    const int characters = Encode(text, number, encoded);
    if (pending_.answerFaultReported) return;
    if (pending_.answers == kAnswerCount) {
      Fault(number, "more than four answers; a question has exactly four");
      pending_.answerFaultReported = true;
      return;
    }
    const int expected = pending_.answers + 1;
    if (label != expected) {
      Fault(number, "answer " + std::to_string(label) + ": where answer " +
                        std::to_string(expected) + ": comes next");
      pending_.answerFaultReported = true;
      return;
    }
    if (characters > kAnswerSize)
      Fault(number, "answer of " + std::to_string(characters) + " characters; at most " +
                        std::to_string(kAnswerSize) + " fit");
    pending_.answerText[pending_.answers++] = encoded;
  }

  void CorrectLine(const std::string& text, int number) {
    if (pending_.haveCorrect) {
      Fault(number, "second A: line");
      return;
    }
    pending_.haveCorrect = true;
    if (text.empty()) {
      Fault(number, "correct answer missing after A:");
    } else if (text.size() != 1 || text[0] < kFirstCorrect || text[0] > kLastCorrect) {
      Fault(number, "correct answer \"" + text + "\" is not 1, 2, 3 or 4");
    } else {
      pending_.correct = text[0];
    }
  }

  void Finish() {
    Pending done = std::move(pending_);
    pending_ = Pending();
    if (!done.known) return;
    if (done.questionLines == 0) Fault(done.firstLine, "question without a Q: line");
    if (!done.answerFaultReported && done.answers != kAnswerCount)
      Fault(done.firstLine, "question with " + std::to_string(done.answers) +
                                (done.answers == 1 ? " answer" : " answers") +
                                "; it needs four, 1: to 4:");
    if (!done.haveCorrect) Fault(done.firstLine, "correct answer missing: no A: line");
    ++questionCount_;
    if (questionCount_ == kMostQuestionRecords + 1)
      Fault(done.firstLine, "more than " + std::to_string(kMostQuestionRecords) +
                                " questions; the door reads at most " +
                                std::to_string(kMostQuestionRecords));
    if (questionCount_ > kMostQuestionRecords) return;
    Record record{};
    for (int i = 0; i < kQuestionLineCount; ++i) Put(record, kFields[i], done.questionText[i]);
    for (int i = 0; i < kAnswerCount; ++i)
      Put(record, kFields[kFirstAnswerField + i], done.answerText[i]);
    record[kCorrectOffset] = static_cast<uint8_t>(done.correct);
    result_.records.push_back(record);
  }

  // A text too long for its field is a fault, which drops every record; until then it is cut
  // to its field, never written past it.
  static void Put(Record& record, const Field& field, const std::string& text) {
    const size_t width = static_cast<size_t>(field.width);
    const size_t length = text.size() < width ? text.size() : width;
    record[field.offset] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; ++i)
      record[field.offset + 1 + i] = static_cast<uint8_t>(text[i]);
  }

  ParsedSource result_;
  Pending pending_;
  int questionCount_ = 0;
};

const uint8_t* RecordAt(const std::string& bytes, int index) {
  return reinterpret_cast<const uint8_t*>(bytes.data()) + static_cast<size_t>(index) * kRecordSize;
}

int ShownLength(const uint8_t* record, const Field& field) {
  const int length = record[field.offset];
  return length > field.width ? field.width : length;
}

std::string ByteName(uint8_t byte) {
  char name[32];
  if (byte > kBlank && byte < 0x7F)
    std::snprintf(name, sizeof name, "0x%02X (\"%c\")", byte, byte);
  else
    std::snprintf(name, sizeof name, "0x%02X", byte);
  return name;
}

// What the door itself would trip over.
void CheckRecord(const uint8_t* record, int index, std::vector<std::string>& notes) {
  for (const Field& field : kFields) {
    if (record[field.offset] > field.width)
      notes.push_back(NumberedRecord(index) + field.name + " length " +
                      std::to_string(record[field.offset]) + " exceeds its " +
                      std::to_string(field.width) + " characters");
  }
  const uint8_t correct = record[kCorrectOffset];
  if (correct < kFirstCorrect || correct > kLastCorrect)
    notes.push_back(NumberedRecord(index) + "correct answer " + ByteName(correct) +
                    " is not 1, 2, 3 or 4");
}

// What the bytes after a field's length are to the door. It reads none of them but one: a
// question line's marker is its first text byte, which the door looks at even when the line
// is empty, and a "\" there hides the line. A ";" there gives the empty line it shows anyway.
enum class PastLength {
  kNothing,       // zeros, as build writes them, or no room past the length
  kUnread,        // bytes the door never reads, such as the blanks other tools pad with
  kHidingMarker,  // an empty question line hidden by the marker past its length
};

PastLength BytesPastLength(const uint8_t* record, const Field& field) {
  const int length = record[field.offset];
  if (length >= field.width) return PastLength::kNothing;
  const uint8_t* text = record + field.offset + 1;
  if (field.questionLine && length == 0 && text[0] == kHiddenMarker)
    return PastLength::kHidingMarker;
  for (int i = length; i < field.width; ++i)
    if (text[i] != 0) return PastLength::kUnread;
  return PastLength::kNothing;
}

// What a listing cannot carry back into a build, as far as the door reads it: the text up to
// each length and a question line's marker. Bytes past a length are counted for the file as a
// whole instead (UnreadBytesNote).
void CheckRoundTrip(const uint8_t* record, int index, std::vector<std::string>& notes) {
  for (const Field& field : kFields) {
    if (record[field.offset] > field.width) continue;  // CheckRecord has said it
    const uint8_t* text = record + field.offset + 1;
    const int shown = ShownLength(record, field);
    if (BytesPastLength(record, field) == PastLength::kHidingMarker)
      notes.push_back(NumberedRecord(index) + field.name +
                      " is empty, but the \"\\\" after its length hides it; a build of the "
                      "listing shows it as an empty line");
    for (int i = 0; i < shown; ++i) {
      if (text[i] == 0) {
        notes.push_back(NumberedRecord(index) + field.name +
                        " holds a NUL byte, listed as a blank");
        break;
      }
    }
    if (shown > 0 && text[shown - 1] == kBlank)
      notes.push_back(NumberedRecord(index) + field.name + " ends in a blank, which a build drops");
  }
}

void AppendText(std::string& out, const uint8_t* text, int count) {
  for (int i = 0; i < count; ++i) pc::AppendUtf8(out, pc::Cp437ToUnicode(text[i]));
}

void AppendLine(std::string& out, const char* key, const uint8_t* text, int count) {
  out += key;
  if (count > 0) {
    out += ' ';
    AppendText(out, text, count);
  }
  out += '\n';
}

void ListRecord(const uint8_t* record, std::string& out) {
  const Field& line1 = kFields[0];
  const Field& line2 = kFields[1];
  AppendLine(out, "Q:", record + line1.offset + 1, ShownLength(record, line1));
  if (ShownLength(record, line2) > 0)
    AppendLine(out, "Q:", record + line2.offset + 1, ShownLength(record, line2));
  static constexpr const char* kAnswerKeys[kAnswerCount] = {"1:", "2:", "3:", "4:"};
  for (int i = 0; i < kAnswerCount; ++i) {
    const Field& field = kFields[kFirstAnswerField + i];
    AppendLine(out, kAnswerKeys[i], record + field.offset + 1, ShownLength(record, field));
  }
  const uint8_t correct = record[kCorrectOffset];
  AppendLine(out, "A:", &correct, correct == 0 ? 0 : 1);
}

int WholeRecords(const std::string& bytes) { return static_cast<int>(bytes.size() / kRecordSize); }

// Whether the length bytes the record holds (a partial one holds some) lie within their
// fields, as every record of the door's layout holds them, padded or damaged elsewhere.
bool LaidOutAsARecord(const uint8_t* record, size_t size) {
  for (const Field& field : kFields)
    if (static_cast<size_t>(field.offset) < size && record[field.offset] > field.width) return false;
  return true;
}

// Bytes of a text file: printable, the upper half (UTF-8, or the PC's own characters), line
// ends and tabs, the escape of ANSI screens and the end-of-file mark DOS editors write.
// Every record of the door's layout holds bytes below 0x20 besides: the lengths of its
// answers, at most 30, and the zeros past a text's length that build writes.
bool IsTextByte(uint8_t byte) {
  constexpr uint8_t kDelete = 0x7F;
  constexpr uint8_t kDosEndOfFile = 0x1A;
  constexpr uint8_t kEscape = 0x1B;
  if (byte >= kBlank) return byte != kDelete;
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == kDosEndOfFile ||
         byte == kEscape;
}

constexpr char kNotAQuestionFile[] =
    "not a question file: it is text, and no 247-byte record of it holds lengths that fit its "
    "fields (a source text becomes a question file with \"vorlex-questions build\")";

void CheckFile(const std::string& bytes, std::vector<std::string>& notes) {
  const int records = WholeRecords(bytes);
  const size_t partial = bytes.size() % kRecordSize;
  if (partial != 0)
    notes.push_back(NumberedRecord(records) + "partial record of " + std::to_string(partial) +
                    " bytes at the end (a record is " + std::to_string(kRecordSize) +
                    "), never read");
  if (records == 0) notes.push_back("holds no whole record");
  if (records > kMostQuestionRecords)
    notes.push_back(std::to_string(records) + " records; the door reads at most " +
                    std::to_string(kMostQuestionRecords));
}

}  // namespace

ParsedSource ParseSource(const std::string& text) { return Parser().Run(text); }

bool NotAQuestionFile(const std::string& bytes) {
  for (char byte : bytes)
    if (!IsTextByte(static_cast<uint8_t>(byte))) return false;
  for (size_t at = 0; at < bytes.size(); at += kRecordSize) {
    const size_t left = bytes.size() - at;
    if (LaidOutAsARecord(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                         left < static_cast<size_t>(kRecordSize) ? left : static_cast<size_t>(kRecordSize)))
      return false;
  }
  return !bytes.empty();
}

std::string UnreadBytesNote(const std::string& bytes) {
  int fields = 0;
  int records = 0;
  for (int i = 0; i < WholeRecords(bytes); ++i) {
    const uint8_t* record = RecordAt(bytes, i);
    int here = 0;
    for (const Field& field : kFields)
      if (BytesPastLength(record, field) == PastLength::kUnread) ++here;
    fields += here;
    if (here > 0) ++records;
  }
  if (fields == 0) return std::string();
  const bool one = fields == 1;
  return std::to_string(fields) + (one ? " field in " : " fields in ") + std::to_string(records) +
         (records == 1 ? " record " : " records ") + (one ? "holds" : "hold") +
         " bytes past " + (one ? "its" : "their") +
         " length, which the door never reads; a build of its listing writes zeros there";
}

std::vector<std::string> CheckQuestionFile(const std::string& bytes) {
  std::vector<std::string> notes;
  if (NotAQuestionFile(bytes)) return {kNotAQuestionFile};
  const int records = WholeRecords(bytes);
  for (int i = 0; i < records; ++i) CheckRecord(RecordAt(bytes, i), i, notes);
  CheckFile(bytes, notes);
  return notes;
}

Listing ListQuestionFile(const std::string& bytes) {
  Listing listing;
  if (NotAQuestionFile(bytes)) {
    listing.notes.push_back(kNotAQuestionFile);
    listing.readsTheSame = false;
    return listing;
  }
  const int records = WholeRecords(bytes);
  for (int i = 0; i < records; ++i) {
    const uint8_t* record = RecordAt(bytes, i);
    if (i > 0) listing.text += '\n';
    ListRecord(record, listing.text);
    CheckRecord(record, i, listing.notes);
    CheckRoundTrip(record, i, listing.notes);
  }
  CheckFile(bytes, listing.notes);
  listing.readsTheSame = listing.notes.empty();
  if (std::string unread = UnreadBytesNote(bytes); !unread.empty())
    listing.notes.push_back(std::move(unread));
  return listing;
}

}  // namespace questions
