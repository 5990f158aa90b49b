// The rlogin option: the window-size records an rlogin client sends whenever its window changes
// are taken out of the caller's bytes, wherever the reads cut them, and everything else crosses
// as it is, a 0xFF that starts no record among it.

#include <string>
#include <vector>

#include "platform/host/line_rlogin.h"
#include "tests/unit/lines/line_fixture.h"

namespace {

using namespace std::string_literals;
using lines_test::FdSetting;
using lines_test::LineOnSocket;
using lines_test::SetNonBlocking;
using lines_test::WriteAll;

// A window record as a client sends it: rows, columns, then the pixel sizes.
std::string Record(int rows, int columns) {
  return "\xFF\xFFss"s + char(rows >> 8) + char(rows & 0xFF) + char(columns >> 8) + char(columns & 0xFF) +
         "\0\0\0\0"s;
}

struct RloginCase {
  const char* what;
  std::vector<std::string> pieces;  // written one after the other, the line pumped between
  std::string received;
};

const RloginCase kCases[] = {
    {"a window of 49 rows and 81 columns is no answer 1 and no Q", {Record(49, 81)}, ""},
    {"keys around a record", {"1" + Record(24, 80) + "q"}, "1q"},
    {"a record cut after its first byte", {"a\xFF", "\xFFss" + Record(25, 80).substr(4) + "b"}, "ab"},
    {"a record cut in its numbers", {Record(30, 100).substr(0, 7), Record(30, 100).substr(7)}, ""},
    {"two records in one read", {Record(25, 80) + Record(50, 132)}, ""},
    {"0xFF alone", {"\xFF" "A"}, "\xFF" "A"},
    {"0xFF 0xFF then no magic", {"\xFF\xFFx"}, "\xFF\xFFx"},
    {"three 0xFF, then a record's rest", {"\xFF\xFF\xFFss" + Record(25, 80).substr(4)}, "\xFF"},
    {"the magic broken at its last byte", {"\xFF\xFFs", "t"}, "\xFF\xFFst"},
    {"the magic broken by a new start", {"\xFF\xFFs\xFF\xFFss" + Record(25, 80).substr(4) + "z"}, "\xFF\xFFsz"},
    {"controls and NUL cross", {"\r\x1B\x03\0"s}, "\r\x1B\x03\0"s},
};

class RloginLine : public LineOnSocket {
 protected:
  void OpenRlogin() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    lineFd = ends[0];
    peer = ends[1];
    SetNonBlocking(peer);
    pc::LineSetting setting = FdSetting(lineFd);
    setting.rlogin = true;
    Open(setting);
  }
};

TEST_F(RloginLine, WindowRecordsNeverReachTheDoorAndOtherBytesDo) {
  for (const RloginCase& c : kCases) {
    SCOPED_TRACE(c.what);
    OpenRlogin();
    std::string received;
    for (const std::string& piece : c.pieces) {
      WriteAll(peer, piece);
      received += Received();
    }
    EXPECT_EQ(received, c.received);
    line.Close();
    close(peer);
    peer = -1;
  }
}

TEST(RloginFilter, EveryCutOfTheStreamGivesTheSameBytesAndTheLastWindow) {
  const std::string stream = "1\xFF" + Record(49, 81) + "\xFF\xFF" "2" + Record(0x1FF, 0xFF) + "\xFF\xFFs";
  const std::string kept = "1\xFF\xFF\xFF" "2";  // the last three bytes wait for what follows
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    pc::RloginFilter filter;
    std::string out;
    uint8_t buffer[64];
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    size_t n = filter.Filter(bytes, cut, buffer);
    out.append(reinterpret_cast<char*>(buffer), n);
    n = filter.Filter(bytes + cut, stream.size() - cut, buffer);
    out.append(reinterpret_cast<char*>(buffer), n);
    EXPECT_EQ(out, kept);
    ASSERT_TRUE(filter.Reported());
    EXPECT_EQ(filter.Window().rows, 0x1FF);
    EXPECT_EQ(filter.Window().columns, 0xFF);
  }
}

TEST_F(LineOnSocket, WithoutRloginAWindowRecordIsTheCallersBytes) {
  OpenPair();
  WriteAll(peer, Record(49, 81));
  EXPECT_EQ(Received(), Record(49, 81));
}

}  // namespace
