// WebSocket frames on a line: a browser's frames, masked as a client masks them, come in as
// keys; the door's text goes out in unmasked text frames; what the protocol forbids gets the
// close its code names, and the call ends once the close is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/lines/line_fixture.h"

namespace {

using lines_test::LineOnSocket;

constexpr uint8_t kFin = 0x80;
constexpr uint8_t kRsv1 = 0x40;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kText = 0x1, kBinary = 0x2, kContinuation = 0x0, kClose = 0x8, kPing = 0x9, kPong = 0xA;
constexpr uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

struct FrameShape {
  uint8_t opcode;
  std::string payload;
  bool fin = true;
  bool masked = true;
  uint8_t rsv = 0;
  uint64_t statedLength = UINT64_MAX;  // a header that says more than the payload it has
};

// A frame as a browser sends it.
std::string ClientFrame(const FrameShape& f) {
  std::string frame;
  frame += static_cast<char>((f.fin ? kFin : 0) | f.rsv | f.opcode);
  const uint64_t length = f.statedLength != UINT64_MAX ? f.statedLength : f.payload.size();
  const uint8_t mask = f.masked ? kMaskBit : 0;
  if (length < 126) {
    frame += static_cast<char>(mask | length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(mask | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  if (f.masked) frame.append(reinterpret_cast<const char*>(kKey), 4);
  for (size_t i = 0; i < f.payload.size(); ++i)
    frame += static_cast<char>(f.payload[i] ^ (f.masked ? kKey[i % 4] : 0));
  return frame;
}

std::string Text(const std::string& text, bool fin = true) { return ClientFrame({kText, text, fin}); }

struct ServerFrame {
  uint8_t first;
  std::string payload;
};

// The server's frames in what reached the peer: unmasked, lengths in 7, 16 or 64 bits.
std::vector<ServerFrame> ServerFrames(const std::string& bytes) {
  std::vector<ServerFrame> frames;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const uint8_t first = static_cast<uint8_t>(bytes[at]);
    const uint8_t second = static_cast<uint8_t>(bytes[at + 1]);
    EXPECT_EQ(second & kMaskBit, 0) << "a server's frame is not masked";
    uint64_t length = second & 0x7F;
    at += 2;
    if (length == 126) {
      length = (static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]);
      at += 2;
    } else if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = length << 8 | static_cast<uint8_t>(bytes[at + i]);
      at += 8;
    }
    frames.push_back({first, bytes.substr(at, length)});
    at += length;
  }
  return frames;
}

std::string CloseCode(uint16_t code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

class WebSocketLine : public LineOnSocket {
 protected:
  void OpenWebSocket() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    lineFd = ends[0];
    peer = ends[1];
    lines_test::SetNonBlocking(peer);
    pc::LineSetting setting = lines_test::FdSetting(lineFd);
    setting.websocket = true;
    setting.utf8 = true;
    Open(setting);
  }
};

TEST_F(WebSocketLine, TheCallersTextMessagesAreKeysInCp437) {
  OpenWebSocket();
  lines_test::WriteAll(peer, Text("hello") + Text("h\xc3", false) + ClientFrame({kContinuation, "\xa9t", false}) +
                                 ClientFrame({kPing, "are you there"}) + ClientFrame({kContinuation, "e!"}) +
                                 Text(""));
  EXPECT_EQ(Received(), "hello" "h\x82te!");
  const std::vector<ServerFrame> frames = ServerFrames(Sent());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, kFin | kPong);
  EXPECT_EQ(frames[0].payload, "are you there") << "a ping is answered with its payload";
  EXPECT_TRUE(line.ModemStatus().dcd);
}

TEST_F(WebSocketLine, TheDoorsTextGoesOutAsTextMessagesInUtf8) {
  OpenWebSocket();
  SendText("AB\xdb\x03");
  const std::vector<ServerFrame> frames = ServerFrames(Sent());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, kFin | kText);
  EXPECT_EQ(frames[0].payload, "AB\xe2\x96\x88\x03");
  // A long text goes out whole, in as many messages as it takes, each of whole characters.
  std::string sent;
  for (int i = 0; i < 10; ++i) {
    SendText(std::string(1000, '\xc4'));  // "─", three bytes each
    sent += Sent();
  }
  std::string text;
  for (const ServerFrame& frame : ServerFrames(sent)) {
    EXPECT_EQ(frame.first, kFin | kText);
    EXPECT_EQ(frame.payload.size() % 3, 0u);
    text += frame.payload;
  }
  EXPECT_EQ(text.size(), 30000u);
}

