#include "platform/host/node_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {

constexpr mode_t kStateFileMode = 0644;
constexpr const char* kStateFileNew = "node.state.new";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// The value of a number line; false for anything but an optional "-" and digits.
bool Number(std::string_view text, int64_t& out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  if (i == text.size() || text.size() - i > 18) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t wrote = write(fd, bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

bool Failed(const char* what, char* why, size_t whySize) {
  std::snprintf(why, whySize, "%s: %s", what, std::strerror(errno));
  return false;
}

}  // namespace

void SetNodeField(char* field, size_t size, std::string_view text) {
  if (size == 0) return;
  size_t length = text.size() < size - 1 ? text.size() : size - 1;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    field[i] = (c < kFirstPrintable || c == kDelete) ? '?' : static_cast<char>(c);
  }
  field[length] = '\0';
}

size_t FormatNodeState(const NodeState& state, char* out, size_t size) {
  const int length = std::snprintf(out, size,
                                   "node=%" PRIu32 "\npid=%" PRId64 "\ncaller=%s\ndrop=%s\nsince=%" PRId64
                                   "\nleft=%" PRId32 "\nline=%s\naddress=%s\ncharset=%s\n",
                                   state.node, state.pid, state.caller, state.drop, state.since,
                                   state.minutesLeft, state.line, state.address, state.charset);
  if (length < 0) return 0;
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

bool ParseNodeState(std::string_view text, NodeState& out) {
  out = NodeState();
  bool node = false;
  bool pid = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    int64_t number = 0;
    if (key == "node") {
      node = Number(value, number) && number >= 0 && number <= UINT32_MAX;
      out.node = static_cast<uint32_t>(number);
    } else if (key == "pid") {
      pid = Number(value, number) && number > 0;
      out.pid = number;
    } else if (key == "caller") {
      SetField(out.caller, value);
    } else if (key == "drop") {
      SetField(out.drop, value);
    } else if (key == "since") {
      if (Number(value, number)) out.since = number;
    } else if (key == "left") {
      if (Number(value, number) && number >= INT32_MIN && number <= INT32_MAX)
        out.minutesLeft = static_cast<int32_t>(number);
    } else if (key == "line") {
      SetField(out.line, value);
    } else if (key == "address") {
      SetField(out.address, value);
    } else if (key == "charset") {
      SetField(out.charset, value);
    }
  }
  return node && pid;
}

bool WriteNodeState(int folderFd, const NodeState& state, char* why, size_t whySize) {
  char text[kNodeStateMax];
  const size_t length = FormatNodeState(state, text, sizeof text);
  if (unlinkat(folderFd, kStateFileNew, 0) != 0 && errno != ENOENT)
    return Failed("cannot remove node.state.new", why, whySize);
  const int fd = openat(folderFd, kStateFileNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kStateFileMode);
  if (fd < 0) return Failed("cannot write node.state.new", why, whySize);
  const bool wrote = WriteAll(fd, text, length);
  const int cause = errno;
  if (close(fd) != 0 || !wrote) {
    if (!wrote) errno = cause;
    Failed("cannot write node.state.new", why, whySize);
    unlinkat(folderFd, kStateFileNew, 0);
    return false;
  }
  if (renameat(folderFd, kStateFileNew, folderFd, kNodeStateName) != 0) {
    Failed("cannot rename node.state.new to node.state", why, whySize);
    unlinkat(folderFd, kStateFileNew, 0);
    return false;
  }
  return true;
}

bool ReadNodeState(int folderFd, NodeState& out) {
  const int fd = openat(folderFd, kNodeStateName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kNodeStateMax)) {
    close(fd);
    return false;
  }
  char text[kNodeStateMax];
  size_t length = 0;
  for (;;) {
    const ssize_t got = read(fd, text + length, sizeof text - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == sizeof text) break;
  }
  close(fd);
  return ParseNodeState(std::string_view(text, length), out);
}

}  // namespace pc
