#include "tools/vorlex_serve/rlogin_handshake.h"

#include <algorithm>

#include "tools/vorlex_serve/door_name.h"

namespace serve {

namespace {

constexpr uint8_t kNul = 0;
constexpr char kRefusalMark = '\x01';
constexpr char kTagOpen = '[';
constexpr char kTagClose = ']';
constexpr char kSpeedMark = '/';
constexpr uint8_t kWindowMagic[] = {0xFF, 0xFF, 's', 's'};
constexpr size_t kRowsAt = 4;
constexpr size_t kColumnsAt = 6;
constexpr size_t kSpeedDigitsMax = 9;

int BigEndian16(const uint8_t* bytes) { return bytes[0] << 8 | bytes[1]; }

long SpeedOf(std::string_view text) {
  if (text.empty() || text.size() > kSpeedDigitsMax) return 0;
  long speed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    speed = speed * 10 + (c - '0');
  }
  return speed;
}

}  // namespace

RloginHandshake::RloginHandshake(const BbsList& bbses, const std::string& address, const HandshakeLimits& limits,
                                 TakePlace takePlace)
    : Handshake(limits), bbses_(bbses), address_(address), takePlace_(std::move(takePlace)) {}

size_t RloginHandshake::Receive(const uint8_t* bytes, size_t length, Nanos now) {
  size_t taken = 0;
  while (taken < length && Current() == State::kPending) {
    if (step_ == Step::kWindow && !Window(bytes[taken])) break;
    if (!Count()) return taken + 1;
    if (step_ != Step::kWindow) Field(bytes[taken], now);
    ++taken;
  }
  return taken;
}

void RloginHandshake::Tick(Nanos now) {
  if (step_ == Step::kWindow) {
    if (Current() == State::kPending && now >= windowDeadline_) Finish();
    return;
  }
  TimeIsUp(now);
}

Nanos RloginHandshake::Deadline() const {
  if (Current() != State::kPending) return kNever;
  return step_ == Step::kWindow ? windowDeadline_ : Handshake::Deadline();
}

void RloginHandshake::Field(uint8_t byte, Nanos now) {
  if (step_ == Step::kLeadingNul) {
    if (byte != kNul) {
      Refuse(RefusalLine("Not an rlogin handshake."), "not an rlogin handshake: the first byte is not NUL");
      return;
    }
    step_ = Step::kClientUser;
    return;
  }
  if (byte != kNul) {
    if (field_.size() >= kFieldMax) {
      Refuse(RefusalLine("A field of the rlogin handshake is too long."),
             "a handshake field is over " + std::to_string(kFieldMax) + " bytes");
      return;
    }
    field_ += static_cast<char>(byte);
    return;
  }
  switch (step_) {
    case Step::kClientUser:
      clientUser_.swap(field_);
      step_ = Step::kServerUser;
      break;
    case Step::kServerUser:
      serverUser_.swap(field_);
      step_ = Step::kTerminal;
      break;
    case Step::kTerminal:
      terminalField_.swap(field_);
      Decide(now);
      break;
    default:
      break;
  }
  field_.clear();
}

void RloginHandshake::RefuseCaller(std::string why) {
  Refuse(RefusalLine("This BBS is not known here."), std::move(why));
}

void RloginHandshake::Decide(Nanos now) {
  std::string_view alias = serverUser_;
  std::string_view tag;
  bool tagGiven = false;
  const size_t close = alias.find(kTagClose);
  if (!alias.empty() && alias.front() == kTagOpen && close != std::string_view::npos) {
    tagGiven = true;
    tag = alias.substr(1, close - 1);
    alias.remove_prefix(close + 1);
  }
  const std::string_view terminal = terminalField_;
  const size_t slash = terminal.find(kSpeedMark);
  terminal_ = std::string(terminal.substr(0, slash));
  speed_ = slash == std::string_view::npos ? 0 : SpeedOf(terminal.substr(slash + 1));

  // The log names a BBS by a tag BBSES lists, never by what the caller sent there: a BBS set up
  // wrongly may send its key in the tag's place.
  const Bbs* tagged = tagGiven ? bbses_.Tagged(tag) : nullptr;
  const std::string shownTag = tagged != nullptr ? "[" + tagged->tag + "]" : "a tag BBSES does not list";
  if (!bbses_.Present()) {
    RefuseCaller("no BBSES in the home: no rlogin caller is taken");
    return;
  }
  if (clientUser_.empty()) {
    RefuseCaller((tagGiven ? shownTag + ": " : std::string()) + "no key: the client user field is empty");
    return;
  }
  // The key is read whole against every candidate, so the time tells nothing of it.
  const Bbs* bbs = nullptr;
  if (tagGiven) {
    bbs = tagged;
    const bool keyMatches = SameSecret(bbs != nullptr ? bbs->key : std::string_view(), clientUser_);
    if (bbs == nullptr) {
      RefuseCaller(shownTag);
      return;
    }
    if (!keyMatches) {
      RefuseCaller(shownTag + ": the key does not match");
      return;
    }
  } else {
    bbs = bbses_.Keyed(clientUser_);
    if (bbs == nullptr) {
      RefuseCaller("no tag, and no BBS in BBSES has that key");
      return;
    }
  }
  if (!bbs->address.empty() && bbs->address != address_) {
    RefuseCaller("[" + bbs->tag + "]: calls from " + bbs->address + " only");
    return;
  }
  alias = TrimBlanks(alias);
  if (alias.empty()) {
    Refuse(RefusalLine("No caller name in the rlogin handshake."), "[" + bbs->tag + "]: no caller name");
    return;
  }
  if (takePlace_ && !takePlace_(*bbs)) {
    Refuse(RefusalLine("All nodes for your BBS are in use: please call again later."),
           "[" + bbs->tag + "]: every node for this BBS is in use");
    return;
  }
  bbs_ = *bbs;
  name_ = NameWithTag(NameFromBbs(alias), bbs->tag);
  Write(&kNul, 1);
  urgentWanted_ = true;
  step_ = Step::kWindow;
  windowDeadline_ = now + kWindowWaitNanos;
}

// True when the byte belongs to the window-size record; the first byte that cannot ends the
// wait, and is the door's.
bool RloginHandshake::Window(uint8_t byte) {
  if (recordLength_ < sizeof kWindowMagic && byte != kWindowMagic[recordLength_]) {
    Finish();
    return false;
  }
  record_[recordLength_++] = byte;
  if (recordLength_ == kWindowRecord) {
    rows_ = BigEndian16(record_ + kRowsAt);
    columns_ = BigEndian16(record_ + kColumnsAt);
    Finish();
  }
  return true;
}

std::string RloginHandshake::RefusalLine(std::string_view text) const {
  return std::string(1, kRefusalMark) + std::string(text) + "\r\n";
}

}  // namespace serve
