#pragma once
// What the door tells the sysop alone, never the caller: messages, the visit log, and the
// node's state for "who is on".

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// No sysop's screen: what the door writes locally is seen by nobody.
bool Headless();
// A line for the sysop: on the sysop's screen, and on standard error when headless; and in
// the sysop's log.
void SysopMessage(std::string_view line);
// A line the door has just written for the sysop on its local screen: on standard error too
// when headless (nobody sees that screen), and in the sysop's log either way.
void SysopEcho(std::string_view line);

// A line of the visit log (a visit's start or end): in the sysop's log when that is a file,
// on standard error when it is standard error, nowhere when it is off.
void LogVisit(std::string_view line);

// How the caller's character set was chosen.
enum class CharsetFrom {
  kSetting,   // utf8, charset=utf8 or cp437, or nothing said: the door's own
  kTelnet,    // charset=auto: the telnet client's CHARSET answer
  kTerminal,  // charset=auto: the terminal's position reports
  kNoAnswer,  // charset=auto: no answer in time, the door's own
};

// What the caller's line is, as the host knows it.
struct CallerLine {
  static constexpr size_t kKindMax = 16;
  static constexpr size_t kAddressMax = 288;
  char kind[kKindMax] = {};        // telnet, socket, terminal, pipe, serial
  char address[kAddressMax] = {};  // the far end: "127.0.0.1:54321", "/dev/pts/3"; may be empty
  bool utf8 = false;
  CharsetFrom charsetFrom = CharsetFrom::kSetting;
};
// The character set as the visit log and the node's state give it: "cp437" or "utf8"; how it
// was chosen: "set", "telnet", "terminal", "no answer".
const char* CharsetWord(bool utf8);
const char* CharsetFromWord(CharsetFrom from);

// The open line behind the COM port (1-4); false when there is none.
bool DescribeCallerLine(int comPort, CallerLine& out);

// The stop signal the door is ending for (the host's word of a hang-up, the sysop's SIGTERM),
// 0 for none; its name ("SIGTERM"), and whether it is the hang-up.
int EndingSignal();
const char* SignalName(int signal);
bool IsHangUpSignal(int signal);

// The visit under way, for the node's state file, which the sysop's "who is on" reads.
struct NodeReport {
  std::string_view caller;
  std::string_view drop;  // the kind of drop file the visit came with
  int32_t minutesLeft = 0;
  int comPort = 0;  // the caller's line; 0 for a local visit
};
// Replaces the node's state file with the report, the line and the process, where the node
// keeps one (a launcher made it); elsewhere nothing is written.
void PublishNode(const NodeReport& report);

}  // namespace pc
