#pragma once
// What the server tells of each visit it starts, beyond its own lines: the one place where the
// visit log's start and end lines and the node's state for `vorlex-door --who` are written for
// a door the server started. Today it writes the server's start and end lines to the log.

#include <sys/types.h>
#include <time.h>

#include <string>

namespace serve {

struct VisitFacts {
  int node = 0;
  pid_t pid = 0;        // the door's
  std::string folder;   // HOME/nodes/N
  std::string name;     // as the door has it, in CP437
  std::string caller;   // "ADDRESS:PORT"
  std::string via;      // "telnet", or "rlogin [TAG]"
  std::string terminal; // what the caller's client told of its terminal, or empty
  time_t started = 0;
};

// The door has started. log: the log file (empty for none).
void RecordVisitStart(const std::string& log, const VisitFacts& visit);
// The door has ended with the wait status.
void RecordVisitEnd(const std::string& log, const VisitFacts& visit, int status);

// The line the server logs for the visit's start and for its end.
std::string VisitStartLine(const VisitFacts& visit);
std::string VisitEndLine(const VisitFacts& visit, int status, time_t now);

}  // namespace serve
