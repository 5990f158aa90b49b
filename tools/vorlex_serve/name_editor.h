#pragma once
// A name typed at a prompt, whatever carries the keys (a telnet connection, WebSocket text
// messages): "Welcome to Vorlex." and "Your name: " with echo; backspace and DEL take back a
// character, Enter ends the name (CR or a lone LF), an escape sequence (an arrow key) is passed
// over, and a character beyond the 25 a name keeps, or one CP437 lacks, rings the bell. A UTF-8
// caller's characters are taken as UTF-8, a CP437 caller's bytes as CP437; the name is kept in
// CP437, as the door keeps it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/line_text.h"

namespace serve {

class NameEditor {
 public:
  // Where the prompt and the echo go, in the caller's character set.
  class Screen {
   public:
    virtual ~Screen() = default;
    virtual void Show(const uint8_t* bytes, size_t length) = 0;
  };

  explicit NameEditor(Screen& screen) : screen_(screen) {}

  // The caller's character set, before the prompt.
  void SetUtf8(bool utf8) { utf8_ = utf8; }
  bool Utf8() const { return utf8_; }
  // The welcome, the first time, and the prompt.
  void Prompt();
  bool Prompted() const { return prompted_; }
  // A byte the caller typed; nothing once the name is entered.
  void Typed(uint8_t byte);

  // Once entered: the name in CP437, cleaned, without blanks at either end; and whether a CR
  // ended it (a NUL or LF after it belongs to the same Enter).
  bool Entered() const { return entered_; }
  const std::string& Name() const { return name_; }
  bool EndedByCr() const { return endedByCr_; }

 private:
  enum class Escape { kNone, kStarted, kSequence, kOneMore };

  void Character(uint8_t cp437);
  bool PassEscape(uint8_t byte);
  void Enter();
  void Echo(std::string_view text);
  void EchoCharacter(uint8_t cp437);

  Screen& screen_;
  pc::Utf8Reader reader_;
  bool utf8_ = false;
  bool prompted_ = false;
  bool entered_ = false;
  bool endedByCr_ = false;
  Escape escape_ = Escape::kNone;
  std::string typed_;  // CP437
  std::string name_;
};

}  // namespace serve
