#pragma once
// The node's state file: what a node in use publishes for the sysop's "who is on", in its
// own folder, HOME/nodes/N/node.state. The launcher writes it when it takes the folder, the
// door it becomes replaces it once the caller's line is open and at every question. Each
// writer holds the node folder's lock, and writes the file whole: a new file beside it, made
// afresh, then renamed over it, so that a reader sees the old state or the new, never a part,
// and no link planted in its place is followed.
//
// The format is one "key=value" line per field, LF line ends, in this order; a reader takes
// the keys it knows, leaves others alone, and takes a missing one as empty or 0:
//
//   node=4                     the node number (VORLEX_NODE)
//   pid=31337                  the process: the launcher, then the door it becomes
//   caller=LENA LAUNCH         the caller's name as the door shows it
//   drop=DOOR32.SYS            the kind of drop file the visit came with
//   since=1798880043           when the visit started, seconds since 1970 (UTC)
//   left=28                    the caller's minutes left, as of the last question
//   line=telnet                the line's kind: telnet, socket, terminal, pipe, serial, local
//   address=127.0.0.1:54321    the far end of the line; empty when not known
//   charset=cp437              cp437 or utf8; empty before the line asked the terminal
//
// A value holds no control character (each becomes "?") and is cut to its field's size.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

constexpr const char* kNodeStateName = "node.state";
// No state file the writers make comes near this; a larger one is not read.
constexpr size_t kNodeStateMax = 4096;

struct NodeState {
  static constexpr size_t kCallerMax = 256;
  static constexpr size_t kWordMax = 32;
  static constexpr size_t kAddressMax = 288;
  uint32_t node = 0;
  int64_t pid = 0;
  char caller[kCallerMax] = {};
  char drop[kWordMax] = {};
  int64_t since = 0;
  int32_t minutesLeft = 0;
  char line[kWordMax] = {};
  char address[kAddressMax] = {};
  char charset[kWordMax] = {};
};

// Copies text into a field of size bytes, control characters as "?", cut to the field.
void SetNodeField(char* field, size_t size, std::string_view text);
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  SetNodeField(field, N, text);
}

// The file's text; returns its length (at most size - 1; the text is NUL-terminated).
size_t FormatNodeState(const NodeState& state, char* out, size_t size);
// Reads the text a writer made; false when it is not one (no node or no pid line).
bool ParseNodeState(std::string_view text, NodeState& out);

// Writes the state into the open folder as described above; false with why (the step that
// failed and its error).
bool WriteNodeState(int folderFd, const NodeState& state, char* why, size_t whySize);
// Reads the folder's state file, without following a link; false when there is none, it is
// not a plain file, or it does not read as one.
bool ReadNodeState(int folderFd, NodeState& out);

}  // namespace pc
