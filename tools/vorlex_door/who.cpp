#include "tools/vorlex_door/who.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace launcher {

namespace {

// Whether the state's process is the lock's holder or its child: the launcher holds the lock
// as the door it becomes, a door server holds it for the door it started, which publishes its
// own state; a state left by a door gone (another process id) is no node's.
bool StartedBy(int64_t pid, pid_t holder) {
  if (pid == holder) return true;
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // After the command's name in parentheses (which may hold blanks): the state, then the parent.
  const size_t end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream rest(line.substr(end + 1));
  std::string state;
  long parent = 0;
  return static_cast<bool>(rest >> state >> parent) && parent == holder;
}

constexpr const char* kLocksTable = "/proc/locks";
constexpr char kLockLine[] = "lock:";
constexpr const char* kNoValue = "-";

// The columns a text takes: UTF-8 continuation bytes take none.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string Pad(const std::string& text, size_t width) {
  const size_t columns = Columns(text);
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

std::string Since(std::time_t since, std::time_t now) {
  if (since <= 0) return kNoValue;
  struct tm at {};
  struct tm today {};
  localtime_r(&since, &at);
  localtime_r(&now, &today);
  char text[32];
  const bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
  std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M", &at);
  return text;
}

// The kernel writes its table of locks a page per read and finds its place again by counting
// entries, so a lock that any process takes or lets go meanwhile can hide a node's entry. The
// lock on the folder then shows among the open files of the process the node's state names
// (the launcher's door holds it, the server's door inherited it): its holder, or false.
bool FolderLockOf(int64_t pid, const FileId& folder, pid_t& holder) {
  if (pid <= 0) return false;
  const std::string path = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream info(path + "/" + entry->d_name);
    std::string line;
    while (!found && std::getline(info, line)) {
      if (line.rfind(kLockLine, 0) != 0) continue;
      const std::map<FileId, pid_t> locks = FlockHolders(line.substr(sizeof kLockLine - 1));
      const auto lock = locks.find(folder);
      if (lock != locks.end()) {
        holder = lock->second;
        found = true;
      }
    }
    if (found) break;
  }
  closedir(dir);
  return found;
}

int NodeNumber(const NodeInUse& node) {
  if (node.published) return static_cast<int>(node.state.node);
  return std::atoi(node.folder.c_str());
}

}  // namespace

std::map<FileId, pid_t> FlockHolders(const std::string& procLocks) {
  std::map<FileId, pid_t> holders;
  std::istringstream lines(procLocks);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, type, mode, access, device;
    long long pid = 0;
    if (!(fields >> number >> type)) continue;
    if (type != "FLOCK") continue;  // a waiter's "->", or a lock of another kind
    if (!(fields >> mode >> access >> pid >> device) || pid <= 0) continue;
    FileId id;
    char tail = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu%c", &id.major, &id.minor, &id.inode, &tail) != 3) continue;
    holders[id] = static_cast<pid_t>(pid);
  }
  return holders;
}

bool NodesInUse(const std::string& home, std::vector<NodeInUse>& out, std::string& error) {
  out.clear();
  const int homeFd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeFd < 0) {
    error = home + ": cannot open the home: " + std::strerror(errno);
    return false;
  }
  const int nodesFd = openat(homeFd, "nodes", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(homeFd);
  if (nodesFd < 0) {
    if (errno == ENOENT) return true;
    error = home + "/nodes: cannot open the folder: " + std::strerror(errno);
    return false;
  }
  std::ifstream locks(kLocksTable);
  std::stringstream table;
  if (locks.is_open()) table << locks.rdbuf();
  if (!locks.is_open() || locks.bad()) {
    close(nodesFd);
    error = std::string(kLocksTable) + ": cannot read the table of locks";
    return false;
  }
  const std::map<FileId, pid_t> holders = FlockHolders(table.str());
  DIR* dir = fdopendir(dup(nodesFd));
  if (dir == nullptr) {
    close(nodesFd);
    error = home + "/nodes: cannot read the folder: " + std::strerror(errno);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = openat(nodesFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a file, a link: no node folder
    struct stat info {};
    if (fstat(fd, &info) == 0) {
      const FileId id{major(info.st_dev), minor(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
      NodeInUse node;
      node.folder = name;
      const bool stated = pc::ReadNodeState(fd, node.state);
      const auto holder = holders.find(id);
      bool held = holder != holders.end();
      if (held) {
        node.holder = holder->second;
      } else if (stated) {
        held = FolderLockOf(node.state.pid, id, node.holder);
      }
      if (held) {
        node.published = stated && StartedBy(node.state.pid, node.holder);
        out.push_back(node);
      }
    }
    close(fd);
  }
  closedir(dir);
  close(nodesFd);
  std::sort(out.begin(), out.end(), [](const NodeInUse& a, const NodeInUse& b) {
    const int left = NodeNumber(a);
    const int right = NodeNumber(b);
    return left != right ? left < right : a.folder < b.folder;
  });
  return true;
}

std::string WhoTable(const std::vector<NodeInUse>& nodes, const std::string& home, std::time_t now) {
  if (nodes.empty()) return "No node of " + home + " is in use.\n";
  std::vector<std::vector<std::string>> rows = {{"node", "caller", "since", "left", "line", "address", "pid"}};
  for (const NodeInUse& node : nodes) {
    const pc::NodeState& state = node.state;
    if (!node.published) {
      rows.push_back({node.folder, "(starting)", kNoValue, kNoValue, kNoValue, kNoValue, std::to_string(node.holder)});
      continue;
    }
    rows.push_back({std::to_string(state.node), state.caller, Since(static_cast<std::time_t>(state.since), now),
                    std::to_string(state.minutesLeft) + " min", state.line[0] != '\0' ? state.line : kNoValue,
                    state.address[0] != '\0' ? state.address : kNoValue,
                    std::to_string(state.pid > 0 ? static_cast<int64_t>(state.pid) : int64_t{node.holder})});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
    text += line + "\n";
  }
  return text;
}

}  // namespace launcher