// The door's goodbye ("Returning to SPITFIRE...") is written just before it ends the call: it
// reaches the browser as a message, and a close of 1000 follows, whether the door ends (the
// line closes) or hangs up first (DTR held low).
TEST_F(WebSocketLine, TheDoorsLastTextAndANormalCloseEndTheCall) {
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "the door hangs up" : "the door ends");
    OpenWebSocket();
    SendText("Returning to SPITFIRE.");
    if (hangUp) {
      lines_test::now = 5 * lines_test::kSecond;
      line.SetModemOutputs(false, true);
      lines_test::now += 100 * lines_test::kMilli;
      line.Pump();
      EXPECT_FALSE(line.ModemStatus().dcd);
    } else {
      line.Close();
    }
    bool eof = false;
    const std::vector<ServerFrame> frames = ServerFrames(lines_test::ReadAvailable(peer, &eof));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, kFin | kText);
    EXPECT_EQ(frames[0].payload, "Returning to SPITFIRE.");
    EXPECT_EQ(frames[1].first, kFin | kClose);
    EXPECT_EQ(frames[1].payload, CloseCode(1000));
    EXPECT_TRUE(eof || PeerSeesEnd());
    TearDown();
    peer = -1;
  }
}

TEST_F(WebSocketLine, WhatTheProtocolForbidsIsClosedWithItsCode) {
  struct BadCase {
    const char* what;
    std::string frames;
    uint16_t code;
    std::string keysBefore;
  };
  const BadCase cases[] = {
      {"an unmasked frame", ClientFrame({kText, "hi", true, false}), 1002, ""},
      {"a reserved bit", ClientFrame({kText, "hi", true, true, kRsv1}), 1002, ""},
      {"a reserved opcode", ClientFrame({0x3, "hi"}), 1002, ""},
      {"a reserved control opcode", ClientFrame({0xB, ""}), 1002, ""},
      {"a fragmented ping", ClientFrame({kPing, "x", false}), 1002, ""},
      {"a ping of 126 bytes", ClientFrame({kPing, std::string(126, 'p')}), 1002, ""},
      {"a continuation without a message", ClientFrame({kContinuation, "x"}), 1002, ""},
      {"a message inside a message", Text("a", false) + Text("b"), 1002, "a"},
      {"a binary message", ClientFrame({kBinary, "\x01\x02"}), 1003, ""},
      {"an overlong UTF-8 form", Text("ok\xc0\x80"), 1007, "ok"},
      {"a surrogate in UTF-8", Text("\xed\xa0\x80"), 1007, ""},
      {"a message ending inside a character", Text("x\xe2\x96"), 1007, "x"},
      {"a frame over 64 KiB", ClientFrame({kText, "", true, true, 0, 65537}), 1009, ""},
      {"a close of one byte", ClientFrame({kClose, "\x03"}), 1002, ""},
      {"the caller's own close", ClientFrame({kClose, CloseCode(1001) + "bye"}), 1001, ""},
      {"a close without a code", ClientFrame({kClose, ""}), 1000, ""},
      {"a close of a code no close carries", ClientFrame({kClose, CloseCode(1005)}), 1002, ""},
      {"a close of code 0", ClientFrame({kClose, CloseCode(0)}), 1002, ""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWebSocket();
    lines_test::WriteAll(peer, c.frames + Text("after"));
    const std::string keys = Received();
    EXPECT_EQ(keys, c.keysBefore) << "nothing after the fault is taken";
    bool eof = false;
    const std::vector<ServerFrame> frames = ServerFrames(Sent(&eof));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, kFin | kClose);
    EXPECT_EQ(frames[0].payload, CloseCode(c.code));
    EXPECT_TRUE(eof || PeerSeesEnd()) << "the call ends once the close is written";
    EXPECT_FALSE(line.ModemStatus().dcd);
    TearDown();
    peer = -1;
  }
}

}  // namespace
