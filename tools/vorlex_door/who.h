// Who is on: the home's nodes in use, each with what it published in its state file
// (platform/host/node_state.h). A node folder is in use while a living process holds its lock,
// which the launcher takes and the door it becomes keeps; the lock's holder is read from the
// kernel's table of locks, so that looking never takes a lock a starting visit could want.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/node_state.h"

namespace launcher {

// A file by its device (major, minor) and inode.
struct FileId {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
  bool operator<(const FileId& other) const {
    return std::tie(major, minor, inode) < std::tie(other.major, other.minor, other.inode);
  }
};

// The holders of whole-file (flock) locks, as /proc/locks lists them: "1: FLOCK ADVISORY
// WRITE 4242 fe:00:1234 0 EOF". Waiters ("1: -> FLOCK ...") hold nothing.
std::map<FileId, pid_t> FlockHolders(const std::string& procLocks);

struct NodeInUse {
  std::string folder;  // the name under HOME/nodes
  pid_t holder = 0;
  bool published = false;  // the state file is there and is the holder's
  pc::NodeState state;
};

// The node folders of the home that a living process holds, by node number; false with a
// message when the home or the table of locks cannot be read. A home without nodes/ has none.
bool NodesInUse(const std::string& home, std::vector<NodeInUse>& out, std::string& error);

// The table vorlex-door --who prints: a heading and a line per node, or a line saying none
// is in use.
std::string WhoTable(const std::vector<NodeInUse>& nodes, const std::string& home, std::time_t now);

}  // namespace launcher
