// The question tool's source parser on any text. A source it accepts gives records the door
// can use whole, and listing those records and building the listing gives them back.

#include "tools/vorlex_questions/question_source.h"

#include <cstdint>
#include <string>

#include "game/question_record.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Field {
  int offset;
  int width;
};

constexpr Field kFields[] = {{kQuestionLine1At, kQuestionLineSize},
                              {kQuestionLine2At, kQuestionLineSize},
                              {kAnswer1At, kAnswerSize},
                              {kAnswer1At + kAnswerStride, kAnswerSize},
                              {kAnswer1At + 2 * kAnswerStride, kAnswerSize},
                              {kAnswer1At + 3 * kAnswerStride, kAnswerSize}};

constexpr uint8_t kBlank = ' ';

void CheckRecord(const questions::Record& record) {
  for (const Field& field : kFields) {
    const int length = record[field.offset];
    FUZZ_CHECK(length <= field.width);
    for (int i = 0; i < field.width; ++i) {
      const uint8_t byte = record[field.offset + 1 + i];
      FUZZ_CHECK(i < length ? byte != 0 : byte == 0);
    }
    FUZZ_CHECK(length == 0 || record[field.offset + length] != kBlank);
  }
  const uint8_t correct = record[questions::kCorrectOffset];
  FUZZ_CHECK(correct >= '1' && correct <= '4');
}

int LineCount(const std::string& text) {
  int lines = 0;
  for (char c : text)
    if (c == '\n') ++lines;
  return lines + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const questions::ParsedSource parsed = questions::ParseSource(text);
  FUZZ_CHECK(parsed.faults.empty() != parsed.records.empty());
  const int lines = LineCount(text);
  for (const questions::SourceFault& fault : parsed.faults) {
    FUZZ_CHECK(fault.line >= 0 && fault.line <= lines);
    FUZZ_CHECK(!fault.text.empty() && fault.text.find('\n') == std::string::npos);
  }
  if (parsed.records.empty()) return 0;

  std::string file;
  for (const questions::Record& record : parsed.records) {
    CheckRecord(record);
    file.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  FUZZ_CHECK(questions::CheckQuestionFile(file).empty());
  const questions::Listing listing = questions::ListQuestionFile(file);
  FUZZ_CHECK(listing.notes.empty());
  const questions::ParsedSource rebuilt = questions::ParseSource(listing.text);
  FUZZ_CHECK(rebuilt.faults.empty());
  FUZZ_CHECK(rebuilt.records == parsed.records);
  return 0;
}
