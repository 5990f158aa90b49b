#include "console/output.h"

#include <string_view>

#include "console/input.h"
#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/pc/timeslice.h"
#include "serial/serial.h"
#include "state/door_session.h"

bool stopOutput = false;

namespace {

// Set by ResumeOutput: the next text is a prompt and is written even if a stop key is read
// just before it; the key still stops what follows the prompt.
bool promptNext = false;

constexpr char kEscape = 27;
constexpr char kLineFeed = 10;
constexpr char kCtrlC = 3;
constexpr char kCtrlK = 11;
constexpr char kSpace = ' ';
constexpr const char* kLineEnd = "\r\n";
constexpr std::string_view kResetSequence = "\x1b[00;40m";

// The last row above the status line.
constexpr int kLineEndRow = pc::kScreenRows - 1;

constexpr uint8_t kPlainClass = 0;
constexpr uint8_t kLastColourClass = 7;

struct ColourEntry {
  std::string_view sequence;  // after the escape character
  uint8_t localColour;
};

constexpr ColourEntry kColourTable[kLastColourClass + 1] = {
    {"", pc::kLightGrey},       {"[34;40;1m", pc::kBlue}, {"[32;40;1m", pc::kGreen},
    {"[36;40;1m", pc::kCyan},   {"[31;40;1m", pc::kRed},  {"[35;40;1m", pc::kMagenta},
    {"[33;40;1m", pc::kYellow}, {"[37;40;1m", pc::kWhite},
};

bool IsColourClass(uint8_t colourClass) {
  return colourClass > kPlainClass && colourClass <= kLastColourClass;
}

// The DOS service scrolls the whole screen, status line included, so a line feed on row 24
// scrolls the window instead and leaves the DOS service a one-row step down. The step back
// up goes from where the line end left the cursor: on the status line's window that is
// row 24 after the scroll; on the whole screen it is row 25, so text still reaches the last
// row and scrolls there rather than overwriting row 24 for ever.
//
// A glyph in the last column of row 24 makes the DOS service wrap onto row 25, where the
// next text would overwrite the status line: the window's line end takes over that wrap
// too, scrolling rows 1 to 24 on the status line's window and stepping to row 25 on the
// whole screen, as the DOS service would have.
void PutLocalChar(char c) {
  const int rowBefore = pc::WhereY();
  if (c == kLineFeed && rowBefore == kLineEndRow) {
    pc::CrtLineEnd();
    pc::GotoXY(pc::WhereX(), pc::WhereY() - 1);
  }
  pc::DosDisplayChar(c);
  if (c != kLineFeed && rowBefore == kLineEndRow && pc::WhereY() > kLineEndRow) {
    pc::GotoXY(1, kLineEndRow);
    pc::CrtLineEnd();
  }
}

}  // namespace

PString ColouredText(const PString& text, uint8_t colourClass) {
  if (!DoorSession.ansiEnabled || !IsColourClass(colourClass)) return text;
  PString wrapped;
  wrapped += kEscape;
  wrapped += kColourTable[colourClass].sequence;
  wrapped += text;
  wrapped += kResetSequence;
  return wrapped;
}

void ResumeOutput() {
  stopOutput = false;
  promptNext = true;
}

void PutColoured(const PString& text, uint8_t colourClass, bool blink) {
  const PString copy = text;
  if (!DoorSession.ansiEnabled || colourClass == kPlainClass) {
    pc::TextColor(pc::kLightGrey);
    PutText(copy);
    return;
  }
  pc::TextBackground(pc::kBlack);
  if (IsColourClass(colourClass)) {
    const uint8_t colour = kColourTable[colourClass].localColour;
    pc::TextColor(colour);
    if (blink) pc::TextColor(colour | pc::kAttrBlink);
  }
  PutText(ColouredText(copy, colourClass));
}

void PutColouredLine(const PString& text, uint8_t colourClass, bool blink) {
  PutColoured(text + kLineEnd, colourClass, blink);
}

void PutText(const PString& text) {
  const PString copy = text;
  // Writing is work: the stop-key look that comes with it never waits as a key poll may.
  pc::NoteActivity();
  CheckStopKeys();
  const bool prompt = promptNext;
  promptNext = false;
  if (stopOutput && !prompt) return;
  for (int i = 0; i < copy.Length(); ++i) {
    const char c = copy[i];
    if (DoorSession.remote && CarrierCheck()) SendString(PString(&c, 1));
    PutLocalChar(c);
  }
}

void PutLine(const PString& text) { PutText(text + kLineEnd); }

void PutNewLine() { PutLine(PString()); }

void CheckStopKeys() {
  char c;
  if (DoorSession.remote && SerialDataAvailable())
    c = ReadInputChar();
  else if (pc::KeyPressed())
    c = pc::ReadKey();
  else
    return;
  if (c == kCtrlC || c == kCtrlK || c == kSpace) stopOutput = true;
}
