#pragma once
// The door's CP437 and a caller's UTF-8 on a line with the utf8 option. Bytes below 0x80 cross
// as themselves both ways: 0x00-0x1F and 0x7F are controls (CR, ESC, Ctrl-C) for the door and
// for the caller's terminal, not the PC's glyphs for them.

#include <cstdint>

namespace pc {

constexpr int kUtf8SequenceMax = 4;

struct Utf8Form {
  uint8_t length;
  uint8_t bytes[kUtf8SequenceMax];
};

// What the line sends for a byte the door wrote.
const Utf8Form& Cp437AsUtf8(uint8_t byte);

// The caller's UTF-8 as it arrives, a piece at a time, read as CP437: a character CP437 lacks
// and a malformed sequence each become one "?". A character whose CP437 byte is a control
// (the glyph of 0x03, a heart) becomes "?" too, so that no character the caller types reads as
// a control key.
class Utf8Reader {
 public:
  // The most bytes one call to Take gives: "?" for a cut-off sequence, then the byte itself.
  static constexpr int kTakeMax = 2;

  // Takes the next byte of the caller; writes 0, 1 or 2 CP437 bytes to out, returns how many.
  int Take(uint8_t byte, uint8_t (&out)[kTakeMax]);
  // The caller is gone: a sequence left unfinished becomes "?". Returns 0 or 1.
  int Finish(uint8_t& out);
  // A sequence has begun and not ended yet.
  bool Pending() const { return have_ != 0; }

 private:
  uint8_t Decode() const;

  uint8_t sequence_[kUtf8SequenceMax] = {};
  int have_ = 0;
  int length_ = 0;
};

}  // namespace pc
