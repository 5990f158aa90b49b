#pragma once
// A ring of bytes, oldest first: the buffers between a line's connection and its UART. The
// storage is the owner's, so that an owner can keep the counts of its rings among its other
// fields and the storage at its end: a ring that is never used makes none of its pages
// resident.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

template <size_t kSize>
class ByteRing {
 public:
  static constexpr size_t kCapacity = kSize;
  // No initialiser in the owner either: a byte is written before it is read, and zeroing the
  // rings of every line at the start would make all their pages resident in every node.
  using Storage = std::array<uint8_t, kSize>;

  explicit ByteRing(Storage& storage) : bytes_(storage.data()) {}
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  static constexpr int kRunsMax = 2;

  // Bytes in a row of the storage: the oldest of them first.
  struct Run {
    const uint8_t* data;
    size_t size;
  };

  size_t Count() const { return count_; }
  size_t Room() const { return kSize - count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == kSize; }
  void Clear() { head_ = count_ = 0; }

  // False, and the byte not stored, when the ring is full.
  bool Push(uint8_t byte) {
    if (Full()) return false;
    bytes_[Index(count_)] = byte;
    ++count_;
    return true;
  }
  uint8_t Pop() {
    uint8_t byte = bytes_[head_];
    Drop(1);
    return byte;
  }

  // The waiting bytes as at most two runs, oldest first; returns how many runs.
  int Runs(Run (&runs)[kRunsMax]) const {
    if (Empty()) return 0;
    const size_t first = head_ + count_ <= kSize ? count_ : kSize - head_;
    runs[0] = {bytes_ + head_, first};
    if (first == count_) return 1;
    runs[1] = {bytes_, count_ - first};
    return 2;
  }
  // The count oldest bytes are gone (written out).
  void Drop(size_t count) {
    head_ = Index(count);
    count_ -= count;
    // An empty ring starts again at its first byte: a line that carries short bursts keeps to
    // the first page of its storage instead of making every page resident in turn.
    if (count_ == 0) head_ = 0;
  }

 private:
  size_t Index(size_t offset) const { return (head_ + offset) % kSize; }

  uint8_t* bytes_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace pc
