#include "platform/bios/ansi.h"

#include "platform/bios/screen.h"

namespace pc::crt {

namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kSequenceIntroducer = '[';

// Bytes of a control sequence after "ESC [", by their ranges.
constexpr uint8_t kParameterFirst = 0x30;  // digits, ':' ';' '<' '=' '>' '?'
constexpr uint8_t kParameterLast = 0x3F;
constexpr uint8_t kIntermediateFirst = 0x20;
constexpr uint8_t kIntermediateLast = 0x2F;
constexpr uint8_t kFinalFirst = 0x40;
constexpr uint8_t kFinalLast = 0x7E;
constexpr uint8_t kParameterSeparator = ';';

constexpr int kMaxParameters = 16;
constexpr int kMaxParameterValue = 9999;
// A sequence longer than this is garbage: it is dropped and what follows shows as text.
constexpr int kMaxSequenceBytes = 64;

// Select graphic rendition.
constexpr int kSgrReset = 0;
constexpr int kSgrBold = 1;
constexpr int kSgrBlink = 5;
constexpr int kSgrReverse = 7;
constexpr int kSgrConceal = 8;
constexpr int kSgrNormalIntensity = 22;
constexpr int kSgrBlinkOff = 25;
constexpr int kSgrReverseOff = 27;
constexpr int kSgrForeground = 30;  // 30-37
constexpr int kSgrDefaultForeground = 39;
constexpr int kSgrBackground = 40;  // 40-47
constexpr int kSgrDefaultBackground = 49;

constexpr int kEraseToEnd = 0;
constexpr int kEraseToCursor = 1;
constexpr int kEraseAll = 2;

void SwapColours() {
  uint8_t a = screen.attribute;
  uint8_t foreground = a & kColourBits;
  uint8_t background = (a >> kAttrBackgroundShift) & kColourBits;
  screen.attribute = static_cast<uint8_t>((a & ~(kColourBits | kAttrBackground)) |
                                          (foreground << kAttrBackgroundShift) | background);
}

void SetForegroundColour(uint8_t colour) {
  screen.attribute = static_cast<uint8_t>((screen.attribute & ~kColourBits) | colour);
}

void SetBackgroundColour(uint8_t colour) {
  screen.attribute =
      static_cast<uint8_t>((screen.attribute & ~kAttrBackground) | (colour << kAttrBackgroundShift));
}

// While reverse video is on, the attribute holds the colours swapped, so a colour meant for
// the foreground lands in the background half and reverse-off swaps it into place.
void SetMeantForeground(uint8_t colour) {
  if (screen.ansi.reversed)
    SetBackgroundColour(colour);
  else
    SetForegroundColour(colour);
}

void SetMeantBackground(uint8_t colour) {
  if (screen.ansi.reversed)
    SetForegroundColour(colour);
  else
    SetBackgroundColour(colour);
}

void SelectRendition(int code) {
  AnsiDriver& ansi = screen.ansi;
  if (code >= kSgrForeground && code < kSgrForeground + kAnsiColours) {
    SetMeantForeground(kAnsiPcColour[code - kSgrForeground]);
    return;
  }
  if (code >= kSgrBackground && code < kSgrBackground + kAnsiColours) {
    SetMeantBackground(kAnsiPcColour[code - kSgrBackground]);
    return;
  }
  switch (code) {
    case kSgrReset:
      screen.attribute = kLightGrey;
      ansi.reversed = false;
      break;
    case kSgrBold:
      screen.attribute |= kAttrHighIntensity;
      break;
    case kSgrNormalIntensity:
      screen.attribute &= static_cast<uint8_t>(~kAttrHighIntensity);
      break;
    case kSgrBlink:
      screen.attribute |= kAttrBlink;
      break;
    case kSgrBlinkOff:
      screen.attribute &= static_cast<uint8_t>(~kAttrBlink);
      break;
    case kSgrReverse:
      if (!ansi.reversed) SwapColours();
      ansi.reversed = true;
      break;
    case kSgrReverseOff:
      if (ansi.reversed) SwapColours();
      ansi.reversed = false;
      break;
    case kSgrConceal:
      screen.attribute = static_cast<uint8_t>((screen.attribute & ~kAttrForeground) |
                                              ((screen.attribute & kAttrBackground) >> kAttrBackgroundShift));
      break;
    case kSgrDefaultForeground:
      SetMeantForeground(kLightGrey);
      break;
    case kSgrDefaultBackground:
      SetMeantBackground(kBlack);
      break;
    default:
      break;
  }
}

// A parameter as given; an empty or missing one reads as 0.
int RawParameter(int index) {
  const AnsiDriver& ansi = screen.ansi;
  return index < ansi.parameterCount ? ansi.parameters[index] : 0;
}

// A count or coordinate: an empty, missing or zero one reads as 1.
int CountParameter(int index) {
  int value = RawParameter(index);
  return value == 0 ? 1 : value;
}

void EraseInDisplay(int mode) {
  Position end{kScreenRows - 1, kScreenColumns - 1};
  switch (mode) {
    case kEraseToEnd:
      FillSpan(screen.cursor, end, screen.attribute);
      break;
    case kEraseToCursor:
      FillSpan(Position{}, screen.cursor, screen.attribute);
      break;
    case kEraseAll:
      Fill(Rect{}, screen.attribute);
      screen.cursor = Position{};
      break;
    default:
      break;
  }
}

void EraseInLine(int mode) {
  Position lineStart{screen.cursor.row, 0};
  Position lineEnd{screen.cursor.row, kScreenColumns - 1};
  switch (mode) {
    case kEraseToEnd:
      FillSpan(screen.cursor, lineEnd, screen.attribute);
      break;
    case kEraseToCursor:
      FillSpan(lineStart, screen.cursor, screen.attribute);
      break;
    case kEraseAll:
      FillSpan(lineStart, lineEnd, screen.attribute);
      break;
    default:
      break;
  }
}

void RunSequence(uint8_t final) {
  AnsiDriver& ansi = screen.ansi;
  Position& cursor = screen.cursor;
  switch (final) {
    case 'm':
      if (ansi.parameterCount == 0) SelectRendition(kSgrReset);
      for (int i = 0; i < ansi.parameterCount; ++i) SelectRendition(ansi.parameters[i]);
      break;
    case 'H':
    case 'f':
      cursor.row = Clamp(CountParameter(0), 1, kScreenRows) - 1;
      cursor.column = Clamp(CountParameter(1), 1, kScreenColumns) - 1;
      break;
    case 'A':
      cursor.row = Clamp(cursor.row - CountParameter(0), 0, kScreenRows - 1);
      break;
    case 'B':
      cursor.row = Clamp(cursor.row + CountParameter(0), 0, kScreenRows - 1);
      break;
    case 'C':
      cursor.column = Clamp(cursor.column + CountParameter(0), 0, kScreenColumns - 1);
      break;
    case 'D':
      cursor.column = Clamp(cursor.column - CountParameter(0), 0, kScreenColumns - 1);
      break;
    case 's':
      ansi.saved = cursor;
      break;
    case 'u':
      cursor = ansi.saved;
      break;
    case 'J':
      EraseInDisplay(RawParameter(0));
      break;
    case 'K':
      EraseInLine(RawParameter(0));
      break;
    default:
      break;
  }
}

void BeginSequence() {
  AnsiDriver& ansi = screen.ansi;
  ansi.state = AnsiState::kSequence;
  ansi.parameterCount = 0;
  ansi.current = 0;
  ansi.anyParameter = false;
  ansi.ignored = false;
  ansi.length = 0;
}

void EndParameter() {
  AnsiDriver& ansi = screen.ansi;
  if (ansi.parameterCount < kMaxParameters) ansi.parameters[ansi.parameterCount++] = ansi.current;
  ansi.current = 0;
}

// One byte inside "ESC [ ...": false when the byte cannot belong to the sequence, which is
// then dropped and the byte handled as text.
bool SequenceByte(uint8_t c) {
  AnsiDriver& ansi = screen.ansi;
  if (++ansi.length > kMaxSequenceBytes) return false;
  if (c >= '0' && c <= '9') {
    ansi.current = ansi.current * 10 + (c - '0');
    if (ansi.current > kMaxParameterValue) ansi.current = kMaxParameterValue;
    ansi.anyParameter = true;
  } else if (c == kParameterSeparator) {
    EndParameter();
    ansi.anyParameter = true;
  } else if ((c >= kParameterFirst && c <= kParameterLast) ||
             (c >= kIntermediateFirst && c <= kIntermediateLast)) {
    ansi.ignored = true;
  } else if (c >= kFinalFirst && c <= kFinalLast) {
    if (ansi.anyParameter) EndParameter();
    ansi.state = AnsiState::kText;
    if (!ansi.ignored) RunSequence(c);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void AnsiFeed(uint8_t c) {
  AnsiDriver& ansi = screen.ansi;
  if (c == kEscape) {
    ansi.state = AnsiState::kEscape;
    return;
  }
  switch (ansi.state) {
    case AnsiState::kEscape:
      if (c == kSequenceIntroducer) {
        BeginSequence();
        return;
      }
      ansi.state = AnsiState::kText;
      break;
    case AnsiState::kSequence:
      if (SequenceByte(c)) return;
      ansi.state = AnsiState::kText;
      break;
    case AnsiState::kText:
      break;
  }
  ScreenWrite(c);
}

}  // namespace pc::crt
