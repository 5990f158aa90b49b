#pragma once
// The sysop's log: one whole line per event, "YYYY-MM-DD HH:MM:SS node N pid P: text" in local
// time, each appended with a single write() to a descriptor opened with O_APPEND and without
// following a link, so that the lines of several nodes never mix and a link planted in the
// log's place is refused. The launcher writes its errors there; the door, what it tells the
// sysop (VORLEX_LOG names the file, VORLEX_NODE the node).

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/settings.h"

namespace pc {

// A line with its end; a longer text is cut, so that the line still goes out in one write.
constexpr size_t kLogLineMax = 1024;

// The line for text at the moment when, its LF included; returns its length. A control
// character in the text becomes "?", so that the line stays one line.
size_t FormatLogLine(char (&out)[kLogLineMax], time_t when, uint32_t node, pid_t pid,
                     std::string_view text);

// Appends the line for text, stamped now, to the file at path (made when missing). Returns
// null, or why the file could not be opened (a link is refused) or written.
const char* AppendLogLine(const char* path, uint32_t node, std::string_view text);

// The log of this process's messages for the sysop, as the machine's start read it; the
// setting is kept where it is, not copied.
void SetSysopLog(const LogSetting* log, uint32_t node);
// Appends the line when the sysop's log is a file; a log that cannot be written is passed
// over (the line has gone to the sysop's screen or standard error already).
void LogSysopLine(std::string_view text);
// A line of the visit log, which reaches no screen on its own: appended when the log is a
// file, written stamped to standard error (one write) when the log is standard error.
void LogVisitLine(std::string_view text);
// Where the sysop's log goes; off before SetSysopLog.
LogTarget SysopLogTarget();

}  // namespace pc
