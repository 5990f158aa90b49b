// The drop files a BBS leaves for a door, read into what the launcher needs to start
// Vorlex for that caller: SFDOORS.DAT (Spitfire's 20 lines, or the 32 that Synchronet
// writes), DOOR32.SYS, DOOR.SYS (52 lines) and DORINFOn.DEF (13 lines).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher {

enum class DropKind { Sfdoors, Door32, DoorSys, Dorinfo };

// How the caller reaches the door, as the drop file says it.
enum class Link {
  Local,   // no caller on a line: the sysop plays at the console
  Stdio,   // the BBS hands the caller over as standard input and output (a pty)
  Handle,  // an inherited descriptor: DOOR32.SYS's comm handle
};

// Which of a caller's two names the door shows, where the drop file gives two.
enum class NameChoice {
  Alias,  // the name the BBS shows other callers (alias, handle); the real name without one
  Real,   // the real name; the alias without one
};

struct DropCaller {
  DropKind kind = DropKind::Sfdoors;
  std::string name;      // the one shown: the alias where there is one, as ChooseName gives
  std::string realName;  // DOOR32.SYS line 6, DOOR.SYS line 10; the one name of the others
  std::string alias;     // DOOR32.SYS line 7, DOOR.SYS line 36; empty when none
  int minutesLeft = 0;
  int securityLevel = 0;
  bool ansi = false;
  long rate = 0;      // the caller's rate in bits per second, as the file gives it
  int comPort = 0;    // as the file gives it; 0 when it names none
  int node = 0;       // 0 when the file names none
  Link link = Link::Local;
  int handle = -1;             // with Link::Handle
  bool handleIsTelnet = false; // DOOR32.SYS comm type 2
  // Spitfire's own file is passed on line for line (its password line left out).
  std::vector<std::string> spitfireLines;
};

struct DropError {
  std::string message;  // "FILE: line N: what is wrong", or "FILE: what is wrong"
};

// The text with its ASCII letters in capitals, as DOS names are compared.
std::string Upper(std::string text);

// The name of the two the choice takes, the other when that one is empty.
std::string ChooseName(const DropCaller& caller, NameChoice choice);

// The kind a file name stands for, compared without regard to case: SFDOORS.DAT,
// DOOR32.SYS, DOOR.SYS, DORINFO.DEF and DORINFOn.DEF.
std::optional<DropKind> KindOfName(const std::string& fileName);

// Parses the bytes of a drop file of the given kind. `shownName` names the file in errors;
// `fileName` is its base name (a DORINFOn.DEF gives its node number through it).
std::optional<DropCaller> ParseDropFile(DropKind kind, const std::string& bytes,
                                        const std::string& shownName,
                                        const std::string& fileName, DropError& error);

// Reads a drop file, or finds the newest drop file in a folder and reads that.
std::optional<DropCaller> ReadDropFile(const std::string& path, std::string& foundPath,
                                       DropError& error);

}  // namespace launcher
