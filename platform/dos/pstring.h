#pragma once
// A length-prefixed string of at most 255 single-byte characters, kept in a fixed buffer.
// Every text of the door is one of these; composing past 255 characters cuts the end.

#include <cstdint>
#include <cstring>
#include <string_view>

// Letters a to z upper-cased; every other byte unchanged.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

class PString {
 public:
  static constexpr int kMax = 255;

  constexpr PString() = default;
  PString(const char* text) { Assign(std::string_view(text)); }  // NOLINT: texts convert freely
  PString(std::string_view text) { Assign(text); }               // NOLINT
  PString(const char* data, int count) { Assign(std::string_view(data, count < 0 ? 0 : count)); }

  static PString Repeat(char c, int count) {
    PString s;
    for (int i = 0; i < count && s.len_ < kMax; ++i) s.data_[s.len_++] = c;
    return s;
  }

  // The decimal text of a signed number: a leading "-" when negative, no blanks or zeros.
  static PString FromInt(int64_t n) {
    char digits[24];
    int count = 0;
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    PString s;
    if (n < 0) s.Append('-');
    while (count > 0) s.Append(digits[--count]);
    return s;
  }

  int Length() const { return len_; }
  bool Empty() const { return len_ == 0; }
  const char* Data() const { return data_; }
  char* MutableData() { return data_; }
  std::string_view View() const { return std::string_view(data_, len_); }

  // Characters are indexed from 0; an index past the end reads as NUL.
  char operator[](int i) const { return (i >= 0 && i < len_) ? data_[i] : '\0'; }
  unsigned char Byte(int i) const { return static_cast<unsigned char>((*this)[i]); }
  void Set(int i, char c) {
    if (i >= 0 && i < len_) data_[i] = c;
  }

  void Clear() { len_ = 0; }
  void SetLength(int n) {
    if (n < 0) n = 0;
    if (n > kMax) n = kMax;
    for (int i = len_; i < n; ++i) data_[i] = ' ';
    len_ = static_cast<uint8_t>(n);
  }
  void Truncate(int n) {
    if (n >= 0 && n < len_) len_ = static_cast<uint8_t>(n);
  }

  PString& Append(char c) {
    if (len_ < kMax) data_[len_++] = c;
    return *this;
  }
  PString& Append(std::string_view text) {
    for (char c : text) {
      if (len_ >= kMax) break;
      data_[len_++] = c;
    }
    return *this;
  }
  PString& Append(const PString& other) { return Append(other.View()); }
  PString& Append(const char* text) { return Append(std::string_view(text)); }
  PString& operator+=(char c) { return Append(c); }
  PString& operator+=(std::string_view text) { return Append(text); }
  PString& operator+=(const char* text) { return Append(std::string_view(text)); }
  PString& operator+=(const PString& other) { return Append(other.View()); }

  // The count characters from position pos (0-based), fewer where the text ends sooner.
  PString Sub(int pos, int count = kMax) const {
    if (pos < 0) pos = 0;
    if (pos >= len_ || count <= 0) return PString();
    if (count > len_ - pos) count = len_ - pos;
    return PString(data_ + pos, count);
  }
  PString Left(int count) const { return Sub(0, count); }

  // Position (0-based) of the first occurrence, or -1.
  int Find(char c) const {
    for (int i = 0; i < len_; ++i)
      if (data_[i] == c) return i;
    return -1;
  }
  int Find(std::string_view needle) const {
    size_t at = View().find(needle);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  }
  int FindLast(char c) const {
    for (int i = len_ - 1; i >= 0; --i)
      if (data_[i] == c) return i;
    return -1;
  }
  bool Contains(std::string_view needle) const { return Find(needle) >= 0; }

  // A copy with every character through UpperAscii.
  PString Upper() const {
    PString s(*this);
    for (int i = 0; i < s.len_; ++i) s.data_[i] = UpperAscii(s.data_[i]);
    return s;
  }

  // Copies into a NUL-terminated buffer of the given size, cutting where it does not fit.
  void CopyTo(char* out, size_t size) const {
    if (size == 0) return;
    size_t n = len_ < size - 1 ? len_ : size - 1;
    std::memcpy(out, data_, n);
    out[n] = '\0';
  }

  friend bool operator==(const PString& a, const PString& b) { return a.View() == b.View(); }
  friend bool operator==(const PString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const PString& a, const char* b) { return a.View() == std::string_view(b); }

 private:
  void Assign(std::string_view text) {
    size_t n = text.size() < static_cast<size_t>(kMax) ? text.size() : kMax;
    std::memcpy(data_, text.data(), n);
    len_ = static_cast<uint8_t>(n);
  }

  uint8_t len_ = 0;
  char data_[kMax] = {};
};

inline PString operator+(PString a, const PString& b) { return a.Append(b); }
inline PString operator+(PString a, std::string_view b) { return a.Append(b); }
inline PString operator+(PString a, const char* b) { return a.Append(std::string_view(b)); }
inline PString operator+(PString a, char c) { return a.Append(c); }
