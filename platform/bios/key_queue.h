#pragma once
// The fixed-size queue of key words (scan code high, character low) the BIOS keyboard reads.

#include <cstdint>

namespace pc {

class KeyQueue {
 public:
  static constexpr int kCapacity = 32;

  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == kCapacity; }
  // False, and the key not kept, when the queue is full.
  bool Push(uint16_t key) {
    if (Full()) return false;
    keys_[(head_ + count_) % kCapacity] = key;
    ++count_;
    return true;
  }
  // 0 when empty.
  uint16_t Pop() {
    if (Empty()) return 0;
    uint16_t key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return key;
  }

 private:
  uint16_t keys_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};

}  // namespace pc
