#include "tools/vorlex_door/launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/event_log.h"
#include "platform/host/line_peer.h"
#include "platform/host/settings.h"
#include "tools/vorlex_door/caller_name.h"
#include "tools/vorlex_door/who.h"
#include "vorlex_version.h"

namespace launcher {
namespace {

constexpr int kComPorts = 4;
constexpr int kFolderTries = 64;
// Entries that answer to one name in different cases; more than this is not a folder the
// launcher left.
constexpr int kRemoveTries = 16;
constexpr mode_t kFolderMode = 0775;
constexpr mode_t kDropFileMode = 0664;
constexpr size_t kNameLine = 1;  // the door's SFDOORS.DAT: line 2, the caller's name
// The door's bulletins, through the drive letter the launcher maps to the home: a path of
// the home's own could hold "LOCAL" (which the door takes for local use) or run past the 79
// characters its command line keeps.
constexpr const char* kBulletinDrive = "VORLEX_DRIVE_C";
constexpr const char* kBulletinBase = "C:\\SFVORLEX";
constexpr const char* kShownName = "vorlex-door";
constexpr const char* kLogVariable = "VORLEX_LOG";
constexpr const char* kNodeVariable = "VORLEX_NODE";
constexpr const char* kDropVariable = "VORLEX_DROP";
constexpr const char* kBbsNameVariable = "VORLEX_BBS_NAME";
constexpr const char* kLogName = "vorlex.log";
constexpr const char* kQuestionFile = "SFVORLEX.DAT";
constexpr const char* kDropFileName = "SFDOORS.DAT";

const char* Flag(bool value) { return value ? "TRUE" : "FALSE"; }

// Every line gets CR LF, the last one too.
std::string SpitfireFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Failed(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}


// The folder `name` in the open folder `parent`, made when missing and opened without
// following a link; it must be the running user's own. -1 with a message otherwise.
int OpenOwnFolder(int parent, const std::string& name, const std::string& path,
                  std::string& error) {
  if (mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    error = Failed(path, "cannot make the folder");
    return -1;
  }
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int cause = errno;
    struct stat entry {};
    if (fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
      error = path + ": a link, not a folder of its own: refused";
    } else if (cause == ENOTDIR) {
      error = path + ": not a folder";
    } else {
      errno = cause;
      error = Failed(path, "cannot open the folder");
    }
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = Failed(path, "cannot read the folder");
    close(fd);
    return -1;
  }
  if (info.st_uid != geteuid()) {
    error = path + ": owned by uid " + std::to_string(info.st_uid) + ", not by this user (uid " +
            std::to_string(geteuid()) + "): refused";
    close(fd);
    return -1;
  }
  return fd;
}

// A lock on the folder's descriptor, which the door inherits: the lock ends with the door,
// however it ends.
bool LockFolder(int fd, const std::string& path, bool& busy, std::string& error) {
  busy = false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      busy = true;
      return false;
    }
    error = Failed(path, "cannot lock the folder");
    return false;
  }
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    error = Failed(path, "cannot keep the folder open for the door");
    return false;
  }
  return true;
}

// Removes whatever entry of the folder answers to `name` in any case (a link itself, never
// what it points to).
bool RemoveEntry(int folder, const std::string& path, const std::string& name,
                 std::string& error) {
  for (int i = 0; i < kRemoveTries; ++i) {
    std::string entry = FindEntry(folder, name);
    if (entry.empty()) return true;
    if (unlinkat(folder, entry.c_str(), 0) != 0 && errno != ENOENT) {
      error = Failed(path + "/" + entry, "cannot remove");
      return false;
    }
  }
  error = path + ": cannot remove " + name + ": it comes back";
  return false;
}

bool LinkFromHome(int home, const std::string& homePath, int folder, const std::string& path,
                  const std::string& name, std::string& error) {
  if (!RemoveEntry(folder, path, name, error)) return false;
  std::string entry = FindEntry(home, name);
  if (entry.empty()) return true;  // a time-limit file is the home's choice
  std::string target = homePath + "/" + entry;
  if (symlinkat(target.c_str(), folder, name.c_str()) != 0) {
    error = Failed(path + "/" + name, ("cannot link to " + target).c_str());
    return false;
  }
  return true;
}

