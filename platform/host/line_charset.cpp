#include "platform/host/line_charset.h"

namespace pc {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kBracket = '[';
constexpr uint8_t kSeparator = ';';
constexpr uint8_t kReportEnd = 'R';
// A row or column beyond this is no terminal's: the bytes are the caller's.
constexpr int kPositionMax = 9999;
constexpr int kDecimal = 10;

// "é" in UTF-8: one cell on a UTF-8 terminal, "├⌐" on a CP437 one.
constexpr uint8_t kProbe[] = {
    kEscape, kBracket, '6', 'n',     // where is the cursor?
    0xC3,    0xA9,                   // one character or two
    kEscape, kBracket, '6', 'n',     // and now?
    '\r',    kEscape,  kBracket, 'K',  // nothing of it stays
};

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

CharsetQuestion::CharsetQuestion(bool telnet, int64_t now)
    : step_(telnet ? Step::kAskTelnet : Step::kSendProbe), deadline_(now + kWaitNanos) {}

const uint8_t* CharsetQuestion::ProbeBytes(size_t& length) {
  length = sizeof kProbe;
  return kProbe;
}

void CharsetQuestion::ProbeSent(int64_t now) {
  if (step_ != Step::kSendProbe) return;
  step_ = Step::kProbing;
  deadline_ = now + kWaitNanos;
}

void CharsetQuestion::TelnetAnswer(TelnetCharset answer) {
  if (step_ != Step::kAskTelnet) return;
  if (answer == TelnetCharset::kRefused) {
    step_ = Step::kSendProbe;
    return;
  }
  Decide(answer == TelnetCharset::kUtf8, CharsetFrom::kTelnet);
}

void CharsetQuestion::Tick(int64_t now) {
  // A telnet client that never answers the protocol is no terminal to ask either.
  if ((step_ == Step::kAskTelnet || step_ == Step::kProbing) && now >= deadline_)
    Decide(false, CharsetFrom::kNoAnswer);
}

void CharsetQuestion::Decide(bool utf8, CharsetFrom from) {
  utf8_ = utf8;
  from_ = from;
  step_ = Step::kDone;
  KeepPartial();
}

void CharsetQuestion::Data(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (step_ == Step::kProbing)
      Take(bytes[i]);
    else
      Keep(bytes[i]);
  }
}

void CharsetQuestion::Keep(uint8_t byte) {
  if (heldCount_ < kHeldMax) held_[heldCount_++] = byte;
}

void CharsetQuestion::KeepPartial() {
  for (size_t i = 0; i < partialCount_; ++i) Keep(partial_[i]);
  partialCount_ = 0;
  scan_ = Scan::kIdle;
}

// One byte while the reports are awaited: part of a report, or the caller's.
void CharsetQuestion::Take(uint8_t byte) {
  // A report longer than any terminal sends is the caller's typing.
  const bool room = partialCount_ < sizeof partial_;
  const auto extend = [this, byte]() { partial_[partialCount_++] = byte; };
  const auto digit = [byte](int& value) {
    value = value * kDecimal + (byte - '0');
    return value <= kPositionMax;
  };
  switch (scan_) {
    case Scan::kIdle:
      break;
    case Scan::kEscape:
      if (byte == kBracket) {
        extend();
        scan_ = Scan::kRow;
        reading_ = Report();
        return;
      }
      break;
    case Scan::kRow:
      if (room && IsDigit(byte) && digit(reading_.row)) {
        extend();
        return;
      }
      if (room && byte == kSeparator && partialCount_ > 2) {
        extend();
        scan_ = Scan::kColumn;
        return;
      }
      break;
    case Scan::kColumn:
      if (room && IsDigit(byte) && digit(reading_.column)) {
        extend();
        return;
      }
      if (byte == kReportEnd && partial_[partialCount_ - 1] != kSeparator) {
        partialCount_ = 0;
        scan_ = Scan::kIdle;
        Reported();
        return;
      }
      break;
  }
  // Not a report after all: what was read of it is the caller's, and this byte may start one.
  KeepPartial();
  if (byte == kEscape) {
    partial_[partialCount_++] = byte;
    scan_ = Scan::kEscape;
    return;
  }
  Keep(byte);
}

void CharsetQuestion::Reported() {
  reports_[reportCount_++] = reading_;
  if (reportCount_ < 2) return;
  const Report& before = reports_[0];
  const Report& after = reports_[1];
  Decide(after.row == before.row && after.column - before.column == 1, CharsetFrom::kTerminal);
}

}  // namespace pc
