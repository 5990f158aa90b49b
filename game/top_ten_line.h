#pragma once
// A line of the plain top-ten bulletin: the percentage in three columns, "% ", the name
// right-aligned in a field of dots, "..", the date MM-DD-YY (` 75% ....ANN MILLER..06-15-91`).
// The door writes and reads its table by these rules; the door server shows the same lines.

#include "platform/dos/pstring.h"

namespace game {

constexpr const char* kDefaultEntry = "  0% .................YOUR NAME COULD BE HERE";
constexpr int kPercentWidth = 3;
constexpr int kNameKeep = 25;
constexpr int kNameField = 30;
constexpr int kNameStart = 5;
constexpr int kDateStart = kNameStart + kNameField + 2;
constexpr int kDateLength = 8;  // MM-DD-YY
constexpr int kEntryLength = kDateStart + kDateLength;
constexpr int kMaxPercent = 100;

// The percentage an entry line starts with, as the door writes it: right-aligned in three
// columns with blanks, no leading zero, 0 to 100. -1 for anything else.
int LinePercent(const PString& line);

// Whether a line of the plain bulletin is an entry as the door writes one: the percentage,
// "% ", the name right-aligned in its field with dots on the left (the name keeps 25
// characters, so at least 5 dots, and holds no control bytes), "..", the date MM-DD-YY; or the
// default line. A line an editor tore, one with control bytes or a screen sequence in it, a
// percentage the door never writes, is no entry: it would be shown to every caller, and a key
// above 100 would keep its line on top for good.
bool IsEntryLine(const PString& line);

}  // namespace game
