#pragma once
// The question file's records and the question round.

#include <cstdint>

#include "game/question_record.h"
#include "platform/dos/pstring.h"

// The round ends after this many answers in a row left to time out, and asks no further
// question once no more than kMinutesReserve minutes are left; the goodbye tells which.
constexpr uint8_t kTimeoutsInARow = 13;
constexpr int16_t kMinutesReserve = 2;

struct QuestionRecord {
  PString line1;
  PString line2;
  PString answers[kAnswerCount];
  char correct = 0;
  // The first text byte of each question line, whatever its length says: the marker.
  uint8_t line1Marker = 0;
  uint8_t line2Marker = 0;
};

// Decodes the 247 bytes field by field; a length beyond its field takes the whole field.
QuestionRecord DecodeQuestionRecord(const uint8_t* bytes);

void PlayRound();
// "You have been playing N minutes with M remaining." as a line in the prompt's colour.
void ShowPlayingTime();
PString PadRight(const PString& text, int width);
PString IntToText(int32_t n);
