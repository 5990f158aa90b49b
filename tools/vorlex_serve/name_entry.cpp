#include "tools/vorlex_serve/name_entry.h"

#include <algorithm>

namespace serve {

namespace {

constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kNul = '\0';
constexpr std::string_view kNewLine = "\r\n";

}  // namespace

NameEntry::NameEntry(Charset charset, const HandshakeLimits& limits)
    : Handshake(limits), charset_(charset), editor_(*this) {}

bool NameEntry::Start(Nanos now) {
  const bool ask = charset_ == Charset::kAuto;
  if (!telnet_.Start(*this, ask)) return false;
  if (ask) {
    question_.emplace(true, now);
  } else {
    editor_.SetUtf8(charset_ == Charset::kUtf8);
    editor_.Prompt();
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
  if (Current() == State::kDone && editor_.EndedByCr() && taken < length &&
      (bytes[taken] == kLineFeed || bytes[taken] == kNul)) {
    telnet_.Receive(bytes + taken, 1);
    ++taken;
  }
  return taken;
}

void NameEntry::Tick(Nanos now) {
  if (question_ && !editor_.Prompted()) {
    question_->Tick(now);
    AfterQuestion(now);
  }
  TimeIsUp(now);
}

Nanos NameEntry::Deadline() const {
  const Nanos own = Handshake::Deadline();
  if (question_ && !editor_.Prompted() && Current() == State::kPending) return std::min(own, question_->Deadline());
  return own;
}

void NameEntry::CharsetAnswered(pc::TelnetCharset answer) {
  if (question_) question_->TelnetAnswer(answer);
}

void NameEntry::FromCaller(const uint8_t* bytes, size_t length) {
  if (question_ && !editor_.Prompted()) {
    question_->Data(bytes, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) Typed(bytes[i]);
}

void NameEntry::AfterQuestion(Nanos now) {
  if (!question_ || editor_.Prompted()) return;
  if (question_->Next() == pc::CharsetQuestion::Step::kSendProbe) {
    size_t probeLength = 0;
    const uint8_t* probe = pc::CharsetQuestion::ProbeBytes(probeLength);
    telnet_.Send(probe, probeLength);
    question_->ProbeSent(now);
  }
  if (question_->Next() != pc::CharsetQuestion::Step::kDone) return;
  editor_.SetUtf8(question_->Utf8());
  const std::string held(reinterpret_cast<const char*>(question_->Held()), question_->HeldCount());
  editor_.Prompt();
  for (char c : held) Typed(static_cast<uint8_t>(c));
}

void NameEntry::Typed(uint8_t byte) {
  if (Current() != State::kPending) return;
  editor_.Typed(byte);
  if (editor_.Entered()) Finish();
}

std::string NameEntry::RefusalLine(std::string_view text) const {
  return std::string(kNewLine) + std::string(text) + std::string(kNewLine);
}

}  // namespace serve
