// Telnet on a line: what the door offers, what it refuses, 0xFF and CR on the way through,
// with libtelnet or raw bytes on the caller's side of a socket pair.

// libtelnet's header uses size_t without including <cstddef>.
#include <cstddef>
#include <libtelnet.h>
#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/lines/line_fixture.h"

namespace {

using namespace std::string_literals;
using lines_test::LineOnSocket;
using lines_test::ReadAvailable;
using lines_test::WriteAll;

constexpr char kIac = '\xFF';
constexpr char kWill = '\xFB';
constexpr char kWont = '\xFC';
constexpr char kDo = '\xFD';
constexpr char kDont = '\xFE';
constexpr char kSb = '\xFA';
constexpr char kSe = '\xF0';
constexpr char kBinary = 0;
constexpr char kEcho = 1;
constexpr char kSga = 3;
constexpr char kTimingMark = 6;
constexpr char kTtype = 24;
constexpr char kNaws = 31;
constexpr char kLinemode = 34;

const std::string kOffers = {kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kWill, kBinary, kIac, kDo, kBinary};

// A caller's telnet client: it lets the door echo and takes binary both ways.
const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class TelnetClient {
 public:
  explicit TelnetClient(int fd) : fd_(fd), telnet_(telnet_init(kClientOptions, &OnEvent, 0, this)) {}
  ~TelnetClient() { telnet_free(telnet_); }
  void Read() {
    const std::string raw = ReadAvailable(fd_);
    telnet_recv(telnet_, raw.data(), raw.size());
  }
  void Send(const std::string& data) { telnet_send(telnet_, data.data(), data.size()); }

  std::string data;
  std::vector<std::pair<int, int>> negotiations;  // event, option

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* client) {
    TelnetClient& self = *static_cast<TelnetClient*>(client);
    switch (event->type) {
      case TELNET_EV_SEND:
        WriteAll(self.fd_, std::string(event->data.buffer, event->data.size));
        break;
      case TELNET_EV_DATA:
        self.data.append(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        self.negotiations.emplace_back(event->type, event->neg.telopt);
        break;
      default:
        break;
    }
  }

  int fd_;
  telnet_t* telnet_;
};

class TelnetLine : public LineOnSocket {
 protected:
  void SetUp() override {
    LineOnSocket::SetUp();
    OpenPair(true);
  }
};

TEST_F(TelnetLine, OffersEchoSuppressGoAheadAndBinaryBothWaysAtOpen) {
  EXPECT_EQ(Sent(), kOffers);
}

TEST_F(TelnetLine, AClientThatAgreesEndsTheNegotiation) {
  TelnetClient client(peer);
  line.Flush();
  client.Read();
  const std::vector<std::pair<int, int>> offered = {{TELNET_EV_WILL, TELNET_TELOPT_ECHO},
                                                    {TELNET_EV_WILL, TELNET_TELOPT_SGA},
                                                    {TELNET_EV_WILL, TELNET_TELOPT_BINARY},
                                                    {TELNET_EV_DO, TELNET_TELOPT_BINARY}};
  EXPECT_EQ(client.negotiations, offered);
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(Sent(), "") << "the door answered an agreement";
}

TEST_F(TelnetLine, DoublesFfOnTheWayOut) {
  Sent();
  SendText("A\xFF" "B");
  EXPECT_EQ(Sent(), "A\xFF\xFF" "B");
}

TEST_F(TelnetLine, AClientReadsEveryByteAsTheDoorSentIt) {
  TelnetClient client(peer);
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  SendText(all);
  line.Flush();
  client.Read();
  EXPECT_EQ(client.data, all);
}

TEST_F(TelnetLine, UndoublesFfOnTheWayIn) {
  Sent();
  WriteAll(peer, "x\xFF\xFFy");
  EXPECT_EQ(Received(), "x\xFFy");
}

struct CrCase {
  std::vector<std::string> pieces;  // written one after the other, the line pumped between
  std::string received;
};

TEST_F(TelnetLine, ReadsCrNulAndCrLfAsCr) {
  const CrCase cases[] = {
      {{"A\r\0B"s}, "A\rB"},
      {{"A\r\nB"}, "A\rB"},
      {{"\r\r\n"}, "\r\r"},
      {{"\r", "\0"s}, "\r"},
      {{"\r", "\n"}, "\r"},
      {{"\rX"}, "\rX"},
      {{"\n"}, "\n"},
      {{"\0"s}, "\0"s},
      {{"\r\n\r\n"}, "\r\r"},
  };
  for (const CrCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    std::string received;
    for (const std::string& piece : c.pieces) {
      WriteAll(peer, piece);
      received += Received();
    }
    EXPECT_EQ(received, c.received);
    WriteAll(peer, "|");  // ends a CR left waiting by the case
    Received();
  }
}

struct OptionCase {
  char command;
  char option;
  std::string answer;
};

TEST_F(TelnetLine, RefusesWhatItDoesNotSupport) {
  const OptionCase cases[] = {
      {kDo, kNaws, {kIac, kWont, kNaws}},
      {kWill, kNaws, {kIac, kDont, kNaws}},
      {kDo, kTtype, {kIac, kWont, kTtype}},
      {kWill, kTtype, {kIac, kDont, kTtype}},
      {kDo, kLinemode, {kIac, kWont, kLinemode}},
      {kDo, kTimingMark, {kIac, kWont, kTimingMark}},
      {kWill, kEcho, {kIac, kDont, kEcho}},  // the door echoes; the caller does not
      {kDo, kSga, ""},                         // agreed to what was offered
      {kWill, kBinary, ""},
  };
  Sent();
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << (c.command & 0xFF) << " option " << int{c.option});
    WriteAll(peer, {kIac, c.command, c.option});
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(Sent(), c.answer);
  }
}

