#include "platform/host/line_modem.h"

#include <string_view>

#include "platform/dos/pstring.h"

namespace pc {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kSpace = ' ';
constexpr std::string_view kAttention = "AT";
constexpr std::string_view kHangUp[] = {"H", "H0"};
constexpr std::string_view kOnLine[] = {"O", "O0"};

template <size_t N>
bool OneOf(std::string_view text, const std::string_view (&choices)[N]) {
  for (std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

}  // namespace

void LineModem::Start(int64_t now, bool followDtr, bool dtr) {
  followDtr_ = followDtr;
  dtr_ = dtr;
  dtrLowSince_ = kNever;
  hangUp_ = false;
  onLine_ = true;
  lastSentAt_ = now;
  escapes_ = 0;
  commandLength_ = 0;
  answers_.Clear();
}

void LineModem::SetDtr(bool dtr, int64_t now) {
  if (dtr_ && !dtr) dtrLowSince_ = now;
  if (!dtr_ && dtr) {
    Tick(now);
    dtrLowSince_ = kNever;
  }
  dtr_ = dtr;
}

void LineModem::Tick(int64_t now) {
  if (followDtr_ && dtrLowSince_ != kNever && now - dtrLowSince_ >= kDtrHangUpNanos) hangUp_ = true;
}

bool LineModem::Send(uint8_t byte, int64_t now) {
  const bool afterGuard = now - lastSentAt_ >= kGuardNanos;
  lastSentAt_ = now;
  if (!onLine_) {
    Command(byte);
    return false;
  }
  if (byte != kEscapeCharacter) {
    escapes_ = 0;
  } else if (afterGuard) {
    escapes_ = 1;
  } else if (escapes_ > 0) {
    ++escapes_;
  }
  if (escapes_ == kEscapeCount) {
    escapes_ = 0;
    onLine_ = false;
    commandLength_ = 0;
    Answer(kResultOk);
  }
  return true;
}

int64_t LineModem::NextDeadline() const {
  if (!followDtr_ || hangUp_ || dtrLowSince_ == kNever) return kNoDeadline;
  return dtrLowSince_ + kDtrHangUpNanos;
}

// Letters are taken in either case and spaces ignored; a line over the buffer keeps its start.
void LineModem::Command(uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (c == kCarriageReturn) {
    Execute();
    commandLength_ = 0;
  } else if (c != kSpace && commandLength_ < kCommandMax) {
    command_[commandLength_++] = UpperAscii(c);
  }
}

// A line that does not begin with AT is no command, and the modem says nothing to it.
void LineModem::Execute() {
  const std::string_view line(command_, static_cast<size_t>(commandLength_));
  if (line.substr(0, kAttention.size()) != kAttention) return;
  const std::string_view body = line.substr(kAttention.size());
  if (OneOf(body, kOnLine)) {
    // No CONNECT result: its digit would reach the door as the caller's key.
    onLine_ = true;
    return;
  }
  if (OneOf(body, kHangUp)) hangUp_ = true;
  Answer(kResultOk);
}

void LineModem::Answer(uint8_t code) { answers_.Push(code); }

}  // namespace pc
