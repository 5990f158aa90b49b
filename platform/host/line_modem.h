#pragma once
// The modem at the far end of a line that has no real one (a socket, a pipe, a terminal),
// set up as a BBS sets its modem: it hangs up when DTR is held low (unless told to ignore
// DTR), takes three escape characters after a guard time as the way into command mode,
// answers with numeric result codes and without echo, and knows ATH and ATO. Time is
// nanoseconds passed in by the line.

#include <cstdint>

#include "platform/host/byte_ring.h"

namespace pc {

class LineModem {
 public:
  static constexpr int64_t kNanosPerMilli = 1000000;
  static constexpr int64_t kDtrHangUpNanos = 100 * kNanosPerMilli;
  static constexpr int64_t kGuardNanos = 1000 * kNanosPerMilli;
  static constexpr uint8_t kEscapeCharacter = 1;  // register S2 as the BBS sets it
  static constexpr int kEscapeCount = 3;
  static constexpr uint8_t kResultOk = '0';
  static constexpr int kCommandMax = 40;  // a Hayes command buffer
  static constexpr int64_t kNoDeadline = INT64_MAX;

  // A new call: on line, DTR as the UART gives it now; followDtr false for a modem that
  // ignores DTR.
  void Start(int64_t now, bool followDtr, bool dtr);

  // The UART's DTR. Only a drop counts: a DTR never raised hangs up nothing.
  void SetDtr(bool dtr, int64_t now);
  // Lets time act: DTR held low long enough hangs up.
  void Tick(int64_t now);
  // A byte the UART sent: true when it goes on to the caller, false when the modem took it.
  // The escape characters go on to the caller, as a modem sends them before it can know
  // they are the escape.
  bool Send(uint8_t byte, int64_t now);

  // On line (data mode) rather than in command mode.
  bool OnLine() const { return onLine_; }
  // The modem wants the call ended (DTR, ATH); stays set.
  bool HangUpWanted() const { return hangUp_; }
  // Result codes for the UART, ahead of the caller's data.
  bool AnswerWaiting() const { return !answers_.Empty(); }
  uint8_t TakeAnswer() { return answers_.Pop(); }
  // The next moment Tick has work, or kNoDeadline.
  int64_t NextDeadline() const;

 private:
  static constexpr int64_t kNever = INT64_MIN;
  static constexpr size_t kAnswersMax = 8;

  void Command(uint8_t byte);
  void Execute();
  void Answer(uint8_t code);

  bool followDtr_ = true;
  bool dtr_ = false;
  int64_t dtrLowSince_ = kNever;
  bool hangUp_ = false;
  bool onLine_ = true;
  int64_t lastSentAt_ = 0;
  int escapes_ = 0;  // escape characters in a row after the guard time
  char command_[kCommandMax] = {};
  int commandLength_ = 0;
  ByteRing<kAnswersMax>::Storage answerBytes_;
  ByteRing<kAnswersMax> answers_{answerBytes_};
};

}  // namespace pc
