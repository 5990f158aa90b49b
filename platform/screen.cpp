#include "platform/console.h"

#include "platform/machine.h"

namespace pc {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kHighestForeground = 15;
constexpr uint8_t kStartAttribute = kLightGrey;
constexpr uint32_t kAllRows = (1u << kScreenRows) - 1;
constexpr int kTabWidth = 8;

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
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

// The graphics library's adapter codes.
constexpr int kDriverVga = 9;
constexpr int kModeVgaHigh = 2;

struct Position {
  int row = 0;  // 0-based screen coordinates
  int column = 0;
};

struct Rect {
  int left = 0;  // 0-based, inclusive
  int top = 0;
  int right = kScreenColumns - 1;
  int bottom = kScreenRows - 1;
};

enum class AnsiState : uint8_t { kText, kEscape, kSequence };

struct AnsiDriver {
  AnsiState state = AnsiState::kText;
  int parameters[kMaxParameters] = {};
  int parameterCount = 0;
  int current = 0;
  bool anyParameter = false;
  bool ignored = false;  // private marker or intermediate byte: a sequence we do not run
  int length = 0;
  bool reversed = false;
  Position saved;
};

struct Screen {
  Cell cells[kScreenRows][kScreenColumns];
  Position cursor;
  Rect window;
  uint8_t attribute = kStartAttribute;
  uint8_t startAttribute = kStartAttribute;
  uint32_t dirtyRows = kAllRows;
  bool checkBreak = true;
  AnsiDriver ansi;
};

constinit Screen screen;

void Serve() { TheMachine().Serve(); }

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

void MarkRows(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) screen.dirtyRows |= 1u << row;
}

void Fill(const Rect& area, uint8_t attribute) {
  for (int row = area.top; row <= area.bottom; ++row)
    for (int column = area.left; column <= area.right; ++column)
      screen.cells[row][column] = Cell{kBlank, attribute};
  MarkRows(area.top, area.bottom);
}

// Blanks the cells from one position to another, both included, in reading order.
void FillSpan(Position from, Position to, uint8_t attribute) {
  int first = from.row * kScreenColumns + from.column;
  int last = to.row * kScreenColumns + to.column;
  for (int index = first; index <= last; ++index)
    screen.cells[index / kScreenColumns][index % kScreenColumns] = Cell{kBlank, attribute};
  MarkRows(from.row, to.row);
}

void ScrollUp(const Rect& area, uint8_t attribute) {
  for (int row = area.top; row < area.bottom; ++row)
    for (int column = area.left; column <= area.right; ++column)
      screen.cells[row][column] = screen.cells[row + 1][column];
  Fill(Rect{area.left, area.bottom, area.right, area.bottom}, attribute);
  MarkRows(area.top, area.bottom);
}

void PutCell(uint8_t character) {
  screen.cells[screen.cursor.row][screen.cursor.column] = Cell{character, screen.attribute};
  MarkRows(screen.cursor.row, screen.cursor.row);
}

// --- The text window ---

void ConfineCursorToWindow() {
  const Rect& w = screen.window;
  screen.cursor.row = Clamp(screen.cursor.row, w.top, w.bottom);
  screen.cursor.column = Clamp(screen.cursor.column, w.left, w.right);
}

void WindowNextRow() {
  if (screen.cursor.row >= screen.window.bottom) {
    ScrollUp(screen.window, screen.attribute);
    screen.cursor.row = screen.window.bottom;
  } else {
    ++screen.cursor.row;
  }
}

void WindowWrite(uint8_t c) {
  switch (c) {
    case kCarriageReturn:
      screen.cursor.column = screen.window.left;
      break;
    case kLineFeed:
      WindowNextRow();
      break;
    case kBackspace:
      if (screen.cursor.column > screen.window.left) --screen.cursor.column;
      break;
    case kBell:
      break;
    default:
      PutCell(c);
      if (++screen.cursor.column > screen.window.right) {
        screen.cursor.column = screen.window.left;
        WindowNextRow();
      }
  }
}

// --- DOS display output: the whole screen, ignoring the window ---

void ScreenLineFeed() {
  if (screen.cursor.row == kScreenRows - 1)
    ScrollUp(Rect{}, screen.attribute);
  else
    ++screen.cursor.row;
}

