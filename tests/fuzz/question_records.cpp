// A question file of any bytes: each whole record through the door's decoder, and the file
// through the question tool's check and listing. A listing without notes promises that a
// build of its text gives back the same bytes, so that build is made and compared.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/question_record.h"
#include "game/question_round.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/vorlex_questions/question_source.h"

namespace {

bool FieldHolds(const PString& decoded, const uint8_t* record, int at, int size) {
  const int length = std::min<int>(record[at], size);
  return decoded.View() == std::string_view(reinterpret_cast<const char*>(record + at + 1), length);
}

void DecodeEach(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + kQuestionRecordSize <= size; at += kQuestionRecordSize) {
    // A buffer of exactly one record, so that a read past it is caught.
    auto record = std::make_unique<uint8_t[]>(kQuestionRecordSize);
    std::memcpy(record.get(), data + at, kQuestionRecordSize);
    const QuestionRecord question = DecodeQuestionRecord(record.get());
    FUZZ_CHECK(FieldHolds(question.line1, record.get(), kQuestionLine1At, kQuestionLineSize));
    FUZZ_CHECK(FieldHolds(question.line2, record.get(), kQuestionLine2At, kQuestionLineSize));
    for (int i = 0; i < kAnswerCount; ++i)
      FUZZ_CHECK(FieldHolds(question.answers[i], record.get(), kAnswer1At + i * kAnswerStride,
                            kAnswerSize));
    FUZZ_CHECK(question.line1Marker == record[kQuestionLine1At + 1]);
    FUZZ_CHECK(question.line2Marker == record[kQuestionLine2At + 1]);
    FUZZ_CHECK(static_cast<uint8_t>(question.correct) == record[kCorrectAnswerAt]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeEach(data, size);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> checked = questions::CheckQuestionFile(bytes);
  const questions::Listing listing = questions::ListQuestionFile(bytes);
  for (const std::string& note : checked)
    FUZZ_CHECK(std::find(listing.notes.begin(), listing.notes.end(), note) != listing.notes.end());
  FUZZ_CHECK(checked.empty() || !listing.notes.empty());

  if (listing.notes.empty()) {
    const questions::ParsedSource rebuilt = questions::ParseSource(listing.text);
    FUZZ_CHECK(rebuilt.faults.empty());
    FUZZ_CHECK(rebuilt.records.size() * questions::kRecordSize == size);
    for (size_t i = 0; i < rebuilt.records.size(); ++i)
      FUZZ_CHECK(std::memcmp(rebuilt.records[i].data(), data + i * questions::kRecordSize,
                             questions::kRecordSize) == 0);
  }
  return 0;
}