// The door refuses COMPRESS2, so a caller's subnegotiation of it starts no compressed stream
// (libtelnet built with zlib would inflate everything after it): the bytes after it read as
// they are, wherever the reads cut them.
TEST_F(TelnetLine, ACompressionStartFromTheCallerIsDropped) {
  constexpr char kCompress2 = 86;
  const std::string marker = {kIac, kSb, kCompress2, kIac, kSe};
  const CrCase cases[] = {
      {{marker + "hello"}, "hello"},
      {{marker, "hello"}, "hello"},
      {{std::string{kIac, kSb, kCompress2, kIac}, std::string{kSe} + "hello"}, "hello"},
      {{"a" + marker + "b" + marker + "c"}, "abc"},
      {{marker + std::string{kIac, kIac} + "x"}, "\xFFx"},
  };
  Sent();
  for (const CrCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    std::string received;
    for (const std::string& piece : c.pieces) {
      WriteAll(peer, piece);
      received += Received();
    }
    EXPECT_EQ(received, c.received);
  }
  EXPECT_EQ(Sent(), "");
}

// libtelnet keeps a subnegotiation in a buffer that grows to 16 KiB and no further.
TEST_F(TelnetLine, ASubnegotiationFloodIsDroppedInBoundedMemory) {
  constexpr size_t kFlood = 1 << 20;
  constexpr size_t kGrowthAllowed = 64 * 1024;
  const std::string flood = std::string{kIac, kSb, kTtype} + std::string(kFlood, 'x') +
                            std::string{kIac, kSe} + "ok";
  Sent();
  const size_t before = mallinfo2().uordblks;
  size_t peak = before;
  size_t written = 0;
  std::string received;
  while (written < flood.size()) {
    const ssize_t n = write(peer, flood.data() + written, flood.size() - written);
    if (n > 0) written += static_cast<size_t>(n);
    line.Pump();
    while (line.ReceiveReady()) received += static_cast<char>(line.Receive());
    const size_t used = mallinfo2().uordblks;
    if (used > peak) peak = used;
  }
  received += Received();
  EXPECT_EQ(received, "ok");
  EXPECT_LT(peak - before, kGrowthAllowed);
}

}  // namespace
