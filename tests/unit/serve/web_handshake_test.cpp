// A browser before the door: the WebSocket opening handshake judged (tables of requests and the
// HTTP status each gets), the page's requests answered on one connection, and the caller's name
// given over WebSocket frames, the socket left at a frame's end for the door.

#include "tools/vorlex_serve/web_handshake.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/serve/handshake_fixture.h"
#include "tools/vorlex_serve/websocket_upgrade.h"

namespace serve {
namespace {

using testing::kSecond;
using testing::kStart;
using testing::Limits;
using State = Handshake::State;

constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";  // RFC 6455 1.3's

// A folder of its own, removed with what it holds.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/vorlex-web-XXXXXX";
    path = mkdtemp(pattern) != nullptr ? pattern : "";
    EXPECT_FALSE(path.empty());
  }
  ~Folder() {
    if (!path.empty())
      nftw(path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); }, 8,
           FTW_DEPTH | FTW_PHYS);
  }
  std::string path;
};

HttpRequest Request(const std::string& head) {
  HttpRequest request;
  std::string why;
  EXPECT_TRUE(ParseHttpRequest(head, request, why)) << why;
  return request;
}

std::string Upgrade(const std::string& fields) {
  return "GET /ws HTTP/1.1\r\nHost: bbs.example:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + fields +
         "\r\n";
}

