#include "tools/vorlex_door/launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vorlex_door/caller_name.h"

namespace launcher {
namespace {

constexpr int kComPorts = 4;
constexpr int kFolderTries = 64;
// The door's bulletins, through the drive letter the launcher maps to the home: a path of
// the home's own could hold "LOCAL" (which the door takes for local use) or run past the 79
// characters its command line keeps.
constexpr const char* kBulletinDrive = "VORLEX_DRIVE_C";
constexpr const char* kBulletinBase = "C:\\SFVORLEX";
constexpr const char* kShownName = "vorlex-door";
constexpr size_t kNameLine = 1;  // the door's SFDOORS.DAT: line 2, the caller's name

const char* Flag(bool value) { return value ? "TRUE" : "FALSE"; }

std::string SpitfireFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The name of an entry of `folder` that matches `name` without regard to case, or "".
std::string FindEntry(const std::string& folder, const std::string& name) {
  std::string wanted = Upper(name);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (Upper(entry->d_name) == wanted) {
      found = entry->d_name;
      if (found == name) break;
    }
  }
  closedir(dir);
  return found;
}

bool MakeFolder(const std::string& path, std::string& error) {
  if (mkdir(path.c_str(), 0775) == 0 || errno == EEXIST) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    error = path + ": not a folder";
    return false;
  }
  error = path + ": cannot make the folder: " + std::strerror(errno);
  return false;
}

// Held on an open descriptor of the folder that the door inherits: the lock ends with the
// door, however it ends.
bool LockFolder(const std::string& path, bool& busy, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    error = path + ": cannot open the folder: " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    busy = false;
    return true;
  }
  int cause = errno;
  close(fd);
  if (cause == EWOULDBLOCK) {
    busy = true;
    return false;
  }
  error = path + ": cannot lock the folder: " + std::strerror(cause);
  return false;
}

// Replaces whatever entry of the folder answers to `name` in any case.
void RemoveEntry(const std::string& folder, const std::string& name) {
  for (;;) {
    std::string entry = FindEntry(folder, name);
    if (entry.empty() || unlink((folder + "/" + entry).c_str()) != 0) return;
  }
}

bool LinkFromHome(const std::string& home, const std::string& folder, const std::string& name,
                  std::string& error) {
  RemoveEntry(folder, name);
  std::string entry = FindEntry(home, name);
  if (entry.empty()) return true;  // the door reports a missing question file itself
  std::string target = home + "/" + entry;
  std::string link = folder + "/" + name;
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = link + ": cannot link to " + target + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    error = temporary + ": cannot write: " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = temporary + ": cannot write: " + std::strerror(errno);
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string DoorBesideLauncher() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "sfvorlex";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.find_last_of('/') + 1) + "sfvorlex";
}

const char* kUsage =
    "usage: vorlex-door [--home DIR] [--line SPEC] DROP [DOOR PARAMETERS...]\n"
    "  DROP   the caller's drop file (SFDOORS.DAT, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)\n"
    "         or the folder that holds it (the newest is read)\n"
    "  --home the folder of SFVORLEX.DAT, SFVORLEX.LMT and the bulletins (default: .)\n"
    "  --line the line behind the door's COM port, as VORLEX_COM1 takes it\n";

}  // namespace

Visit PlanVisit(const DropCaller& caller, const std::optional<std::string>& lineOverride) {
  Visit visit;
  visit.remote = caller.link != Link::Local || lineOverride.has_value();
  if (caller.comPort >= 1 && caller.comPort <= kComPorts) visit.comPort = caller.comPort;
  if (lineOverride) {
    visit.line = *lineOverride;
  } else if (caller.link == Link::Handle) {
    visit.line = "fd:" + std::to_string(caller.handle) + (caller.handleIsTelnet ? ",telnet" : "");
  } else if (caller.link == Link::Stdio) {
    visit.line = "stdio";
  }
  long rate = visit.remote ? (caller.rate > 0 ? caller.rate : kDefaultRate) : 0;

  if (!caller.spitfireLines.empty()) {
    // Spitfire's own file goes on as it is, but for its password line, and for the rate and
    // port where the launcher decides them.
    std::vector<std::string> lines = caller.spitfireLines;
    lines[kNameLine] = CleanCallerName(lines[kNameLine]);
    lines[2] = "";
    if (visit.remote && caller.rate <= 0) lines[4] = std::to_string(rate);
    if (visit.remote && visit.comPort != caller.comPort) lines[5] = std::to_string(visit.comPort);
    visit.sfdoors = SpitfireFile(lines);
    return visit;
  }

  // Line 19 false: the door programs its port at line 20's rate, the locked rate of a
  // BBS's modem port, and shows line 5's, the caller's.
  visit.sfdoors = SpitfireFile({
      "0",                                  // 1: the status line is drawn
      CleanCallerName(caller.name),         // 2: shown to other callers in the top ten
      "",                                   // 3
      "",                                   // 4
      std::to_string(rate),                 // 5: 0 for a local visit
      std::to_string(visit.comPort),        // 6
      "0", "0", "",                         // 7-9
      Flag(caller.ansi),                    // 10
      std::to_string(caller.securityLevel), // 11
      "0", "0",                             // 12-13
      std::to_string(caller.minutesLeft),   // 14
      "0", "0", "", "",                     // 15-18
      Flag(false),                          // 19
      std::to_string(kDefaultRate),         // 20
  });
  return visit;
}