// Written beside its place under a name of its own, made afresh (never through an entry that
// was there), then renamed over the old one.
bool WriteWhole(int folder, const std::string& path, const std::string& name,
                const std::string& text, std::string& error) {
  std::string temporary = name + ".new";
  std::string shown = path + "/" + temporary;
  if (unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    error = Failed(shown, "cannot remove");
    return false;
  }
  int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kDropFileMode);
  if (fd < 0) {
    error = Failed(shown, "cannot write");
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = Failed(shown, "cannot write");
      close(fd);
      unlinkat(folder, temporary.c_str(), 0);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  if (close(fd) != 0 || renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    error = Failed(path + "/" + name, "cannot write");
    unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

std::string DoorBesideLauncher() {
  char self[PATH_MAX];
  // Asks the system for the launcher's own file, so the answer does not depend on the current
  // folder, which RunLauncher has changed by then. readlink adds no end mark, hence the string
  // built from the length: "/bbs/vorlex-door" becomes "/bbs/sfvorlex".
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "sfvorlex";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.find_last_of('/') + 1) + "sfvorlex";
}

const char* kUsageLine =
    "usage: vorlex-door [--home DIR] [--line SPEC] [--charset auto|cp437|utf8] [--bbs-name NAME]\n"
    "                   [--name alias|real] DROP [DOOR PARAMETERS...]\n"
    "       vorlex-door --who [--home DIR]\n";
const char* kHelp =
    "Starts the Vorlex door for the caller of a BBS's drop file, in a node folder of its own\n"
    "under the home, on the line the drop file implies.\n"
    "  DROP            the caller's drop file (SFDOORS.DAT, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)\n"
    "                  or the folder that holds it (the newest is read)\n"
    "  --home DIR      the folder of SFVORLEX.DAT, SFVORLEX.LMT, the bulletins, the node\n"
    "                  folders and vorlex.log (default: .)\n"
    "  --line SPEC     the line behind the door's COM port, any value VORLEX_COM1 takes\n"
    "  --charset SET   the caller's character set: auto (ask the terminal, the default), cp437\n"
    "                  or utf8; a --line that says utf8 or charset= keeps its own\n"
    "  --bbs-name NAME the BBS the door sends callers back to (VORLEX_BBS_NAME)\n"
    "  --name WHICH    the caller's name shown in the top ten: alias (the name the BBS shows\n"
    "                  other callers, the default) or real, where the drop file gives both\n"
    "  --who           the home's nodes in use: caller, since, time left, line, process\n"
    "  --help          this text;  --version  the version\n"
    "Parameters after DROP go to the door (/D15). Each visit's start and end, the door's\n"
    "messages for the sysop and every error go to HOME/vorlex.log unless VORLEX_LOG says\n"
    "otherwise (off, stderr or a file); errors go to standard error too.\n";

// Where the launcher's errors are logged, and what the door is told (VORLEX_LOG).
struct LogChoice {
  bool inHome = true;   // unset: HOME/vorlex.log, once the home is known
  std::string file;     // the log file, absolute; empty for none
  std::string forDoor;  // VORLEX_LOG's value for the door
};

bool ChooseLog(LogChoice& log, std::string& error) {
  const char* value = std::getenv(kLogVariable);
  if (value == nullptr || value[0] == '\0') return true;
  log.inHome = false;
  pc::LogSetting setting;
  const char* why = nullptr;
  if (!pc::ParseLogSetting(value, setting, why)) {
    error = std::string(kLogVariable) + "=\"" + value + "\": " + why;
    return false;
  }
  log.forDoor = value;
  if (setting.target != pc::LogTarget::kFile) return true;
  log.file = setting.path;
  if (log.file[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) {
      error = std::string(kLogVariable) + "=\"" + value + "\": " + std::strerror(errno);
      log.file.clear();
      return false;
    }
    log.file = std::string(here) + "/" + log.file;
  }
  log.forDoor = log.file;
  return true;
}

// One error: on standard error, and in the log with the node and the drop file.
class Reporter {
 public:
  std::string log;
  uint32_t node = 0;
  std::string drop;

  int Fail(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kShownName, text.c_str());
    if (log.empty()) return 1;
    std::string line = std::string(kShownName) + ": " + text;
    if (!drop.empty() && text.rfind(drop, 0) != 0) line += " (drop file " + drop + ")";
    if (const char* why = pc::AppendLogLine(log.c_str(), node, line)) {
      std::fprintf(stderr, "%s: %s: cannot write the log: %s\n", kShownName, log.c_str(), why);
    }
    return 1;
  }
};


}  // namespace

