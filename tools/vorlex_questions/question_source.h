#pragma once
// The question tool: turns the sysop's UTF-8 source text into the door's question file of
// 247-byte records, lists such a file back as source, and checks one.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "game/question_record.h"

namespace questions {

// The door's own record layout: the tool writes exactly what the door reads.
constexpr int kRecordSize = kQuestionRecordSize;
constexpr int kCorrectOffset = kCorrectAnswerAt;

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;

using Record = std::array<uint8_t, kRecordSize>;

// A fault in the source; line 0 stands for the file as a whole.
struct SourceFault {
  int line = 0;
  std::string text;
};

// The records, one per question; none when there is any fault.
struct ParsedSource {
  std::vector<Record> records;
  std::vector<SourceFault> faults;
};

ParsedSource ParseSource(const std::string& text);

// A text file (a source text, a bulletin) where the question file belongs: all its bytes are
// text, and none of its records, the partial one at the end included, holds its length bytes
// within their fields. The check and the listing then say only that. A file laid out as the
// door's records are is never taken for one: it holds bytes no text has (answer lengths,
// zeros), and records whose lengths fit unless every one of them is damaged. An empty file
// holds no record and is judged as such.
bool NotAQuestionFile(const std::string& bytes);

// Notes read "record N: ..." with records numbered from 0, as the door numbers them.
// The findings of a check: fields longer than they can be, correct answers other than 1-4,
// a partial record at the end, a file the door cannot use as a whole.
std::vector<std::string> CheckQuestionFile(const std::string& bytes);

// One line for the file as a whole when fields hold bytes past their length that change
// nothing the door does (other tools pad a text with blanks to its field's width): no fault,
// but a build writes zeros there. Empty when there are none.
std::string UnreadBytesNote(const std::string& bytes);

struct Listing {
  std::string text;
  // Everything that keeps a build of the text from giving back the same bytes, the bytes
  // past a length as one UnreadBytesNote at the end.
  std::vector<std::string> notes;
  // Whether a build of the text gives a file the door reads the same: every text up to its
  // length, every line marker and correct answer, and nothing the door would trip over.
  // True also when a note names bytes past a length, which the door never reads.
  bool readsTheSame = true;
};
Listing ListQuestionFile(const std::string& bytes);

// The commands; they write results to out, faults and notes to err, and return the exit code.
int RunBuild(const std::string& source, const std::string& target, std::ostream& out,
             std::ostream& err);
int RunList(const std::string& file, std::ostream& out, std::ostream& err);
int RunCheck(const std::string& file, std::ostream& out, std::ostream& err);
int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace questions
