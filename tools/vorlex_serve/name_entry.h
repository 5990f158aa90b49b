#pragma once
// A telnet caller before the door: the door's own telnet layer (offers of echo, go-ahead
// suppressed and binary), the caller's character set asked as the door's line asks it
// (charset=auto) unless the sysop chose one, then a name typed at a prompt (NameEditor); the
// NUL or LF of a CR NUL or CR LF belongs to the Enter.

#include <optional>
#include <string>

#include "platform/host/line_charset.h"
#include "platform/host/line_telnet.h"
#include "platform/host/line_text.h"
#include "tools/vorlex_serve/handshake.h"
#include "tools/vorlex_serve/name_editor.h"

namespace serve {

enum class Charset { kAuto, kUtf8, kCp437 };

class NameEntry final : public Handshake, private pc::TelnetCodec::Sink, private NameEditor::Screen {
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
  const std::string& Name() const { return editor_.Name(); }
  bool Utf8() const { return editor_.Utf8(); }

 private:

  // pc::TelnetCodec::Sink
  void FromCaller(const uint8_t* bytes, size_t length) override;
  void ToCaller(const uint8_t* bytes, size_t length) override { Write(bytes, length); }
  void CharsetAnswered(pc::TelnetCharset answer) override;

  // NameEditor::Screen
  void Show(const uint8_t* bytes, size_t length) override { telnet_.Send(bytes, length); }

  std::string RefusalLine(std::string_view text) const override;
  void AfterQuestion(Nanos now);
  void Typed(uint8_t byte);

  Charset charset_;
  pc::TelnetCodec telnet_;
  std::optional<pc::CharsetQuestion> question_;
  NameEditor editor_;
};

}  // namespace serve
