#pragma once
// A caller's door: the node's work folder and its lock made by the launcher's own code (the
// same HOME/nodes/N a BBS's visits use), the door's SFDOORS.DAT, and sfvorlex started there
// with the caller's socket as its line. The server keeps nothing of the socket once the door
// has it; hanging a door up reaches into the door for it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace serve {

// Where the door finds its line and its folder's lock.
constexpr int kDoorLineFd = 3;
constexpr int kDoorFolderFd = 4;

struct DoorPlan {
  int node = 1;
  std::string name;  // CP437
  int minutes = 30;
  long rate = 38400;
  bool ansi = true;
  std::string line;  // VORLEX_COM1's value
  std::string home;  // absolute
  std::string log;   // VORLEX_LOG's value for the door
  std::vector<std::string> doorArgs;
};

struct StartedDoor {
  pid_t pid = 0;
  std::string folder;
};

// Makes the folder, writes the drop file and starts the door at doorPath in its own session,
// the socket as kDoorLineFd, standard input and output /dev/null, standard error the server's.
// nullopt with a message when the folder or the door cannot be had.
std::optional<StartedDoor> StartDoor(const DoorPlan& plan, int socket, const std::string& doorPath,
                                     std::string& error);

// Hangs up the door's caller: the door's line shut down both ways, which its carrier check
// takes for a lost caller (exit code 0). A door whose line cannot be reached gets SIGHUP, which
// it takes the same way. False when neither could be done.
bool HangUpDoor(pid_t pid);

}  // namespace serve
