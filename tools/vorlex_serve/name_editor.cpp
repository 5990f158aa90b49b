#include "tools/vorlex_serve/name_editor.h"

#include "tools/vorlex_serve/door_name.h"

namespace serve {

namespace {

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kUnknown = '?';
// ESC [ starts a control sequence (an arrow key: ESC [ A), ESC O one more byte (SS3: ESC O A);
// a control sequence ends at its final byte.
constexpr uint8_t kCsiIntroducer = '[';
constexpr uint8_t kSs3Introducer = 'O';
constexpr uint8_t kFinalFirst = 0x40;
constexpr uint8_t kFinalLast = 0x7E;

constexpr std::string_view kWelcome = "\r\nWelcome to Vorlex.\r\n";
constexpr std::string_view kPrompt = "Your name: ";
constexpr std::string_view kRubOut = "\b \b";
constexpr std::string_view kBell = "\a";
constexpr std::string_view kNewLine = "\r\n";

}  // namespace

void NameEditor::Prompt() {
  if (!prompted_) Echo(kWelcome);
  prompted_ = true;
  Echo(kPrompt);
}

void NameEditor::Typed(uint8_t byte) {
  if (entered_) return;
  if (!utf8_) {
    Character(byte);
    return;
  }
  uint8_t out[pc::Utf8Reader::kTakeMax];
  const int count = reader_.Take(byte, out);
  for (int i = 0; i < count && !entered_; ++i) {
    // The reader gives "?" for a character CP437 lacks or a malformed sequence: only a "?"
    // typed as itself is one.
    const bool typedAsItself = i == count - 1 && byte == kUnknown;
    if (out[i] == kUnknown && !typedAsItself) {
      if (escape_ == Escape::kNone) Echo(kBell);
      continue;
    }
    Character(out[i]);
  }
}

bool NameEditor::PassEscape(uint8_t byte) {
  switch (escape_) {
    case Escape::kNone:
      return false;
    case Escape::kStarted:
      escape_ = byte == kCsiIntroducer ? Escape::kSequence
                : byte == kSs3Introducer ? Escape::kOneMore
                                         : Escape::kNone;
      return true;
    case Escape::kSequence:
      if (byte >= kFinalFirst && byte <= kFinalLast) escape_ = Escape::kNone;
      return true;
    case Escape::kOneMore:
      escape_ = Escape::kNone;
      return true;
  }
  return false;
}

void NameEditor::Character(uint8_t cp437) {
  if (PassEscape(cp437)) return;
  switch (cp437) {
    case kCarriageReturn:
    case kLineFeed:
      endedByCr_ = cp437 == kCarriageReturn;
      Enter();
      return;
    case kBackspace:
    case kDelete:
      if (!typed_.empty()) {
        typed_.pop_back();
        Echo(kRubOut);
      }
      return;
    case kEscape:
      escape_ = Escape::kStarted;
      return;
    default:
      break;
  }
  if (cp437 < kFirstPrintable) return;
  if (cp437 == kBlank && typed_.empty()) return;  // a name starts at its first character
  if (typed_.size() >= kDoorNameMax) {
    Echo(kBell);
    return;
  }
  typed_ += static_cast<char>(cp437);
  EchoCharacter(cp437);
}

void NameEditor::Enter() {
  const std::string_view name = TrimBlanks(typed_);
  Echo(kNewLine);
  if (name.empty()) {
    typed_.clear();
    Prompt();
    return;
  }
  name_ = CleanCp437Name(name);
  entered_ = true;
}

void NameEditor::Echo(std::string_view text) {
  screen_.Show(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void NameEditor::EchoCharacter(uint8_t cp437) {
  if (utf8_) {
    const pc::Utf8Form& form = pc::Cp437AsUtf8(cp437);
    screen_.Show(form.bytes, form.length);
  } else {
    screen_.Show(&cp437, 1);
  }
}

}  // namespace serve
