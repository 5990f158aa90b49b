#include "platform/host/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {

constexpr mode_t kLogFileMode = 0644;
constexpr char kCutMark[] = "...";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr const char* kNotPlain = "not a plain file";

const LogSetting* sysopLog = nullptr;
uint32_t sysopNode = 0;

}  // namespace

size_t FormatLogLine(char (&out)[kLogLineMax], time_t when, uint32_t node, pid_t pid,
                     std::string_view text) {
  struct tm local {};
  localtime_r(&when, &local);
  int head = std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d node %u pid %ld: ",
                           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec, static_cast<unsigned>(node),
                           static_cast<long>(pid));
  size_t length = head > 0 ? static_cast<size_t>(head) : 0;
  const size_t room = sizeof out - 1;  // the LF
  const bool cut = length + text.size() > room;
  const size_t keep = cut ? room - length - (sizeof kCutMark - 1) : text.size();
  for (size_t i = 0; i < keep; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[length++] = (c < kFirstPrintable || c == kDelete) ? '?' : static_cast<char>(c);
  }
  if (cut) {
    for (size_t i = 0; i + 1 < sizeof kCutMark; ++i) out[length++] = kCutMark[i];
  }
  out[length++] = '\n';
  return length;
}

const char* AppendLogLine(const char* path, uint32_t node, std::string_view text) {
  // O_NONBLOCK: a FIFO in the log's place must not hold the program up; it is refused below.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                O_NOCTTY, kLogFileMode);
  if (fd < 0) {
    if (errno == ELOOP) return "a link, not the log itself";
    if (errno == ENXIO) return kNotPlain;  // a FIFO nobody reads, a device that is not there
    return std::strerror(errno);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kNotPlain;
  }
  char line[kLogLineMax];
  const size_t length = FormatLogLine(line, time(nullptr), node, getpid(), text);
  ssize_t wrote;
  do {
    wrote = write(fd, line, length);
  } while (wrote < 0 && errno == EINTR);
  const char* why = wrote < 0 ? std::strerror(errno) : nullptr;
  close(fd);
  if (wrote == static_cast<ssize_t>(length)) return nullptr;
  return why != nullptr ? why : "the line went out in part";
}

void SetSysopLog(const LogSetting* log, uint32_t node) {
  sysopLog = log;
  sysopNode = node;
}

void LogSysopLine(std::string_view text) {
  if (sysopLog != nullptr && sysopLog->target == LogTarget::kFile) AppendLogLine(sysopLog->path, sysopNode, text);
}

void LogVisitLine(std::string_view text) {
  switch (SysopLogTarget()) {
    case LogTarget::kOff:
      return;
    case LogTarget::kFile:
      AppendLogLine(sysopLog->path, sysopNode, text);
      return;
    case LogTarget::kStandardError: {
      char line[kLogLineMax];
      const size_t length = FormatLogLine(line, time(nullptr), sysopNode, getpid(), text);
      ssize_t wrote;
      do {
        wrote = write(STDERR_FILENO, line, length);
      } while (wrote < 0 && errno == EINTR);
      return;
    }
  }
}

LogTarget SysopLogTarget() { return sysopLog != nullptr ? sysopLog->target : LogTarget::kOff; }

}  // namespace pc
