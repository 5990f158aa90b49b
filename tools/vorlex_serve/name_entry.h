#pragma once
// A telnet caller before the door: the door's own telnet layer (offers of echo, go-ahead
// suppressed and binary), the caller's character set asked as the door's line asks it
// (charset=auto) unless the sysop chose one, then a name typed at a prompt with echo:
// backspace and DEL take back a character, Enter ends the name (CR, CR NUL, CR LF or a lone
// LF), an escape sequence (an arrow key) is passed over, and a character beyond the 25 a name
// keeps, or one CP437 lacks, rings the bell. A UTF-8 caller's characters are taken as UTF-8,
// a CP437 caller's bytes as CP437; the name is kept in CP437, as the door keeps it.

#include <optional>
#include <string>

#include "platform/host/line_charset.h"
#include "platform/host/line_telnet.h"
#include "platform/host/line_text.h"
#include "tools/vorlex_serve/handshake.h"

namespace serve {

enum class Charset { kAuto, kUtf8, kCp437 };

class NameEntry final : public Handshake, private pc::TelnetCodec::Sink {
 public:
  NameEntry(Charset charset, const HandshakeLimits& limits);
  ~NameEntry() override = default;

  // The protocol's offers, the character-set question or the prompt. False when the telnet
  // layer cannot start.
  bool Start(Nanos now);

  size_t Receive(const uint8_t* bytes, size_t length, Nanos now) override;
  void Tick(Nanos now) override;
  Nanos Deadline() const override;

  // Once done: the name in CP437, cleaned, without blanks at either end; and whether the
  // caller's terminal speaks UTF-8.
  const std::string& Name() const { return name_; }
  bool Utf8() const { return utf8_; }

 private:
  enum class Escape { kNone, kStarted, kSequence, kOneMore };

  // pc::TelnetCodec::Sink
  void FromCaller(const uint8_t* bytes, size_t length) override;
  void ToCaller(const uint8_t* bytes, size_t length) override { Write(bytes, length); }
  void CharsetAnswered(pc::TelnetCharset answer) override;

  std::string RefusalLine(std::string_view text) const override;
  void AfterQuestion(Nanos now);
  void Prompt();
  void Typed(uint8_t byte);
  void Character(uint8_t cp437);
  bool PassEscape(uint8_t byte);
  void Enter();
  void Echo(std::string_view text);
  void EchoCharacter(uint8_t cp437);

  Charset charset_;
  pc::TelnetCodec telnet_;
  std::optional<pc::CharsetQuestion> question_;
  pc::Utf8Reader reader_;
  bool utf8_ = false;
  bool prompted_ = false;
  bool endedByCr_ = false;
  Escape escape_ = Escape::kNone;
  std::string typed_;  // CP437
  std::string name_;
};

}  // namespace serve
