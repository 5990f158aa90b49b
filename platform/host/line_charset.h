#pragma once
// The caller's character set asked of the terminal before the visit's first byte
// (charset=auto). A telnet caller is first asked in the protocol (CHARSET, RFC 2066): a client
// that takes UTF-8 or CP437 there decides it. Otherwise the terminal is asked where its
// cursor is, is sent two bytes that UTF-8 draws as one character and CP437 as two, and is asked
// again; a carriage return and erase-line then leave nothing of it on screen. A difference of
// one column means UTF-8; two, no answer within kWaitNanos, or an answer that makes no sense
// mean CP437, the door's own. The terminal's answers are taken out of the caller's bytes; what
// else the caller types meanwhile is held, in order, for the visit.

#include <cstddef>
#include <cstdint>

#include "platform/pc/sysop.h"

namespace pc {

// What a telnet client said of CHARSET.
enum class TelnetCharset {
  kRefused,  // WONT, REJECTED, or no character set the door knows
  kUtf8,
  kCp437,
};

class CharsetQuestion {
 public:
  static constexpr int64_t kWaitNanos = 300'000'000;
  static constexpr size_t kHeldMax = 512;

  enum class Step {
    kAskTelnet,  // waiting for the telnet client's answer on CHARSET
    kSendProbe,  // the probe is to be sent now (ProbeBytes)
    kProbing,    // waiting for the terminal's two position reports
    kDone,
  };

  // telnet: the line speaks telnet and has asked DO CHARSET. now: the clock, in nanoseconds.
  CharsetQuestion(bool telnet, int64_t now);

  Step Next() const { return step_; }
  // The probe is on its way: the wait for the reports starts at now.
  void ProbeSent(int64_t now);
  // The telnet client's answer on CHARSET.
  void TelnetAnswer(TelnetCharset answer);
  // The caller's data (telnet taken out).
  void Data(const uint8_t* bytes, size_t length);
  // Time passes: a wait that has run out decides CP437.
  void Tick(int64_t now);
  // The moment the present wait runs out.
  int64_t Deadline() const { return deadline_; }
  // Whether the held bytes have room for more of the caller's.
  size_t Room() const { return kHeldMax - heldCount_; }

  // Once done: the decision, and the caller's bytes held meanwhile (an unfinished report
  // included, as the bytes it was).
  bool Utf8() const { return utf8_; }
  // What decided it: the telnet client, the terminal's reports, or the wait running out.
  CharsetFrom From() const { return from_; }
  const uint8_t* Held() const { return held_; }
  size_t HeldCount() const { return heldCount_; }

  // What the line sends to ask: the two requests and what lies between and after them.
  static const uint8_t* ProbeBytes(size_t& length);

 private:
  struct Report {
    int row = 0;
    int column = 0;
  };

  void Decide(bool utf8, CharsetFrom from);
  void Take(uint8_t byte);
  void Keep(uint8_t byte);
  void KeepPartial();
  void Reported();

  Step step_;
  int64_t deadline_;
  bool utf8_ = false;
  CharsetFrom from_ = CharsetFrom::kNoAnswer;

  // A report being read: ESC [ row ; column R.
  enum class Scan { kIdle, kEscape, kRow, kColumn };
  Scan scan_ = Scan::kIdle;
  uint8_t partial_[16] = {};
  size_t partialCount_ = 0;
  Report reading_;
  Report reports_[2];
  int reportCount_ = 0;

  uint8_t held_[kHeldMax];
  size_t heldCount_ = 0;
};

}  // namespace pc
