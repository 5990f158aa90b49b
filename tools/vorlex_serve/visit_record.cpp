#include "tools/vorlex_serve/visit_record.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdio>

#include "platform/host/event_log.h"
#include "platform/host/line_text.h"

namespace serve {

namespace {

constexpr const char* kShownName = "vorlex-serve";
constexpr int kSecondsPerMinute = 60;

std::string Utf8(const std::string& cp437) {
  std::string text;
  for (char c : cp437) {
    const pc::Utf8Form& form = pc::Cp437AsUtf8(static_cast<uint8_t>(c));
    text.append(reinterpret_cast<const char*>(form.bytes), form.length);
  }
  return text;
}

std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return std::string("ended by SIG") + (name != nullptr ? name : std::to_string(WTERMSIG(status)).c_str());
  }
  return "ended";
}

void Append(const std::string& log, int node, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  if (log.empty()) return;
  if (const char* why = pc::AppendLogLine(log.c_str(), static_cast<uint32_t>(node), line))
    std::fprintf(stderr, "%s: %s: cannot write the log: %s\n", kShownName, log.c_str(), why);
}

}  // namespace

std::string VisitStartLine(const VisitFacts& visit) {
  std::string line = std::string(kShownName) + ": node " + std::to_string(visit.node) + ": " + Utf8(visit.name) +
                     " from " + visit.caller + " (" + visit.via;
  if (!visit.terminal.empty()) line += ", " + visit.terminal;
  return line + "), door pid " + std::to_string(visit.pid) + " in " + visit.folder;
}

std::string VisitEndLine(const VisitFacts& visit, int status, time_t now) {
  const long seconds = now > visit.started ? static_cast<long>(now - visit.started) : 0;
  char length[32];
  std::snprintf(length, sizeof length, "%ld:%02ld", seconds / kSecondsPerMinute, seconds % kSecondsPerMinute);
  return std::string(kShownName) + ": node " + std::to_string(visit.node) + ": " + Utf8(visit.name) +
         "'s door pid " + std::to_string(visit.pid) + " " + Ending(status) + " after " + length;
}

void RecordVisitStart(const std::string& log, const VisitFacts& visit) {
  Append(log, visit.node, VisitStartLine(visit));
}

void RecordVisitEnd(const std::string& log, const VisitFacts& visit, int status) {
  Append(log, visit.node, VisitEndLine(visit, status, time(nullptr)));
}

}  // namespace serve
