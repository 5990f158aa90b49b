#include "platform/host/host_machine.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host/host_io.h"

namespace pc {

namespace {

HostMachine& HostInstance() {
  static HostMachine host;
  return host;
}

Machine* installed = nullptr;

}  // namespace

Machine& TheMachine() { return installed ? *installed : HostInstance(); }

Machine* InstallMachine(Machine* machine) {
  Machine* before = installed;
  installed = machine;
  return before;
}

TimeOfDay HostMachine::Time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  TimeOfDay t;
  t.hour = static_cast<uint8_t>(local.tm_hour);
  t.minute = static_cast<uint8_t>(local.tm_min);
  t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.hundredths = static_cast<uint8_t>(tv.tv_usec / 10000);
  return t;
}

DosDate HostMachine::Date() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  DosDate d;
  d.year = static_cast<uint16_t>(local.tm_year + 1900);
  d.month = static_cast<uint8_t>(local.tm_mon + 1);
  d.day = static_cast<uint8_t>(local.tm_mday);
  d.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
  return d;
}

void HostMachine::Delay(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int64_t HostMachine::Nanoseconds() { return MonotonicNanos(); }

void HostMachine::SysopMessage(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void HostMachine::Exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace pc
