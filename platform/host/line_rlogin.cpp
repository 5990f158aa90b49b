#include "platform/host/line_rlogin.h"

namespace pc {

namespace {

constexpr uint8_t kMagic[] = {0xFF, 0xFF, 's', 's'};
constexpr size_t kMagicLength = sizeof kMagic;

uint16_t Network16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

size_t RloginFilter::Filter(const uint8_t* bytes, size_t length, uint8_t* out) {
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) written += Take(bytes[i], out + written);
  return written;
}

// Returns how many bytes went to out: the byte itself, none while a record is under way, or
// the bytes of a beginning that was no record.
size_t RloginFilter::Take(uint8_t byte, uint8_t* out) {
  if (held_ >= kMagicLength) {  // past the magic: the rest of the record, whatever its bytes
    record_[held_++] = byte;
    if (held_ == kRecordLength) {
      window_.rows = Network16(record_ + 4);
      window_.columns = Network16(record_ + 6);
      reported_ = true;
      held_ = 0;
    }
    return 0;
  }
  if (byte == kMagic[held_]) {
    record_[held_++] = byte;
    return 0;
  }
  // Not the magic after all. 0xFF 0xFF followed by 0xFF still holds the last two 0xFF as a
  // possible start; any other mismatch gives back all it held, and the byte starts anew.
  size_t written = 0;
  if (held_ == 2 && byte == kMagic[1]) {
    out[written++] = record_[0];
    return written;
  }
  for (size_t i = 0; i < held_; ++i) out[written++] = record_[i];
  held_ = 0;
  if (byte == kMagic[0]) {
    record_[held_++] = byte;
    return written;
  }
  out[written++] = byte;
  return written;
}

}  // namespace pc
