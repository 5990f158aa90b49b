#include "platform/pc/sysop.h"

#include <csignal>

#include "platform/pc/machine.h"

namespace pc {

bool Headless() { return TheMachine().Headless(); }

void SysopMessage(std::string_view line) { TheMachine().SysopMessage(line); }

void SysopEcho(std::string_view line) {
  Machine& machine = TheMachine();
  if (machine.Headless()) {
    machine.SysopMessage(line);
  } else {
    machine.LogSysopMessage(line);
  }
}

void LogVisit(std::string_view line) { TheMachine().LogVisitLine(line); }

bool DescribeCallerLine(int comPort, CallerLine& out) { return TheMachine().DescribeCaller(comPort, out); }

const char* CharsetWord(bool utf8) { return utf8 ? "utf8" : "cp437"; }

const char* CharsetFromWord(CharsetFrom from) {
  switch (from) {
    case CharsetFrom::kTelnet:
      return "telnet";
    case CharsetFrom::kTerminal:
      return "terminal";
    case CharsetFrom::kNoAnswer:
      return "no answer";
    case CharsetFrom::kSetting:
      break;
  }
  return "set";
}

int EndingSignal() { return TheMachine().EndingSignal(); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return nullptr;
  }
}

bool IsHangUpSignal(int signal) { return signal == SIGHUP; }

void PublishNode(const NodeReport& report) { TheMachine().PublishNode(report); }

}  // namespace pc
