#pragma once
// The question file's record layout, shared by the door and the sysop's question tool: two
// question lines and four answers, each a length byte and its text, then the correct
// answer's digit.

constexpr int kQuestionRecordSize = 247;
constexpr int kQuestionLineSize = 60;
constexpr int kAnswerSize = 30;
constexpr int kQuestionLineCount = 2;
constexpr int kAnswerCount = 4;

// Offsets of each field's length byte; its text follows it.
constexpr int kQuestionLine1At = 0;
constexpr int kQuestionLine2At = kQuestionLine1At + 1 + kQuestionLineSize;
constexpr int kAnswer1At = kQuestionLine2At + 1 + kQuestionLineSize;
constexpr int kAnswerStride = 1 + kAnswerSize;
constexpr int kCorrectAnswerAt = kAnswer1At + kAnswerCount * kAnswerStride;
static_assert(kCorrectAnswerAt + 1 == kQuestionRecordSize);

// The door numbers records with a 16-bit signed value: a larger file is played over its
// first 32,768 records.
constexpr int kMostQuestionRecords = 32768;