void ScreenPutGlyph(uint8_t c) {
  PutCell(c);
  if (++screen.cursor.column == kScreenColumns) {
    screen.cursor.column = 0;
    ScreenLineFeed();
  }
}

void ScreenWrite(uint8_t c) {
  switch (c) {
    case kCarriageReturn:
      screen.cursor.column = 0;
      break;
    case kLineFeed:
      ScreenLineFeed();
      break;
    case kBackspace:
      if (screen.cursor.column > 0) --screen.cursor.column;
      break;
    case kBell:
      break;
    case kTab:
      // DOS expands a tab into blanks up to the next stop; a wrap ends it at column 1.
      do {
        ScreenPutGlyph(kBlank);
      } while (screen.cursor.column % kTabWidth != 0);
      break;
    default:
      ScreenPutGlyph(c);
  }
}

// --- The ANSI driver ---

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

}  // namespace

void Window(int left, int top, int right, int bottom) {
  Serve();
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  screen.window = Rect{left - 1, top - 1, right - 1, bottom - 1};
  screen.cursor = Position{top - 1, left - 1};
}

void ClrScr() {
  Serve();
  Fill(screen.window, screen.attribute);
  screen.cursor = Position{screen.window.top, screen.window.left};
}

int WhereX() {
  Serve();
  return screen.cursor.column - screen.window.left + 1;
}

int WhereY() {
  Serve();
  return screen.cursor.row - screen.window.top + 1;
}

void GotoXY(int column, int row) {
  Serve();
  const Rect& w = screen.window;
  if (column < 1 || row < 1 || column > w.right - w.left + 1 || row > w.bottom - w.top + 1) return;
  screen.cursor = Position{w.top + row - 1, w.left + column - 1};
}

void CrtWrite(std::string_view text) {
  Serve();
  ConfineCursorToWindow();
  for (char c : text) WindowWrite(static_cast<uint8_t>(c));
}

void CrtLineEnd() {
  Serve();
  ConfineCursorToWindow();
  screen.cursor.column = screen.window.left;
  WindowNextRow();
}

uint8_t TextAttr() {
  Serve();
  return screen.attribute;
}

void SetTextAttr(uint8_t attribute) {
  Serve();
  screen.attribute = attribute;
  screen.ansi.reversed = false;
}

void TextColor(uint8_t colour) {
  Serve();
  uint8_t blink = colour > kHighestForeground ? kAttrBlink : 0;
  screen.attribute =
      static_cast<uint8_t>((screen.attribute & kAttrBackground) | (colour & kAttrForeground) | blink);
}

void TextBackground(uint8_t colour) {
  Serve();
  screen.attribute = static_cast<uint8_t>((screen.attribute & ~kAttrBackground) |
                                          ((colour & kColourBits) << kAttrBackgroundShift));
}

void HighVideo() {
  Serve();
  screen.attribute |= kAttrHighIntensity;
}

void LowVideo() {
  Serve();
  screen.attribute &= static_cast<uint8_t>(~kAttrHighIntensity);
}

void NormVideo() {
  Serve();
  screen.attribute = screen.startAttribute;
  screen.ansi.reversed = false;
}

void SetCheckBreak(bool enabled) {
  Serve();
  screen.checkBreak = enabled;
}

bool CheckBreak() {
  Serve();
  return screen.checkBreak;
}

void DosDisplayChar(char c) {
  Serve();
  AnsiFeed(static_cast<uint8_t>(c));
}

void DetectGraph(int& driver, int& mode) {
  Serve();
  if (TheMachine().ColourDisplay()) {
    driver = kDriverVga;
    mode = kModeVgaHigh;
  } else {
    driver = kGraphNotDetected;
    mode = kGraphNotDetected;
  }
}

Cell ScreenCell(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return Cell{};
  return screen.cells[row - 1][column - 1];
}

int CursorScreenRow() { return screen.cursor.row + 1; }

int CursorScreenColumn() { return screen.cursor.column + 1; }

uint32_t TakeDirtyRows() {
  uint32_t rows = screen.dirtyRows;
  screen.dirtyRows = 0;
  return rows;
}

void ResetScreen() { screen = Screen{}; }

}  // namespace pc
