// The utf8 option: the door's CP437 goes to the caller as UTF-8, the caller's UTF-8 comes back
// as CP437, controls cross unchanged both ways.

#include <string>
#include <vector>

#include "tests/unit/lines/line_fixture.h"

namespace {

using namespace std::string_literals;
using lines_test::LineOnSocket;
using lines_test::WriteAll;

struct OutCase {
  uint8_t byte;
  std::string sent;
};

const OutCase kOutCases[] = {
    {0x82, "\xC3\xA9"},      // é
    {0xB0, "\xE2\x96\x91"},  // ░
    {0xC9, "\xE2\x95\x94"},  // ╔
    {0xE1, "\xC3\x9F"},      // ß
    {0xFF, "\xC2\xA0"},      // no-break space
    {'\r', "\r"},
    {'\n', "\n"},
    {0x1B, "\x1B"},
    {0x07, "\x07"},
    {0x01, "\x01"},
    {0x00, std::string(1, '\0')},
    {0x7F, "\x7F"},
    {'A', "A"},
};

struct InCase {
  std::vector<std::string> pieces;  // written one after the other, the line pumped between
  std::string received;
};

const InCase kInCases[] = {
    {{"\xC3\xA9"}, "\x82"},
    {{"\xE2\x96\x91"}, "\xB0"},
    {{"\xC3", "\xA9"}, "\x82"},                  // a character split across reads
    {{"\xE2", "\x96", "\x91"}, "\xB0"},
    {{"\xE2\x82\xAC"}, "?"},                     // €: not in CP437
    {{"\xF0\x9F\x98\x80"}, "?"},                 // an emoji
    {{"\xE2\x99\xA5"}, "?"},                     // ♥ is CP437 0x03, which would read as Ctrl-C
    {{"\xC3" "A"}, "?A"},                        // cut off by a byte that continues nothing
    {{"\xE2\x96\r"}, "?\r"},
    {{"\x80"}, "?"},                             // a continuation alone
    {{"\xC0\xAF"}, "?"},                         // overlong
    {{"\xED\xA0\x80"}, "?"},                     // a surrogate
    {{"\xF8\x88\x80\x80\x80"}, "?????"},         // no such lead byte
    {{"\r\x1B\x03\x7F\x00"s}, "\r\x1B\x03\x7F\x00"s},
    {{"caf\xC3\xA9!"}, "caf\x82!"},
};

TEST_F(LineOnSocket, Utf8SendsEachCp437ByteAsItsCharacterAndControlsAsThemselves) {
  OpenPair(false, true);
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(int{c.byte});
    line.Send(c.byte);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(LineOnSocket, Utf8ReadsTheCallersCharactersAsCp437) {
  OpenPair(false, true);
  for (const InCase& c : kInCases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    std::string received;
    for (const std::string& piece : c.pieces) {
      WriteAll(peer, piece);
      received += Received();
    }
    EXPECT_EQ(received, c.received);
  }
}

TEST_F(LineOnSocket, Utf8WithTelnetSendsFfAsItsCharacterUndoubled) {
  OpenPair(true, true);
  Sent();
  line.Send(0xFF);
  line.Send(0x82);
  EXPECT_EQ(Sent(), "\xC2\xA0\xC3\xA9");
  WriteAll(peer, "\xC3\xA9\r\n");
  EXPECT_EQ(Received(), "\x82\r");
}

TEST_F(LineOnSocket, Utf8CallerGoneInTheMiddleOfACharacterLeavesAQuestionMark) {
  OpenPair(false, true);
  WriteAll(peer, "a\xE2\x96");
  close(peer);
  peer = -1;
  EXPECT_EQ(Received(), "a?");
  EXPECT_FALSE(line.ModemStatus().dcd);
}

TEST_F(LineOnSocket, WithoutUtf8EveryByteCrossesAsItIs) {
  OpenPair();
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  SendText(all);
  EXPECT_EQ(Sent(), all);
  WriteAll(peer, all);
  EXPECT_EQ(Received(), all);
}

}  // namespace
