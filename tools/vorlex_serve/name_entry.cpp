#include "tools/vorlex_serve/name_entry.h"

#include <algorithm>

#include "tools/vorlex_serve/door_name.h"

namespace serve {

namespace {

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kNul = '\0';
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

NameEntry::NameEntry(Charset charset, const HandshakeLimits& limits) : Handshake(limits), charset_(charset) {}

bool NameEntry::Start(Nanos now) {
  const bool ask = charset_ == Charset::kAuto;
  if (!telnet_.Start(*this, ask)) return false;
  if (ask) {
    question_.emplace(true, now);
  } else {
    utf8_ = charset_ == Charset::kUtf8;
    Prompt();
  }
  return true;
}

size_t NameEntry::Receive(const uint8_t* bytes, size_t length, Nanos now) {
  size_t taken = 0;
  // A byte at a time through the telnet layer: the name ends at a byte, and what follows it
  // is the door's.
  while (taken < length && Current() == State::kPending) {
    if (!Count()) return taken + 1;
    telnet_.Receive(bytes + taken, 1);
    ++taken;
    AfterQuestion(now);
  }
  // The NUL or LF of the caller's CR NUL or CR LF belongs to the Enter.
  if (Current() == State::kDone && endedByCr_ && taken < length &&
      (bytes[taken] == kLineFeed || bytes[taken] == kNul)) {
    telnet_.Receive(bytes + taken, 1);
    ++taken;
  }
  return taken;
}

void NameEntry::Tick(Nanos now) {
  if (question_ && !prompted_) {
    question_->Tick(now);
    AfterQuestion(now);
  }
  TimeIsUp(now);
}

Nanos NameEntry::Deadline() const {
  const Nanos own = Handshake::Deadline();
  if (question_ && !prompted_ && Current() == State::kPending) return std::min(own, question_->Deadline());
  return own;
}

void NameEntry::CharsetAnswered(pc::TelnetCharset answer) {
  if (question_) question_->TelnetAnswer(answer);
}

void NameEntry::FromCaller(const uint8_t* bytes, size_t length) {
  if (question_ && !prompted_) {
    question_->Data(bytes, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) Typed(bytes[i]);
}

void NameEntry::AfterQuestion(Nanos now) {
  if (!question_ || prompted_) return;
  if (question_->Next() == pc::CharsetQuestion::Step::kSendProbe) {
    size_t probeLength = 0;
    const uint8_t* probe = pc::CharsetQuestion::ProbeBytes(probeLength);
    telnet_.Send(probe, probeLength);
    question_->ProbeSent(now);
  }
  if (question_->Next() != pc::CharsetQuestion::Step::kDone) return;
  utf8_ = question_->Utf8();
  const std::string held(reinterpret_cast<const char*>(question_->Held()), question_->HeldCount());
  Prompt();
  for (char c : held) Typed(static_cast<uint8_t>(c));
}

void NameEntry::Prompt() {
  if (!prompted_) Echo(kWelcome);
  prompted_ = true;
  Echo(kPrompt);
}

void NameEntry::Typed(uint8_t byte) {
  if (Current() != State::kPending) return;
  if (!utf8_) {
    Character(byte);
    return;
  }
  uint8_t out[pc::Utf8Reader::kTakeMax];
  const int count = reader_.Take(byte, out);
  for (int i = 0; i < count; ++i) {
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

bool NameEntry::PassEscape(uint8_t byte) {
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

void NameEntry::Character(uint8_t cp437) {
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

void NameEntry::Enter() {
  const std::string_view name = TrimBlanks(typed_);
  Echo(kNewLine);
  if (name.empty()) {
    typed_.clear();
    Prompt();
    return;
  }
  name_ = CleanCp437Name(name);
  Finish();
}

void NameEntry::Echo(std::string_view text) {
  telnet_.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void NameEntry::EchoCharacter(uint8_t cp437) {
  if (utf8_) {
    const pc::Utf8Form& form = pc::Cp437AsUtf8(cp437);
    telnet_.Send(form.bytes, form.length);
  } else {
    telnet_.Send(&cp437, 1);
  }
}

std::string NameEntry::RefusalLine(std::string_view text) const {
  return std::string(kNewLine) + std::string(text) + std::string(kNewLine);
}

}  // namespace serve
