#include "tools/vorlex_serve/http_request.h"

namespace serve {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::string_view kVersionPrefix = "HTTP/1.";
constexpr std::string_view kSchemeEnd = "://";
// RFC 9110 5.6.2: a field name is a token.
constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
constexpr char kDeleteChar = 0x7F;
constexpr char kFirstVisible = 0x21;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool TokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kTokenSymbols.find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next line of the head without its end (CR LF or LF); false at its end.
bool NextLine(std::string_view& rest, std::string_view& line) {
  const size_t end = rest.find(kLineFeed);
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  if (!line.empty() && line.back() == kCarriageReturn) line.remove_suffix(1);
  rest.remove_prefix(end + 1);
  return true;
}

bool ParseRequestLine(std::string_view line, HttpRequest& request, std::string& why) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    why = "no HTTP request line";
    return false;
  }
  request.method = std::string(line.substr(0, first));
  std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (request.method.empty() || version.size() != kVersionPrefix.size() + 1 ||
      version.substr(0, kVersionPrefix.size()) != kVersionPrefix || version.back() < '0' || version.back() > '9') {
    why = "no HTTP/1.x request line";
    return false;
  }
  for (char c : request.method) {
    if (!TokenChar(c)) {
      why = "no HTTP request line";
      return false;
    }
  }
  request.minorVersion = version.back() - '0';
  // An absolute target (a proxy's form, RFC 9112 3.2.2) stands for its path.
  const size_t scheme = target.find(kSchemeEnd);
  if (!target.empty() && target.front() != '/' && scheme != std::string_view::npos) {
    const size_t path = target.find('/', scheme + kSchemeEnd.size());
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  if (target.empty() || target.front() != '/') {
    why = "a request target that is no path";
    return false;
  }
  for (char c : target) {
    if (c < kFirstVisible || c == kDeleteChar) {
      why = "a request target that is no path";
      return false;
    }
  }
  request.path = std::string(target.substr(0, target.find('?')));
  return true;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string ShownText(std::string_view text, size_t max) {
  std::string shown;
  for (size_t i = 0; i < text.size() && i < max; ++i)
    shown += text[i] >= ' ' && text[i] < kDeleteChar ? text[i] : '?';
  if (text.size() > max) shown += "...";
  return shown;
}

const std::string* HttpRequest::Field(std::string_view name) const {
  for (const auto& field : fields) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

int HttpRequest::FieldCount(std::string_view name) const {
  int count = 0;
  for (const auto& field : fields) count += field.first == name ? 1 : 0;
  return count;
}

bool HttpRequest::HasToken(std::string_view name, std::string_view token) const {
  for (const auto& field : fields) {
    if (field.first != name) continue;
    std::string_view rest = field.second;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (SameText(Trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool EndsHead(std::string_view bytes) {
  const size_t n = bytes.size();
  if (n >= 2 && bytes[n - 1] == kLineFeed && bytes[n - 2] == kLineFeed) return true;
  return n >= 4 && bytes.substr(n - 4) == "\r\n\r\n";
}

bool ParseHttpRequest(std::string_view head, HttpRequest& request, std::string& why) {
  request = HttpRequest();
  std::string_view rest = head;
  std::string_view line;
  // RFC 9112 2.2: empty lines before the request line are passed over.
  do {
    if (!NextLine(rest, line)) {
      why = "no HTTP request line";
      return false;
    }
  } while (line.empty());
  if (!ParseRequestLine(line, request, why)) return false;
  while (NextLine(rest, line) && !line.empty()) {
    const size_t colon = line.find(':');
    // A line that folds onto the one before (obsolete), or a name with a blank before its
    // colon, is refused as RFC 9112 5.1 and 5.2 say.
    if (colon == std::string_view::npos || colon == 0) {
      why = "a header line without a name";
      return false;
    }
    std::string name;
    for (char c : line.substr(0, colon)) {
      if (!TokenChar(c)) {
        why = "a header name that is no token";
        return false;
      }
      name += Lower(c);
    }
    request.fields.emplace_back(std::move(name), std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

}  // namespace serve