std::string FindEntry(int folder, const std::string& name) {
  std::string wanted = Upper(name);
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "";
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return "";
  }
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

bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                 std::optional<std::string>& value, std::string& error) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 < args.size()) value = args[++i];
  } else if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
  } else {
    return false;
  }
  if (!value || value->empty()) error = name + " needs a value";
  return true;
}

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
    lines[kNameLine] = CallerNameForDoor(lines[kNameLine]);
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
      CallerNameForDoor(caller.name),       // 2: shown to other callers in the top ten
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
  error.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    if (arg == "--help" || arg == "-h") {
      options.ask = LaunchOptions::Ask::Help;
      return true;
    } else if (arg == "--version") {
      options.ask = LaunchOptions::Ask::Version;
      return true;
    } else if (OptionValue(args, i, "--home", value, error)) {
      if (!error.empty()) return false;
      options.home = *value;
    } else if (OptionValue(args, i, "--line", value, error)) {
      if (!error.empty()) return false;
      options.line = *value;
    } else if (OptionValue(args, i, "--charset", value, error)) {
      if (!error.empty()) return false;
      if (*value != "auto" && *value != "cp437" && *value != "utf8") {
        error = "--charset \"" + *value + "\": expected auto, cp437 or utf8";
        return false;
      }
      options.charset = *value;
    } else if (OptionValue(args, i, "--bbs-name", value, error)) {
      if (!error.empty()) return false;
      options.bbsName = *value;
    } else if (OptionValue(args, i, "--name", value, error)) {
      if (!error.empty()) return false;
      if (*value != "alias" && *value != "real") {
        error = "--name \"" + *value + "\": expected alias or real";
        return false;
      }
      options.name = *value == "real" ? NameChoice::Real : NameChoice::Alias;
    } else if (arg == "--who") {
      options.ask = LaunchOptions::Ask::Who;
    } else if (arg == "--") {
      ++i;
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else {
      break;
    }
  }
  if (options.ask == LaunchOptions::Ask::Who) {
    if (i < args.size()) {
      error = "--who takes no drop file: " + args[i];
      return false;
    }
    return true;
  }
  if (i >= args.size()) {
    error = "no drop file given";
    return false;
  }
  options.drop = args[i++];
  options.doorArgs.assign(args.begin() + static_cast<long>(i), args.end());
  return true;
}

std::string WithCharset(const std::string& line, const std::string& charset) {
  size_t at = line.find(',');
  while (at != std::string::npos) {
    const size_t next = line.find(',', at + 1);
    const std::string option = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (option == "utf8" || option.rfind("charset=", 0) == 0) return line;
    at = next;
  }
  return line + ",charset=" + charset;
}

pc::NodeState LaunchState(const DropCaller& caller, const std::string& dropName, const Visit& visit) {
  pc::NodeState state;
  state.node = static_cast<uint32_t>(caller.node);
  state.pid = getpid();
  pc::SetField(state.caller, CleanCallerName(caller.name));
  pc::SetField(state.drop, dropName);
  state.since = time(nullptr);
  state.minutesLeft = caller.minutesLeft;
  pc::LineSetting line;
  const char* why = nullptr;
  if (!visit.remote) {
    pc::SetField(state.line, "local");
  } else if (pc::ParseLineSetting(visit.line, line, why)) {
    const int fd = line.kind == pc::LineKind::kFd ? line.fd : line.kind == pc::LineKind::kStdio ? STDIN_FILENO : -1;
    pc::CallerLine described;
    pc::DescribeLineEnd(line, fd, described);
    pc::SetField(state.line, described.kind);
    pc::SetField(state.address, described.address);
  }
  return state;
}

