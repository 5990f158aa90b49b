#pragma once
// The BBSes a door server takes rlogin callers from: the home's BBSES file, one BBS a line,
//
//   TAG KEY [MINUTES [ADDRESS]]
//
// TAG names the BBS in its callers' names (ALIAS@TAG) and in the rlogin server user field
// ([TAG]alias); KEY is the secret the BBS sends as the client user; MINUTES the minutes each of
// its callers gets (the server's own choice when left out or "-"); ADDRESS the one address it
// may call from. "#" starts a comment; blank lines are passed over. A key is compared in
// constant time and never shown.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

struct Bbs {
  std::string tag;
  std::string key;
  int minutes = 0;      // 0: the server's own
  std::string address;  // the numeric address, as the server prints a caller's; empty: any
  int line = 0;         // in the file
};

class BbsList {
 public:
  static constexpr size_t kTagMax = 12;
  static constexpr size_t kKeyMax = 256;
  static constexpr int kMinutesMax = 1440;

  // Parses the file's text; false with "SHOWN: line N: what is wrong" (the list unchanged).
  bool Parse(std::string_view text, const std::string& shown, std::string& error);
  // Reads the file: a missing file is an empty list (Present() false). False with a message
  // for a file that cannot be read or is malformed.
  bool Load(const std::string& path, std::string& error);

  bool Present() const { return present_; }
  size_t Count() const { return bbses_.size(); }
  // The BBS of that tag (compared without regard to case), or null.
  const Bbs* Tagged(std::string_view tag) const;
  // The BBS whose key this is, every key compared in full, or null.
  const Bbs* Keyed(std::string_view key) const;

 private:
  bool present_ = false;
  std::vector<Bbs> bbses_;
};

// Whether two secrets of at most BbsList::kKeyMax bytes are the same, in a time that tells
// nothing of where they differ.
bool SameSecret(std::string_view a, std::string_view b);

// The address as the server prints it, IPv4 mapped into IPv6 as IPv4; empty when it is not a
// numeric address.
std::string NumericAddress(std::string_view text);

}  // namespace serve
