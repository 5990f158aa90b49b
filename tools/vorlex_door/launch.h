// From a caller's drop file to the door running in a node folder of its own: the
// SFDOORS.DAT the door reads, the line behind its COM port, and the folder it runs in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host/node_state.h"
#include "tools/vorlex_door/drop_file.h"

namespace launcher {

// The rate a remote visit gets when the drop file gives none (a telnet node's DOOR32.SYS
// may say 0): the door reads a rate of 0 as a local visit.
constexpr long kDefaultRate = 38400;

struct Visit {
  bool remote = false;
  int comPort = 1;        // the COM port the door opens, 1 to 4
  std::string line;       // VORLEX_COMn's value when remote
  std::string sfdoors;    // the door's SFDOORS.DAT, CR LF line ends
};

// What the door gets for this caller; `lineOverride` replaces the line the drop file implies
// (and makes a local drop file's visit a remote one on that line).
Visit PlanVisit(const DropCaller& caller, const std::optional<std::string>& lineOverride);

struct LaunchOptions {
  enum class Ask { Launch, Help, Version, Who };
  Ask ask = Ask::Launch;
  std::string home = ".";
  std::optional<std::string> line;
  std::string charset = "auto";        // --charset: auto, cp437 or utf8
  std::optional<std::string> bbsName;  // --bbs-name, for VORLEX_BBS_NAME
  NameChoice name = NameChoice::Alias;
  std::string drop;
  std::vector<std::string> doorArgs;  // passed on after the launcher's own
};

// Parses `vorlex-door [--home DIR] [--line SPEC] [--charset auto|cp437|utf8] [--bbs-name NAME]
// [--name alias|real] DROP [DOOR PARAMETERS...]` (an option's value also after "=":
// --home=DIR), `vorlex-door --who [--home DIR]`, or --help (-h) or --version; false with a
// message for a command line it cannot use.
// The name of an entry of the open folder that matches `name` without regard to case, the one
// spelled as given first; "" for none.
std::string FindEntry(int folder, const std::string& name);

// The value of an option given as "--name VALUE" or "--name=VALUE" at args[i] (i moves past a
// value that follows); false when args[i] is not that option. A missing or empty value is an
// error for the caller to report.
bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                 std::optional<std::string>& value, std::string& error);

bool ParseLaunchCommandLine(const std::vector<std::string>& args, LaunchOptions& options,
                            std::string& error);

// The line with the character set option the launcher gives it: ",charset=CHARSET" after
// it, unless it says utf8 or charset= itself.
std::string WithCharset(const std::string& line, const std::string& charset);

// Whether the --line value is one the door takes and names a descriptor that is open or a
// device that is there; false with a message that names --line.
bool CheckLineOption(const std::string& spec, std::string& error);

// Whether the home holds the question file; false with a message naming the file and the
// folder.
bool CheckHome(const std::string& home, std::string& error);

// The folder a visit's door runs in, and the descriptor that holds it and its lock.
struct WorkFolder {
  std::string path;
  int fd = -1;  // inherited by the door: the lock lasts as long as the door
};

// The node's work folder under the home, made when missing and held with a lock for as long
// as the process (and the door it becomes) lives; a folder another visit holds is passed
// over for the next free one. Links the home's question and time-limit files into it and
// writes the door's SFDOORS.DAT. `nodes` and the node's folder must be folders of the running
// user's own, not links; every entry is made, removed and renamed relative to a descriptor of
// its folder, so that a link planted on the way, or swapped in while the launcher works, is
// never followed. Returns the folder, or nullopt with a message.
std::optional<WorkFolder> PrepareWorkFolder(const std::string& home, int node,
                                            const std::string& sfdoors, std::string& error);

// The command line the door runs with, the door's path first.
std::vector<std::string> DoorCommandLine(const std::string& doorPath,
                                         const std::vector<std::string>& doorArgs);

// What the node's state file says before the door takes over: the caller, the drop file, the
// minutes, the line as the launcher sets it, this process; the start is now.
pc::NodeState LaunchState(const DropCaller& caller, const std::string& dropName, const Visit& visit);

// Runs the whole launch; returns only when the door could not be started (or the drop file
// or the command line is unusable), or after --help or --version: the exit code then. Each
// error goes to standard error and to the sysop's log (VORLEX_LOG, by default HOME/vorlex.log).
int RunLauncher(const std::vector<std::string>& args);

}  // namespace launcher