bool CheckLineOption(const std::string& spec, std::string& error) {
  pc::LineSetting line;
  const char* why = nullptr;
  if (!pc::ParseLineSetting(spec, line, why)) {
    error = "--line \"" + spec + "\": " + why;
    return false;
  }
  if (line.kind == pc::LineKind::kFd && fcntl(line.fd, F_GETFD) < 0) {
    error = "--line " + spec + ": the descriptor " + std::to_string(line.fd) +
            " is not open in this process";
    return false;
  }
  struct stat device {};
  if (line.kind == pc::LineKind::kTty && stat(line.path, &device) != 0) {
    error = Failed("--line " + spec, line.path);
    return false;
  }
  return true;
}

bool CheckHome(const std::string& home, std::string& error) {
  int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = Failed(home, "cannot open the home");
    return false;
  }
  std::string entry = FindEntry(fd, kQuestionFile);
  struct stat info {};
  bool found = !entry.empty() && fstatat(fd, entry.c_str(), &info, 0) == 0;
  close(fd);
  if (!found) {
    error = home + ": the home has no " + kQuestionFile +
            " (the questions: copy the bundled one there or build one with vorlex-questions)";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = home + "/" + entry + ": not a plain file";
    return false;
  }
  return true;
}

std::optional<WorkFolder> PrepareWorkFolder(const std::string& home, int node,
                                            const std::string& sfdoors, std::string& error) {
  error.clear();
  // The home is the sysop's to place, through links if so; what lies under it is the
  // launcher's.
  int homeFd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeFd < 0) {
    error = Failed(home, "cannot open the home");
    return std::nullopt;
  }
  std::string nodes = home + "/nodes";
  int nodesFd = OpenOwnFolder(homeFd, "nodes", nodes, error);
  if (nodesFd < 0) {
    close(homeFd);
    return std::nullopt;
  }
  WorkFolder folder;
  for (int attempt = 1; attempt <= kFolderTries && folder.fd < 0; ++attempt) {
    std::string name = std::to_string(node);
    if (attempt > 1) name += "-" + std::to_string(attempt);
    std::string path = nodes + "/" + name;
    int fd = OpenOwnFolder(nodesFd, name, path, error);
    if (fd < 0) break;
    bool busy = false;
    if (LockFolder(fd, path, busy, error)) {
      folder = {path, fd};
    } else {
      close(fd);
      if (!busy) break;
    }
  }
  close(nodesFd);
  if (folder.fd < 0) {
    if (error.empty()) error = nodes + ": every folder for node " + std::to_string(node) + " is in use";
    close(homeFd);
    return std::nullopt;
  }
  // The door reads the first of its drop-file names it finds; only this visit's is left.
  bool ready = true;
  for (const char* stale : {"SFMAIN.DAT", "SFMESS.DAT", "SFFILE.DAT"}) {
    ready = ready && RemoveEntry(folder.fd, folder.path, stale, error);
  }
  ready = ready && LinkFromHome(homeFd, home, folder.fd, folder.path, kQuestionFile, error) &&
          LinkFromHome(homeFd, home, folder.fd, folder.path, "SFVORLEX.LMT", error) &&
          RemoveEntry(folder.fd, folder.path, kDropFileName, error) &&
          WriteWhole(folder.fd, folder.path, kDropFileName, sfdoors, error);
  close(homeFd);
  if (!ready) {
    close(folder.fd);
    return std::nullopt;
  }
  return folder;
}

std::vector<std::string> DoorCommandLine(const std::string& doorPath,
                                         const std::vector<std::string>& doorArgs) {
  std::vector<std::string> argv = {doorPath, "/P", kBulletinBase};
  argv.insert(argv.end(), doorArgs.begin(), doorArgs.end());
  return argv;
}