bool ParseLaunchCommandLine(const std::vector<std::string>& args, LaunchOptions& options,
                            std::string& error) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--home" || arg == "--line") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = arg + " needs a value";
        return false;
      }
      if (arg == "--home") {
        options.home = args[++i];
      } else {
        options.line = args[++i];
      }
    } else if (arg == "--") {
      ++i;
      break;
    } else if (arg.rfind("--", 0) == 0) {
      error = "unknown option " + arg;
      return false;
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    error = "no drop file given";
    return false;
  }
  options.drop = args[i++];
  options.doorArgs.assign(args.begin() + static_cast<long>(i), args.end());
  return true;
}

std::optional<std::string> PrepareWorkFolder(const std::string& home, int node,
                                             const std::string& sfdoors, std::string& error) {
  std::string nodes = home + "/nodes";
  if (!MakeFolder(nodes, error)) return std::nullopt;
  std::string folder;
  for (int attempt = 1; attempt <= kFolderTries; ++attempt) {
    std::string candidate = nodes + "/" + std::to_string(node);
    if (attempt > 1) candidate += "-" + std::to_string(attempt);
    if (!MakeFolder(candidate, error)) return std::nullopt;
    bool busy = false;
    if (LockFolder(candidate, busy, error)) {
      folder = candidate;
      break;
    }
    if (!busy) return std::nullopt;
  }
  if (folder.empty()) {
    error = nodes + ": every folder for node " + std::to_string(node) + " is in use";
    return std::nullopt;
  }
  // The door reads the first of its drop-file names it finds; only this visit's is left.
  for (const char* stale : {"SFMAIN.DAT", "SFMESS.DAT", "SFFILE.DAT"}) RemoveEntry(folder, stale);
  if (!LinkFromHome(home, folder, "SFVORLEX.DAT", error) ||
      !LinkFromHome(home, folder, "SFVORLEX.LMT", error)) {
    return std::nullopt;
  }
  RemoveEntry(folder, "SFDOORS.DAT");
  if (!WriteWhole(folder + "/SFDOORS.DAT", sfdoors, error)) return std::nullopt;
  return folder;
}

std::vector<std::string> DoorCommandLine(const std::string& doorPath,
                                         const std::vector<std::string>& doorArgs) {
  std::vector<std::string> argv = {doorPath, "/P", kBulletinBase};
  argv.insert(argv.end(), doorArgs.begin(), doorArgs.end());
  return argv;
}

int RunLauncher(const std::vector<std::string>& args) {
  LaunchOptions options;
  std::string error;
  if (!ParseLaunchCommandLine(args, options, error)) {
    std::fprintf(stderr, "%s: %s\n%s", kShownName, error.c_str(), kUsage);
    return 1;
  }
  char homePath[PATH_MAX];
  struct stat homeInfo {};
  if (realpath(options.home.c_str(), homePath) == nullptr || stat(homePath, &homeInfo) != 0 ||
      !S_ISDIR(homeInfo.st_mode)) {
    std::fprintf(stderr, "%s: %s: the home is not a folder\n", kShownName, options.home.c_str());
    return 1;
  }
  std::string home = homePath;

  std::string dropPath;
  DropError dropError;
  std::optional<DropCaller> caller = ReadDropFile(options.drop, dropPath, dropError);
  if (!caller) {
    std::fprintf(stderr, "%s: %s\n", kShownName, dropError.message.c_str());
    return 1;
  }
  if (caller->link == Link::Handle && !options.line && fcntl(caller->handle, F_GETFD) < 0) {
    std::fprintf(stderr, "%s: %s: line 2: the comm handle %d is not open in this process\n",
                 kShownName, dropPath.c_str(), caller->handle);
    return 1;
  }
  Visit visit = PlanVisit(*caller, options.line);

  std::optional<std::string> folder = PrepareWorkFolder(home, caller->node, visit.sfdoors, error);
  if (!folder) {
    std::fprintf(stderr, "%s: %s\n", kShownName, error.c_str());
    return 1;
  }
  if (chdir(folder->c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kShownName, folder->c_str(), std::strerror(errno));
    return 1;
  }
  setenv(kBulletinDrive, home.c_str(), 1);
  if (visit.remote) {
    std::string setting = "VORLEX_COM" + std::to_string(visit.comPort);
    setenv(setting.c_str(), visit.line.c_str(), 1);
  }
  std::vector<std::string> argv = DoorCommandLine(DoorBesideLauncher(), options.doorArgs);
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  std::fprintf(stderr, "%s: cannot start the door %s: %s\n", kShownName, pointers[0],
               std::strerror(errno));
  return 1;
}

}  // namespace launcher
