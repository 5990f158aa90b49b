#include "tools/vorlex_serve/handshake.h"

#include <cstring>

namespace serve {

namespace {

constexpr Nanos kNanosPerSecond = 1'000'000'000;

}  // namespace

Nanos Handshake::Deadline() const { return state_ == State::kPending ? limits_.deadline : kNever; }

void Handshake::Sent(size_t length) {
  if (Buffered() > 0) {
    outputStart_ += length < Buffered() ? length : Buffered();
    if (outputStart_ == outputEnd_) outputStart_ = outputEnd_ = 0;
    return;
  }
  attachedSent_ += length < attachedLength_ - attachedSent_ ? length : attachedLength_ - attachedSent_;
  if (attachedSent_ == attachedLength_) Attach(nullptr, 0);
}

void Handshake::Attach(const uint8_t* bytes, size_t length) {
  attached_ = bytes;
  attachedLength_ = length;
  attachedSent_ = 0;
}

void Handshake::End(std::string why) {
  if (state_ != State::kPending) return;
  why_ = std::move(why);
  state_ = State::kEnded;
}

void Handshake::Restart(Nanos now) {
  taken_ = 0;
  limits_.deadline = now + static_cast<Nanos>(limits_.seconds) * kNanosPerSecond;
}

// A caller who reads nothing fills the buffer: what does not fit is dropped, which costs only
// echo that caller never reads.
void Handshake::Write(const uint8_t* bytes, size_t length) {
  if (outputEnd_ + length > kOutputMax && outputStart_ > 0) {
    std::memmove(output_, output_ + outputStart_, outputEnd_ - outputStart_);
    outputEnd_ -= outputStart_;
    outputStart_ = 0;
  }
  if (outputEnd_ + length > kOutputMax) return;
  std::memcpy(output_ + outputEnd_, bytes, length);
  outputEnd_ += length;
}

void Handshake::Refuse(std::string_view line, std::string why) {
  if (state_ != State::kPending) return;
  // The refusal matters more than echo the caller has not read yet, or the rest of a file.
  Attach(nullptr, 0);
  if (Buffered() + line.size() > kOutputMax) outputStart_ = outputEnd_ = 0;
  Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  why_ = std::move(why);
  state_ = State::kRefused;
}

bool Handshake::Count() {
  if (++taken_ <= limits_.bytesMax) return true;
  Refuse(RefusalLine("Too much input before the game: goodbye."),
         "over " + std::to_string(limits_.bytesMax) + " bytes before the door");
  return false;
}

bool Handshake::TimeIsUp(Nanos now) {
  if (state_ != State::kPending || now < limits_.deadline) return false;
  Refuse(RefusalLine("Time is up (" + std::to_string(limits_.seconds) + " seconds): goodbye."),
         "not through within " + std::to_string(limits_.seconds) + " s");
  return true;
}

}  // namespace serve
