#include "tools/vorlex_serve/door_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/host/node_state.h"
#include "platform/host/line_text.h"
#include "tools/vorlex_door/drop_file.h"
#include "tools/vorlex_door/launch.h"

extern char** environ;

namespace serve {

namespace {

// What the server sets for every door; the rest of its environment goes on as it is.
constexpr const char* kOwnVariables[] = {"VORLEX_COM1", "VORLEX_DRIVE_C", "VORLEX_DROP", "VORLEX_LOG",
                                         "VORLEX_NODE", "VORLEX_SCREEN"};
// The drop file the server writes for every door, as the visit log and the node's state name it.
constexpr const char* kDropName = "SFDOORS.DAT";
constexpr size_t kWhyMax = 256;
constexpr int kSecurityLevel = 10;
constexpr std::string_view kLineEnd = "\r\n";
// Above the descriptors the door is given, so that placing one never closes another.
constexpr int kAboveDoorFds = kDoorFolderFd + 1;
constexpr const char* kNullDevice = "/dev/null";
constexpr int kSignalsReset[] = {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

bool Own(const char* entry) {
  for (const char* name : kOwnVariables) {
    const size_t length = std::strlen(name);
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

std::vector<std::string> DoorEnvironment(const DoorPlan& plan) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Own(*entry)) env.emplace_back(*entry);
  }
  env.push_back("VORLEX_COM1=" + plan.line);
  env.push_back("VORLEX_DRIVE_C=" + plan.home);
  env.push_back(std::string("VORLEX_DROP=") + kDropName);
  env.push_back("VORLEX_LOG=" + plan.log);
  env.push_back("VORLEX_NODE=" + std::to_string(plan.node));
  env.push_back("VORLEX_SCREEN=none");
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string DropFile(const DoorPlan& plan) {
  launcher::DropCaller caller;
  caller.kind = launcher::DropKind::Door32;
  caller.name = plan.name;
  caller.minutesLeft = plan.minutes;
  caller.securityLevel = kSecurityLevel;
  caller.ansi = plan.ansi;
  caller.rate = plan.rate;
  caller.comPort = 1;
  caller.node = plan.node;
  caller.link = launcher::Link::Handle;
  caller.handle = kDoorLineFd;
  std::string sfdoors = launcher::PlanVisit(caller, plan.line).sfdoors;
  // PlanVisit cleans a name as UTF-8, which would take CP437's letters 0x80-0x9F (é is 0x82)
  // for C1 controls; the server's name is CP437 and clean already, and goes on line 2 as it is.
  const size_t lineTwo = sfdoors.find(kLineEnd) + kLineEnd.size();
  const size_t lineThree = sfdoors.find(kLineEnd, lineTwo);
  return sfdoors.replace(lineTwo, lineThree - lineTwo, plan.name);
}

// What the node publishes for "who is on" until the door, once its line is open, replaces it
// with its own (its process id among it: 0 here, as the door is not started yet).
bool PublishFirstState(const DoorPlan& plan, int folder, std::string& error) {
  pc::NodeState state;
  state.node = static_cast<uint32_t>(plan.node);
  std::string name;
  for (char c : plan.name) {
    const pc::Utf8Form& form = pc::Cp437AsUtf8(static_cast<uint8_t>(c));
    name.append(reinterpret_cast<const char*>(form.bytes), form.length);
  }
  pc::SetField(state.caller, name);
  pc::SetField(state.drop, kDropName);
  state.since = time(nullptr);
  state.minutesLeft = plan.minutes;
  pc::SetField(state.line, plan.line.find("websocket") != std::string::npos ? "websocket"
                           : plan.line.find("telnet") != std::string::npos ? "telnet"
                           : plan.line.find("rlogin") != std::string::npos ? "rlogin"
                                                                           : "socket");
  char why[kWhyMax] = {};
  if (pc::WriteNodeState(folder, state, why, sizeof why)) return true;
  error = std::string("cannot write the node's state: ") + why;
  return false;
}

pid_t Spawn(const DoorPlan& plan, int socket, int folder, const std::string& doorPath, int& cause) {
  std::vector<std::string> argv = launcher::DoorCommandLine(doorPath, plan.doorArgs);
  std::vector<std::string> env = DoorEnvironment(plan);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addfchdir_np(&actions, folder);
  posix_spawn_file_actions_adddup2(&actions, socket, kDoorLineFd);
  posix_spawn_file_actions_adddup2(&actions, folder, kDoorFolderFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
  // Nothing the server was handed by whoever started it reaches a door.
  posix_spawn_file_actions_addclosefrom_np(&actions, kAboveDoorFds);
  sigset_t none;
  sigemptyset(&none);
  sigset_t reset;
  sigemptyset(&reset);
  for (int signal : kSignalsReset) sigaddset(&reset, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  // A session of its own: the sysop's Ctrl-C at the server's terminal is the server's alone.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  cause = posix_spawn(&pid, argvPointers[0], &actions, &attributes, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return cause == 0 ? pid : 0;
}

}  // namespace

std::optional<StartedDoor> StartDoor(const DoorPlan& plan, int socket, const std::string& doorPath,
                                     std::string& error) {
  std::optional<launcher::WorkFolder> folder = launcher::PrepareWorkFolder(plan.home, plan.node, DropFile(plan), error);
  if (!folder) return std::nullopt;
  if (!PublishFirstState(plan, folder->fd, error)) {
    close(folder->fd);
    return std::nullopt;
  }
  // The folder's descriptor holds its lock and is kept open across exec; the server's copies
  // are moved above the door's descriptors, close-on-exec, and closed once the door runs.
  const int folderCopy = fcntl(folder->fd, F_DUPFD_CLOEXEC, kAboveDoorFds);
  const int socketCopy = fcntl(socket, F_DUPFD_CLOEXEC, kAboveDoorFds);
  close(folder->fd);
  if (folderCopy < 0 || socketCopy < 0) {
    error = std::string("cannot place the door's descriptors: ") + std::strerror(errno);
    if (folderCopy >= 0) close(folderCopy);
    if (socketCopy >= 0) close(socketCopy);
    return std::nullopt;
  }
  int cause = 0;
  const pid_t pid = Spawn(plan, socketCopy, folderCopy, doorPath, cause);
  close(folderCopy);
  close(socketCopy);
  if (pid == 0) {
    error = "cannot start the door " + doorPath + ": " + std::strerror(cause);
    return std::nullopt;
  }
  return StartedDoor{pid, folder->path};
}

bool HangUpDoor(pid_t pid) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process >= 0) {
    const int line = static_cast<int>(syscall(SYS_pidfd_getfd, process, kDoorLineFd, 0));
    close(process);
    if (line >= 0) {
      const bool shut = shutdown(line, SHUT_RDWR) == 0;
      close(line);
      if (shut) return true;
    }
  }
  return kill(pid, SIGHUP) == 0;
}

}  // namespace serve
