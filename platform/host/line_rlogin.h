#pragma once
// The caller's side of an rlogin connection (RFC 1282) once its handshake is done. A server
// that asked for the window size (the urgent byte 0x80, as vorlex-serve does) gets a record of
// twelve bytes in the caller's data whenever the caller's window changes: 0xFF 0xFF 's' 's',
// then rows, columns, width and height in pixels, each 16 bits in network order. The records
// are taken out here, so that a window of 49 rows or 81 columns ("1", "Q") is not a key.

#include <cstddef>
#include <cstdint>

namespace pc {

// The last window the caller reported.
struct RloginWindow {
  uint16_t rows = 0;
  uint16_t columns = 0;
};

class RloginFilter {
 public:
  static constexpr size_t kRecordLength = 12;
  // What Filter may add to its input: the start of a record that turned out to be data.
  static constexpr size_t kHeldMax = 3;

  // The caller's bytes without window records, written to out (room for length + kHeldMax).
  // The start of a record at the end of the bytes is held until the next bytes say whether it
  // is one. Returns how many bytes went to out.
  size_t Filter(const uint8_t* bytes, size_t length, uint8_t* out);
  // Whether a window record has come, and the last one.
  bool Reported() const { return reported_; }
  RloginWindow Window() const { return window_; }

 private:
  size_t Take(uint8_t byte, uint8_t* out);

  uint8_t record_[kRecordLength] = {};
  size_t held_ = 0;
  bool reported_ = false;
  RloginWindow window_;
};

}  // namespace pc
