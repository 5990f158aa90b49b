#pragma once
// An rlogin caller before the door (RFC 1282): a NUL, then three fields each ended by a NUL,
// the client user (here the BBS's key), the server user ("[TAG]alias", as door servers take
// callers from BBSes, or "alias" alone, the key then naming the BBS) and "terminal/speed". The
// server answers a NUL and asks for the window size with the urgent byte 0x80; a client that
// answers sends the record FF FF 's' 's' rows cols xpixels ypixels (16 bits each, most
// significant byte first), which is taken when it comes first, within kWindowWaitNanos. A
// refusal is sent as BSD's rlogind sends one: 0x01, then the line.

#include <functional>
#include <string>

#include "tools/vorlex_serve/bbs_list.h"
#include "tools/vorlex_serve/handshake.h"

namespace serve {

class RloginHandshake final : public Handshake {
 public:
  static constexpr size_t kFieldMax = 256;
  static constexpr Nanos kWindowWaitNanos = 300'000'000;
  static constexpr uint8_t kWindowRequest = 0x80;  // TIOCPKT_WINDOW, sent as urgent data

  // Asked once the BBS is known, before the caller is answered: whether it may have one more
  // caller now (the place is then the caller's).
  using TakePlace = std::function<bool(const Bbs&)>;

  // bbses and address (the caller's, numeric) stay the caller's to keep.
  RloginHandshake(const BbsList& bbses, const std::string& address, const HandshakeLimits& limits,
                  TakePlace takePlace = nullptr);
  ~RloginHandshake() override = default;

  size_t Receive(const uint8_t* bytes, size_t length, Nanos now) override;
  void Tick(Nanos now) override;
  Nanos Deadline() const override;

  // The urgent byte that asks for the window size is to be sent now (out of band).
  bool UrgentWanted() const { return urgentWanted_; }
  void UrgentSent() { urgentWanted_ = false; }

  // Once done: the BBS, the caller's name for the door (ALIAS@TAG in CP437), and what the
  // client told of its terminal (rows and columns 0 when it did not say).
  const Bbs& FromBbs() const { return bbs_; }
  const std::string& Name() const { return name_; }
  const std::string& Terminal() const { return terminal_; }
  long Speed() const { return speed_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  enum class Step { kLeadingNul, kClientUser, kServerUser, kTerminal, kWindow };
  static constexpr size_t kWindowRecord = 12;

  std::string RefusalLine(std::string_view text) const override;
  void Field(uint8_t byte, Nanos now);
  void Decide(Nanos now);
  void RefuseCaller(std::string why);
  bool Window(uint8_t byte);

  const BbsList& bbses_;
  const std::string& address_;
  TakePlace takePlace_;
  Step step_ = Step::kLeadingNul;
  std::string field_;
  std::string clientUser_;
  std::string serverUser_;
  std::string terminalField_;
  Nanos windowDeadline_ = kNever;
  uint8_t record_[kWindowRecord] = {};
  size_t recordLength_ = 0;
  bool urgentWanted_ = false;

  Bbs bbs_;  // a copy: BBSES may be read again meanwhile
  std::string name_;
  std::string terminal_;
  long speed_ = 0;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace serve
