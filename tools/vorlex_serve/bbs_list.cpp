#include "tools/vorlex_serve/bbs_list.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serve {

namespace {

constexpr char kComment = '#';
constexpr std::string_view kOwnMinutes = "-";
constexpr size_t kFileMax = 64 * 1024;
constexpr size_t kFields = 4;

bool TagCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The words of a line up to its comment, at most kFields + 1 of them.
std::vector<std::string_view> Words(std::string_view line) {
  const size_t comment = line.find(kComment);
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size() && words.size() <= kFields) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool ParseMinutes(std::string_view text, int& minutes) {
  if (text == kOwnMinutes) {
    minutes = 0;
    return true;
  }
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > BbsList::kMinutesMax) return false;
  minutes = value;
  return true;
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  // Both are read to the longest a secret may be, whatever their lengths.
  unsigned difference = a.size() != b.size() ? 1u : 0u;
  for (size_t i = 0; i < BbsList::kKeyMax; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  if (a.size() > BbsList::kKeyMax || b.size() > BbsList::kKeyMax) difference |= 1u;
  return difference == 0;
}

std::string NumericAddress(std::string_view text) {
  const std::string address(text);
  char shown[INET6_ADDRSTRLEN] = {};
  struct in_addr v4 {};
  struct in6_addr v6 {};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, shown, sizeof shown);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
      inet_ntop(AF_INET, &v4, shown, sizeof shown);
    } else {
      inet_ntop(AF_INET6, &v6, shown, sizeof shown);
    }
  }
  return shown;
}

bool BbsList::Parse(std::string_view text, const std::string& shown, std::string& error) {
  std::vector<Bbs> parsed;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    const std::string where = shown + ": line " + std::to_string(number) + ": ";
    if (words.size() < 2) {
      error = where + "a BBS needs a tag and a key (TAG KEY [MINUTES [ADDRESS]])";
      return false;
    }
    if (words.size() > kFields) {
      error = where + "more than TAG KEY MINUTES ADDRESS";
      return false;
    }
    Bbs bbs;
    bbs.line = number;
    bbs.tag = words[0];
    bbs.key = words[1];
    bool tagOk = bbs.tag.size() <= kTagMax;
    for (char c : bbs.tag) tagOk = tagOk && TagCharacter(c);
    if (!tagOk) {
      error = where + "the tag \"" + bbs.tag + "\" is not 1 to " + std::to_string(kTagMax) +
              " letters, digits, \"-\", \"_\" or \".\"";
      return false;
    }
    if (bbs.key.size() > kKeyMax) {
      error = where + "the key is over " + std::to_string(kKeyMax) + " bytes";
      return false;
    }
    if (words.size() > 2 && !ParseMinutes(words[2], bbs.minutes)) {
      error = where + "the minutes \"" + std::string(words[2]) + "\" are not 1 to " +
              std::to_string(kMinutesMax) + " or \"-\"";
      return false;
    }
    if (words.size() > 3) {
      bbs.address = NumericAddress(words[3]);
      if (bbs.address.empty()) {
        error = where + "\"" + std::string(words[3]) + "\" is not a numeric IPv4 or IPv6 address";
        return false;
      }
    }
    for (const Bbs& earlier : parsed) {
      if (SameTag(earlier.tag, bbs.tag)) {
        error = where + "the tag " + bbs.tag + " is on line " + std::to_string(earlier.line) + " too";
        return false;
      }
      if (SameSecret(earlier.key, bbs.key)) {
        error = where + "the key of line " + std::to_string(earlier.line) + " again: each BBS needs its own";
        return false;
      }
    }
    parsed.push_back(std::move(bbs));
  }
  bbses_ = std::move(parsed);
  present_ = true;
  return true;
}

bool BbsList::Load(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      bbses_.clear();
      present_ = false;
      return true;
    }
    error = path + ": cannot read the BBS list: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0 && text.size() <= kFileMax) text.append(chunk, static_cast<size_t>(got));
  const int cause = errno;
  close(fd);
  if (got < 0) {
    error = path + ": cannot read the BBS list: " + std::strerror(cause);
    return false;
  }
  if (text.size() > kFileMax) {
    error = path + ": over " + std::to_string(kFileMax / 1024) + " KiB: not a BBS list";
    return false;
  }
  return Parse(text, path, error);
}

const Bbs* BbsList::Tagged(std::string_view tag) const {
  for (const Bbs& bbs : bbses_) {
    if (SameTag(bbs.tag, tag)) return &bbs;
  }
  return nullptr;
}

const Bbs* BbsList::Keyed(std::string_view key) const {
  const Bbs* found = nullptr;
  for (const Bbs& bbs : bbses_) {
    if (SameSecret(bbs.key, key) && found == nullptr) found = &bbs;
  }
  return found;
}

}  // namespace serve
