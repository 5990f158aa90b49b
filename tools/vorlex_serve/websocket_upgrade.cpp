#include "tools/vorlex_serve/websocket_upgrade.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

namespace serve {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kVersion = "13";
constexpr size_t kKeyBytes = 16;
constexpr size_t kKeyLength = 24;  // base64 of 16 bytes
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttpPort = ":80";
constexpr std::string_view kHttpsPort = ":443";

UpgradeVerdict Refused(int status, std::string why) {
  UpgradeVerdict verdict;
  verdict.status = status;
  verdict.why = std::move(why);
  return verdict;
}

std::string_view WithoutPort(std::string_view host, std::string_view port) {
  if (host.size() > port.size() && host.substr(host.size() - port.size()) == port) host.remove_suffix(port.size());
  return host;
}

// An origin of the page's own: its host and port are the Host the browser asked, a port of
// the origin's scheme's own left out on either side.
bool OwnOrigin(std::string_view origin, std::string_view host) {
  std::string_view port;
  if (origin.substr(0, kHttp.size()) == kHttp) {
    origin.remove_prefix(kHttp.size());
    port = kHttpPort;
  } else if (origin.substr(0, kHttps.size()) == kHttps) {
    origin.remove_prefix(kHttps.size());
    port = kHttpsPort;
  } else {
    return false;
  }
  return !origin.empty() && SameText(WithoutPort(origin, port), WithoutPort(host, port));
}

}  // namespace

std::string WebSocketAccept(std::string_view key) {
  struct sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  sha1_update(&sha, kGuid.size(), reinterpret_cast<const uint8_t*>(kGuid.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  base64_encode_raw(text, sizeof digest, digest);
  return std::string(text, sizeof text);
}

bool WellFormedWebSocketKey(std::string_view key) {
  if (key.size() != kKeyLength) return false;
  struct base64_decode_ctx decoder;
  base64_decode_init(&decoder);
  uint8_t bytes[BASE64_DECODE_LENGTH(kKeyLength)];
  size_t length = 0;
  if (base64_decode_update(&decoder, &length, bytes, key.size(), key.data()) != 1) return false;
  if (base64_decode_final(&decoder) != 1) return false;
  // Nettle's decoder passes over blanks inside the text; a key has none.
  return length == kKeyBytes && key.find_first_of(" \t\r\n") == std::string_view::npos;
}

UpgradeVerdict JudgeUpgrade(const HttpRequest& request, const std::vector<std::string>& origins) {
  if (request.method != "GET") return Refused(kStatusBadRequest, "a WebSocket handshake is a GET, not " + ShownText(request.method, 20));
  if (request.minorVersion < 1) return Refused(kStatusBadRequest, "a WebSocket handshake of HTTP/1.0");
  const std::string* host = request.Field("host");
  if (host == nullptr || request.FieldCount("host") != 1)
    return Refused(kStatusBadRequest, "a WebSocket handshake without one Host");
  if (!request.HasToken("upgrade", "websocket") || !request.HasToken("connection", "upgrade"))
    return Refused(kStatusUpgradeRequired, "no Upgrade: websocket with Connection: Upgrade");
  const std::string* version = request.Field("sec-websocket-version");
  if (version == nullptr || *version != kVersion || request.FieldCount("sec-websocket-version") != 1)
    return Refused(kStatusUpgradeRequired,
                   "WebSocket version " + (version == nullptr ? std::string("(none)") : "\"" + ShownText(*version, 20) + "\"") +
                       ", not 13");
  const std::string* key = request.Field("sec-websocket-key");
  if (key == nullptr) return Refused(kStatusBadRequest, "a WebSocket handshake without Sec-WebSocket-Key");
  if (request.FieldCount("sec-websocket-key") != 1 || !WellFormedWebSocketKey(*key))
    return Refused(kStatusBadRequest, "a Sec-WebSocket-Key that is not 16 bytes in base64");
  if (const std::string* origin = request.Field("origin")) {
    bool allowed = request.FieldCount("origin") == 1;
    if (allowed && origins.empty()) {
      allowed = OwnOrigin(*origin, *host);
    } else if (allowed) {
      allowed = false;
      for (const std::string& one : origins) allowed = allowed || SameText(one, *origin);
    }
    if (!allowed) return Refused(kStatusForbidden, "the origin " + ShownText(*origin, 100) + " is not allowed");
  }
  UpgradeVerdict verdict;
  verdict.accept = WebSocketAccept(*key);
  return verdict;
}

}  // namespace serve
