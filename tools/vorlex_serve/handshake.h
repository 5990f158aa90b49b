#pragma once
// What a connection is before its door starts: a small machine fed the caller's bytes and the
// clock and asked what to write, until it has its caller or refuses the connection. It holds
// no socket: the server reads and writes for it, and what it does not take stays in the
// socket for the door.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/vorlex_serve/event_loop.h"

namespace serve {

// The bounds of one connection before its door starts.
struct HandshakeLimits {
  Nanos deadline = kNever;  // when the caller must be through
  int seconds = 60;         // the same, as the caller is told it
  size_t bytesMax = 4096;   // the most of the caller's bytes taken
};

class Handshake {
 public:
  // kEnded: the connection ends once the output is written, with no door and no refusal (a
  // browser's page read through, a caller who left); Why() then says what the log tells, if
  // anything.
  enum class State { kPending, kDone, kRefused, kEnded };
  static constexpr size_t kOutputMax = 8192;

  explicit Handshake(const HandshakeLimits& limits) : limits_(limits) {}
  virtual ~Handshake() = default;
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // The caller's next bytes, in order. Returns how many were taken: all of them while the
  // machine stays pending; fewer once it is through, the rest being the door's.
  virtual size_t Receive(const uint8_t* bytes, size_t length, Nanos now) = 0;
  // The clock has reached now: a wait of the machine's own, or the caller's time, may be over.
  virtual void Tick(Nanos now) = 0;
  // The next moment Tick has work, kNever for none.
  virtual Nanos Deadline() const;
  // Whether the machine takes bytes now: one that answers a request whole before it reads the
  // next waits while its answer is written.
  virtual bool WantsInput() const { return true; }
  // Everything the machine wrote has reached the connection, at now.
  virtual void Written(Nanos /*now*/) {}

  State Current() const { return state_; }
  // Once refused: why, for the sysop's log.
  const std::string& Why() const { return why_; }

  // What waits to be written to the caller: the buffer, then the attached bytes.
  const uint8_t* Output() const { return Buffered() > 0 ? output_ + outputStart_ : attached_ + attachedSent_; }
  size_t OutputLength() const { return Buffered() > 0 ? Buffered() : attachedLength_ - attachedSent_; }
  bool OutputPending() const { return Buffered() > 0 || attachedSent_ < attachedLength_; }
  void Sent(size_t length);

 protected:
  void Write(const uint8_t* bytes, size_t length);
  void Write(std::string_view text) { Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  void Finish() { state_ = State::kDone; }
  void End(std::string why);
  // Bytes to go out after what is written so far (a file's content), kept by their owner
  // until written; a later Write waits for them.
  void Attach(const uint8_t* bytes, size_t length);
  // A new bound from now on: the caller's bytes counted afresh, the time from now.
  void Restart(Nanos now);
  // Refuses the connection: the line (in the protocol's own form) goes to the caller.
  void Refuse(std::string_view line, std::string why);
  // Counts one of the caller's bytes; false (and refused with the caller's line built by
  // RefusalLine) when it is one past the bound.
  bool Count();
  // The caller's time has run out at now: true, and refused, when so.
  bool TimeIsUp(Nanos now);
  // A refusal's text as the caller's protocol sends it.
  virtual std::string RefusalLine(std::string_view text) const = 0;
  const HandshakeLimits& Limits() const { return limits_; }

 private:
  size_t Buffered() const { return outputEnd_ - outputStart_; }

  HandshakeLimits limits_;
  State state_ = State::kPending;
  std::string why_;
  size_t taken_ = 0;
  uint8_t output_[kOutputMax];
  size_t outputStart_ = 0;
  size_t outputEnd_ = 0;
  const uint8_t* attached_ = nullptr;
  size_t attachedLength_ = 0;
  size_t attachedSent_ = 0;
};

}  // namespace serve