int RunLauncher(const std::vector<std::string>& args) {
  Reporter report;
  LogChoice log;
  std::string error;
  if (!ChooseLog(log, error)) return report.Fail(error);
  report.log = log.file;

  LaunchOptions options;
  if (!ParseLaunchCommandLine(args, options, error)) {
    report.Fail(error);
    std::fputs(kUsageLine, stderr);
    return 1;
  }
  if (options.ask == LaunchOptions::Ask::Version) {
    std::printf("%s %s\n", kShownName, kVorlexVersion);
    return 0;
  }
  if (options.ask == LaunchOptions::Ask::Help) {
    std::fputs(kUsageLine, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.ask == LaunchOptions::Ask::Who) {
    std::vector<NodeInUse> nodes;
    if (!NodesInUse(options.home, nodes, error)) {
      std::fprintf(stderr, "%s: %s\n", kShownName, error.c_str());
      return 1;
    }
    std::fputs(WhoTable(nodes, options.home, time(nullptr)).c_str(), stdout);
    return 0;
  }
  report.drop = options.drop;

  char homePath[PATH_MAX];
  struct stat homeInfo {};
  if (realpath(options.home.c_str(), homePath) == nullptr || stat(homePath, &homeInfo) != 0 ||
      !S_ISDIR(homeInfo.st_mode)) {
    return report.Fail(options.home + ": the home is not a folder");
  }
  std::string home = homePath;
  if (log.inHome) {
    log.file = home + "/" + kLogName;
    log.forDoor = log.file;
    report.log = log.file;
  }

  // The drop file is read first for the node its lines name; what is wrong with the line or
  // the home is reported before what is wrong with the drop file.
  std::string dropPath = options.drop;
  DropError dropError;
  std::optional<DropCaller> caller = ReadDropFile(options.drop, dropPath, dropError);
  char dropFull[PATH_MAX];
  report.drop = realpath(dropPath.c_str(), dropFull) != nullptr ? dropFull : dropPath;
  if (caller) report.node = static_cast<uint32_t>(caller->node);

  if (options.line && !CheckLineOption(*options.line, error)) return report.Fail(error);
  if (!CheckHome(home, error)) return report.Fail(error);
  if (!caller) return report.Fail(dropError.message);
  if (caller->link == Link::Handle && !options.line && fcntl(caller->handle, F_GETFD) < 0) {
    return report.Fail(dropPath + ": line 2: the comm handle " + std::to_string(caller->handle) +
                       " is not open in this process");
  }
  caller->name = ChooseName(*caller, options.name);
  Visit visit = PlanVisit(*caller, options.line);
  if (visit.remote) visit.line = WithCharset(visit.line, options.charset);

  std::optional<WorkFolder> folder = PrepareWorkFolder(home, caller->node, visit.sfdoors, error);
  if (!folder) return report.Fail(error);
  const std::string dropName = Upper(dropPath.substr(dropPath.find_last_of('/') + 1));
  char why[256];
  if (!pc::WriteNodeState(folder->fd, LaunchState(*caller, dropName, visit), why, sizeof why)) {
    return report.Fail(folder->path + ": " + why);
  }
  if (fchdir(folder->fd) != 0) return report.Fail(Failed(folder->path, "cannot enter the folder"));
  setenv(kBulletinDrive, home.c_str(), 1);
  setenv(kLogVariable, log.forDoor.c_str(), 1);
  setenv(kNodeVariable, std::to_string(caller->node).c_str(), 1);
  setenv(kDropVariable, dropName.c_str(), 1);
  if (options.bbsName) setenv(kBbsNameVariable, options.bbsName->c_str(), 1);
  if (visit.remote) {
    std::string setting = "VORLEX_COM" + std::to_string(visit.comPort);
    setenv(setting.c_str(), visit.line.c_str(), 1);
  }
  std::vector<std::string> argv = DoorCommandLine(DoorBesideLauncher(), options.doorArgs);
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  return report.Fail(std::string("cannot start the door ") + pointers[0] + ": " + std::strerror(errno));
}

}  // namespace launcher
