#pragma once
// The opening handshake of a WebSocket (RFC 6455 4.2): a GET of HTTP/1.1 or later with
// "Upgrade: websocket", "Connection: Upgrade", a Host, version 13 and a key of 16 bytes in
// base64; the answer's Sec-WebSocket-Accept is the base64 of the SHA-1 of the key and the
// protocol's GUID. A page of another site must not open a door for its visitors: a browser's
// Origin must be one the sysop allows, or by default the page's own (the Host the browser
// asked).

#include <string>
#include <string_view>
#include <vector>

#include "tools/vorlex_serve/http_request.h"

namespace serve {

constexpr int kStatusSwitching = 101;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusForbidden = 403;
constexpr int kStatusUpgradeRequired = 426;

// The base64 of the SHA-1 of key + 258EAFA5-E914-47DA-95CA-C5AB0DC85B11.
std::string WebSocketAccept(std::string_view key);
// Whether the key is base64 of 16 bytes (24 characters, the last two "==").
bool WellFormedWebSocketKey(std::string_view key);

struct UpgradeVerdict {
  int status = kStatusSwitching;  // 101, or the error the handshake gets
  std::string why;                // for the log, when refused
  std::string accept;             // Sec-WebSocket-Accept, when taken
};

// origins: the Origin values allowed ("https://bbs.example.org"), empty for the Host's own.
// A request without Origin comes from no browser and is not judged by it.
UpgradeVerdict JudgeUpgrade(const HttpRequest& request, const std::vector<std::string>& origins);

}  // namespace serve