TEST(WebSocketUpgrade, TheAcceptIsTheKeysSha1InBase64) {
  EXPECT_EQ(WebSocketAccept(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(WellFormedWebSocketKey(kKey));
  EXPECT_FALSE(WellFormedWebSocketKey("dGhlIHNhbXBsZSBub25jZQ"));    // cut
  EXPECT_FALSE(WellFormedWebSocketKey("dGhlIHNhbXBsZSBub25jZQ=!"));  // no base64
  EXPECT_FALSE(WellFormedWebSocketKey("dGhlIHNhbXBsZSBub25jZXg="));  // 17 bytes
}

TEST(WebSocketUpgrade, EachHandshakeGetsItsStatus) {
  const std::string key = std::string("Sec-WebSocket-Key: ") + kKey + "\r\n";
  const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::vector<std::string> origins;
    int status;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a browser's, from the page's own origin", Upgrade(key + v13 + "Origin: http://bbs.example:8080\r\n"), {}, 101, ""},
      {"the page's own origin behind a TLS proxy", "GET /ws HTTP/1.1\r\nHost: bbs.example\r\nUpgrade: websocket\r\n"
       "Connection: keep-alive, Upgrade\r\n" + key + v13 + "Origin: https://BBS.example:443\r\n\r\n", {}, 101, ""},
      {"no Origin: no browser", Upgrade(key + v13), {}, 101, ""},
      {"an origin the sysop allows", Upgrade(key + v13 + "Origin: https://bbs.example.org\r\n"),
       {"https://other.example", "https://bbs.example.org"}, 101, ""},
      {"no key", Upgrade(v13 + "Origin: http://bbs.example:8080\r\n"), {}, 400, "without Sec-WebSocket-Key"},
      {"a key of 17 bytes", Upgrade("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZXg=\r\n" + v13), {}, 400, "not 16 bytes"},
      {"two keys", Upgrade(key + key + v13), {}, 400, "not 16 bytes"},
      {"version 8", Upgrade(key + "Sec-WebSocket-Version: 8\r\n"), {}, 426, "version \"8\", not 13"},
      {"no version", Upgrade(key), {}, 426, "version (none)"},
      {"no Upgrade: websocket", "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n" + key + v13 + "\r\n", {}, 426,
       "no Upgrade"},
      {"no Connection: Upgrade", "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n" + key + v13 + "\r\n", {}, 426,
       "no Upgrade"},
      {"another site's page", Upgrade(key + v13 + "Origin: http://evil.example\r\n"), {}, 403,
       "the origin http://evil.example is not allowed"},
      {"the same host on another port", Upgrade(key + v13 + "Origin: http://bbs.example\r\n"), {}, 403, "origin"},
      {"a sandboxed page", Upgrade(key + v13 + "Origin: null\r\n"), {}, 403, "origin null"},
      {"the page's own origin, not among those allowed", Upgrade(key + v13 + "Origin: http://bbs.example:8080\r\n"),
       {"https://bbs.example.org"}, 403, "origin"},
      {"a POST", "POST /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key + v13 + "\r\n",
       {}, 400, "a GET, not POST"},
      {"HTTP/1.0", "GET /ws HTTP/1.0\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key + v13 + "\r\n",
       {}, 400, "HTTP/1.0"},
      {"no Host", "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key + v13 + "\r\n", {}, 400,
       "Host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UpgradeVerdict verdict = JudgeUpgrade(Request(c.head), c.origins);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_NE(verdict.why.find(c.why), std::string::npos) << verdict.why;
    if (c.status == 101) {
      EXPECT_EQ(verdict.accept, WebSocketAccept(kKey));
    }
  }
}

TEST(HttpRequest, ReadsABrowsersHeadAndRefusesWhatIsNone) {
  const HttpRequest request =
      Request("\r\nGET http://bbs.example/top?x=1 HTTP/1.1\nHost: bbs.example\nConnection: keep-alive\n\n");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/top");
  EXPECT_EQ(request.minorVersion, 1);
  ASSERT_NE(request.Field("host"), nullptr);
  EXPECT_EQ(*request.Field("host"), "bbs.example");
  for (const char* bad : {"GET / HTTP/2.0\r\n\r\n", "GET /\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n", "GET x HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1\r\n folded\r\n\r\n", "GET / HTTP/1.1\r\nHost : h\r\n\r\n",
                          "G\x01T / HTTP/1.1\r\n\r\n", "GET /\x7f HTTP/1.1\r\n\r\n", "\r\n\r\n"}) {
    SCOPED_TRACE(bad);
    HttpRequest out;
    std::string why;
    EXPECT_FALSE(ParseHttpRequest(bad, out, why));
    EXPECT_FALSE(why.empty());
  }
}

// A browser's frames, masked as a client masks them.
std::string ClientFrame(uint8_t first, const std::string& payload, bool masked = true, uint64_t stated = UINT64_MAX) {
  static constexpr uint8_t kMask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string frame(1, static_cast<char>(first));
  const uint64_t length = stated != UINT64_MAX ? stated : payload.size();
  const char bit = masked ? '\x80' : '\0';
  if (length < 126) {
    frame += static_cast<char>(bit | static_cast<char>(length));
  } else if (length < 65536) {
    frame += static_cast<char>(bit | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  if (masked) frame.append(reinterpret_cast<const char*>(kMask), 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ (masked ? kMask[i % 4] : 0));
  return frame;
}
std::string Text(const std::string& text) { return ClientFrame(0x81, text); }

// The server's text messages in what it wrote (the 101 answer before them left out), and its
// close code, 0 for none.
struct Heard {
  std::string text;
  int close = 0;
};
Heard Frames(const std::string& bytes) {
  Heard heard;
  size_t at = bytes.find("\r\n\r\n");
  at = at == std::string::npos ? 0 : at + 4;
  while (at + 2 <= bytes.size()) {
    const uint8_t opcode = static_cast<uint8_t>(bytes[at]) & 0x0F;
    size_t length = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
    at += 2;
    if (length == 126) {
      length = static_cast<size_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
      at += 2;
    }
    const std::string payload = bytes.substr(at, length);
    if (opcode == 0x1) heard.text += payload;
    if (opcode == 0x8 && payload.size() >= 2)
      heard.close = static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]);
    at += length;
  }
  return heard;
}

// A line of the plain bulletin as the door writes it: the name right-aligned in 30 columns of dots.
std::string Entry(const std::string& percent, const std::string& name, const std::string& date) {
  return percent + "% " + std::string(30 - name.size(), '.') + name + ".." + date;
}

class WebConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(home.path + "/SFVORLEX.BBS", std::ios::binary)
        << "             - Top Ten Review -\r\n\r\n"
        << Entry(" 90", "ANN <B>&CO", "06-15-91") << "\r\n"
        << " torn line\r\n"
        << Entry(" 80", "J\x8eRGEN K", "12-31-26") << "\n"
        << "  0% .................YOUR NAME COULD BE HERE\r\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"index.html", "<pre>{{TOPTEN}}</pre><p>{{TELNET}}</p>"}, {"vorlex.js", "js"}, {"vorlex.css", "css"},
        {"xterm.js", std::string(20000, 'x')}, {"xterm.css", "xcss"}, {"addon-webgl.js", "gl"}};
    for (const auto& [name, body] : files) std::ofstream(page.path + "/" + name) << body;
    std::string missing;
    ASSERT_TRUE(built.Load(page.path, missing)) << missing;
    site.page = &built;
    site.home = home.path;
    site.telnetHost = "*";
    site.telnetPort = 2323;
  }

  std::unique_ptr<WebHandshake> Machine(Admission refusal = {}) {
    return std::make_unique<WebHandshake>(site, Limits(), [this, refusal] {
      ++admitted;
      return refusal;
    });
  }

  // Feeds the pieces as the server does: a piece is offered while the machine takes bytes, what
  // it wrote is taken and reported written; the bytes it left are the door's.
  std::string Feed(WebHandshake& machine, const std::vector<std::string>& pieces, std::string* door = nullptr,
                   Nanos now = kStart) {
    std::string out;
    std::string left;
    for (const std::string& piece : pieces) left += piece;
    while (machine.Current() == State::kPending && machine.WantsInput() && !left.empty()) {
      const size_t taken = machine.Receive(reinterpret_cast<const uint8_t*>(left.data()), left.size(), now);
      left.erase(0, taken);
      while (machine.OutputPending()) {
        out.append(reinterpret_cast<const char*>(machine.Output()), machine.OutputLength());
        machine.Sent(machine.OutputLength());
      }
      machine.Written(now);
      if (taken == 0) break;
    }
    if (door != nullptr) *door = left;
    return out;
  }

  Folder home;
  Folder page;
  WebPage built;
  WebSite site;
  int admitted = 0;
};

