#pragma once
// A browser's HTTP/1.1 request head (RFC 9112): the request line and the header fields up to
// the empty line. The server reads no request body: a request that announces one is refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve {

struct HttpRequest {
  std::string method;
  std::string path;  // the target's path, without its query; an absolute target's path too
  int minorVersion = 1;  // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case, values trimmed

  // The first field of that name (lower case), nullptr when there is none.
  const std::string* Field(std::string_view name) const;
  int FieldCount(std::string_view name) const;
  // Whether a comma-separated field of that name, in any of its lines, lists the token
  // (without regard to case): "Connection: keep-alive, Upgrade".
  bool HasToken(std::string_view name, std::string_view token) const;
};

// Whether the bytes so far end with the head's empty line (CR LF CR LF, or LF LF as some
// clients send it).
bool EndsHead(std::string_view bytes);

// Reads a whole head; false with why when it is no HTTP/1.x request.
bool ParseHttpRequest(std::string_view head, HttpRequest& request, std::string& why);

// Text without regard to case, as HTTP names and tokens compare.
bool SameText(std::string_view a, std::string_view b);

// What a caller sent, for the log: at most max bytes, each byte outside printable ASCII as "?".
std::string ShownText(std::string_view text, size_t max);

}  // namespace serve