TEST_F(WebConnection, AnswersThePagesRequestsOnOneConnection) {
  struct Case {
    const char* what;
    std::string request;
    std::string status;
    std::string body;  // a piece of the answer
    State after;
  };
  const std::vector<Case> cases = {
      {"the page, its marks filled and escaped", "GET / HTTP/1.1\r\nHost: bbs.example:8080\r\n\r\n", "200 OK",
       "<pre> 90% ....................ANN &lt;B&gt;&amp;CO..06-15-91\n 80% ......................J\xc3\x84RGEN K..12-31-26\n"
       "  0% .................YOUR NAME COULD BE HERE\n</pre><p>Or call with telnet: telnet bbs.example 2323</p>",
       State::kPending},
      {"the top ten in UTF-8", "GET /top HTTP/1.1\r\nHost: h\r\n\r\n", "200 OK",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 139\r\n", State::kPending},
      {"a file's head alone", "HEAD /xterm.js HTTP/1.1\r\nHost: h\r\n\r\n", "200 OK", "Content-Length: 20000\r\n",
       State::kPending},
      {"no such file", "GET /favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n", "404 Not Found", "", State::kPending},
      {"the browser closes after it", "GET /vorlex.js HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "200 OK",
       "Connection: close\r\n\r\njs", State::kEnded},
      {"HTTP/1.0 closes", "GET /vorlex.css HTTP/1.0\r\n\r\n", "200 OK", "\r\n\r\ncss", State::kEnded},
      {"a POST", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", "405 Method Not Allowed", "Allow: GET, HEAD", State::kRefused},
      {"a request with a body", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody", "400 Bad Request", "",
       State::kRefused},
      {"no HTTP", "HELLO THERE\r\n\r\n", "400 Bad Request", "", State::kRefused},
      {"a head over the bytes a caller may send", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a'),
       "431 Request Header Fields Too Large", "Too much input before the game", State::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto machine = Machine();
    const std::string out = Feed(*machine, {c.request});
    EXPECT_EQ(out.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << out.substr(0, 200);
    EXPECT_NE(out.find(c.body), std::string::npos) << out;
    EXPECT_EQ(machine->Current(), c.after) << machine->Why();
    EXPECT_EQ(admitted, 0);
  }
}

TEST_F(WebConnection, KeepsTheConnectionForTheNextRequestWithinItsTime) {
  auto machine = Machine();
  // Two requests in one read: the second is read once the first's answer is written.
  std::string out = Feed(*machine, {"GET /vorlex.js HTTP/1.1\r\nHost: h\r\n\r\nGET /xterm.css HTTP/1.1\r\nHost: h\r\n\r\n"});
  EXPECT_NE(out.find("\r\n\r\njs"), std::string::npos);
  EXPECT_NE(out.find("\r\n\r\nxcss"), std::string::npos);
  EXPECT_LT(out.find("js"), out.find("xcss"));
  // A kept connection that starts no request in the bound's time just ends; one that has begun
  // a request is told its time is up.
  machine->Tick(kStart + 60 * kSecond);
  EXPECT_EQ(machine->Current(), State::kEnded);
  EXPECT_EQ(machine->Why(), "");
  auto slow = Machine();
  Feed(*slow, {"GET / HTT"});
  slow->Tick(kStart + 60 * kSecond - 1);
  EXPECT_EQ(slow->Current(), State::kPending);
  slow->Tick(kStart + 60 * kSecond);
  ASSERT_EQ(slow->Current(), State::kRefused);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slow->Output()), 26), "HTTP/1.1 408 Request Timeo");
}

TEST_F(WebConnection, APageNotBuiltSaysSoInOneLine) {
  WebPage none;
  std::string missing;
  EXPECT_FALSE(none.Load(home.path + "/no-such-folder", missing));
  site.page = &none;
  auto machine = Machine();
  const std::string out = Feed(*machine, {"GET / HTTP/1.1\r\nHost: h\r\n\r\n"});
  EXPECT_EQ(out.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  const std::string body = out.substr(out.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "The browser page of Vorlex was not built (npm was missing when the server was built).\n");
}

const std::string kOpening =
    Upgrade(std::string("Sec-WebSocket-Key: ") + kKey + "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://bbs.example:8080\r\n");

TEST_F(WebConnection, TheNameIsGivenOverFramesAndTheDoorGetsTheNextFrameWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string name;
    std::string door;  // what stays in the socket for the door
  };
  const std::string next = Text("1");
  const std::string enter = Text("n\r");
  const std::vector<Case> cases = {
      {"a key a frame, as a browser sends them", {kOpening, Text("A"), Text("n"), enter, next}, "Ann", next},
      {"frames cut across reads", {kOpening + Text("A").substr(0, 3), Text("A").substr(3) + Text("n") + enter.substr(0, 1),
                                  enter.substr(1) + next.substr(0, 2), next.substr(2)},
       "Ann", next},
      {"a pasted line: what follows the Enter in its frame is not kept", {kOpening, Text("Ann\rxyz"), next}, "Ann", next},
      {"a ping between the keys", {kOpening, Text("Ann"), ClientFrame(0x89, "hi"), Text("\r"), next}, "Ann", next},
      {"UTF-8 taken as CP437", {kOpening, Text("J\xc3\xb6rg\r")}, "J\x94rg", ""},
      {"a message in two frames", {kOpening, ClientFrame(0x01, "An"), ClientFrame(0x80, "n\r"), next}, "Ann", next},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    admitted = 0;
    auto machine = Machine();
    std::string door;
    const std::string out = Feed(*machine, c.pieces, &door);
    ASSERT_EQ(machine->Current(), State::kDone) << machine->Why();
    EXPECT_EQ(out.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_NE(out.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    EXPECT_EQ(machine->Name(), c.name);
    EXPECT_EQ(door, c.door);
    const Heard heard = Frames(out);
    EXPECT_NE(heard.text.find("Welcome to Vorlex.\r\nYour name: "), std::string::npos) << heard.text;
    EXPECT_EQ(heard.text.substr(heard.text.size() - 9), "\r\n\x1b[H\x1b[2J") << "the door starts on a clear screen";
    EXPECT_EQ(admitted, 1);
  }
}

TEST_F(WebConnection, WhatABrowserMayNotSendBeforeTheDoorIsClosedWithItsCode) {
  struct Case {
    const char* what;
    std::string frames;
    State state;
    int close;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"an unmasked frame", ClientFrame(0x81, "A", false), State::kRefused, 1002, "a frame the protocol forbids (1002)"},
      {"a binary message", ClientFrame(0x82, "A"), State::kRefused, 1003, "a binary message (1003)"},
      {"a frame over 64 KiB", ClientFrame(0x81, "", true, 65537), State::kRefused, 1009, "a frame over 64 KiB (1009)"},
      {"a header alone that says 1 MiB", ClientFrame(0x81, "", true, 1 << 20).substr(0, 14), State::kRefused, 1009,
       "(1009)"},
      {"a fragmented ping", ClientFrame(0x09, "p"), State::kRefused, 1002, "(1002)"},
      {"text that is no UTF-8", Text("A\xff"), State::kRefused, 1007, "text that is not UTF-8 (1007)"},
      {"a close of one byte", ClientFrame(0x88, "x"), State::kRefused, 1002, "(1002)"},
      {"the browser's tab closed", ClientFrame(0x88, "\x03\xe9"), State::kEnded, 1001,
       "left before the door started (close 1001)"},
      {"more than the bytes a caller may send", Text(std::string(5000, 'a')), State::kRefused,
       1008, "over 4096 bytes before the door"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto machine = Machine();
    std::string out = Feed(*machine, {kOpening, Text("An"), c.frames});
    EXPECT_EQ(machine->Current(), c.state);
    EXPECT_NE(machine->Why().find(c.why), std::string::npos) << machine->Why();
    EXPECT_EQ(Frames(out).close, c.close);
  }
}

TEST_F(WebConnection, ABrowserTurnedAwayAtTheHandshakeGetsTheLine) {
  auto machine = Machine({"All 2 nodes of Vorlex are in use: please call again later.", "all 2 nodes are in use"});
  const std::string out = Feed(*machine, {kOpening});
  EXPECT_EQ(out.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  EXPECT_NE(out.find("\r\n\r\nAll 2 nodes of Vorlex are in use: please call again later.\n"), std::string::npos);
  EXPECT_EQ(machine->Current(), State::kRefused);
  EXPECT_EQ(machine->Why(), "all 2 nodes are in use");
  EXPECT_FALSE(machine->Upgraded());
  // The same refusals before any handshake, and once the caller is in.
  EXPECT_EQ(WebHandshake::Turned("Busy.").rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  auto in = Machine();
  Feed(*in, {kOpening});
  const Heard last = Frames("\r\n\r\n" + in->LastWords("Vorlex is shutting down."));
  EXPECT_EQ(last.text, "\r\nVorlex is shutting down.\r\n");
  EXPECT_EQ(last.close, 1001);
}

}  // namespace
}  // namespace serve
