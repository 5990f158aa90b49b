// The virtual PC's settings on any values. A value is taken or refused with a one-line
// report naming the variable; what is taken holds what the machine relies on.

#include "platform/host/settings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kVariables[] = {"VORLEX_SCREEN", "VORLEX_SCREEN_DUMP", "VORLEX_COM1",
                                      "VORLEX_COM2",   "VORLEX_COM3",        "VORLEX_COM4",
                                      "VORLEX_UART",   "VORLEX_LOG",         "VORLEX_NODE"};
constexpr int kVariableCount = sizeof kVariables / sizeof kVariables[0];
// Past the longest path a setting holds, so that the length checks are reached.
constexpr size_t kMaxValue = pc::kSettingPathMax + 16;
constexpr uint32_t kMaxFd = 1048575;
constexpr std::string_view kReportStart = "Vorlex: bad setting VORLEX_";

std::string values[kVariableCount];
bool present[kVariableCount];

const char* Lookup(const char* name) {
  for (int i = 0; i < kVariableCount; ++i)
    if (std::strcmp(name, kVariables[i]) == 0) return present[i] ? values[i].c_str() : nullptr;
  return nullptr;
}

bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

bool HostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':';
}

void CheckLine(const pc::LineSetting& line) {
  FUZZ_CHECK(Terminated(line.host, sizeof line.host));
  FUZZ_CHECK(Terminated(line.path, sizeof line.path));
  switch (line.kind) {
    case pc::LineKind::kFd:
      FUZZ_CHECK(line.fd >= 0 && static_cast<uint32_t>(line.fd) <= kMaxFd);
      break;
    case pc::LineKind::kListen:
    case pc::LineKind::kConnect:
      FUZZ_CHECK(line.port != 0 && line.host[0] != '\0');
      for (const char* c = line.host; *c != '\0'; ++c) FUZZ_CHECK(HostNameChar(*c));
      break;
    case pc::LineKind::kTty:
      FUZZ_CHECK(line.path[0] == '/');
      break;
    case pc::LineKind::kNone:
      FUZZ_CHECK(!line.telnet && !line.utf8 && !line.pace);
      break;
    case pc::LineKind::kStdio:
      break;
  }
}

void CheckReport(const pc::SettingError& error) {
  FUZZ_CHECK(Terminated(error.text, sizeof error.text));
  const std::string_view text(error.text);
  FUZZ_CHECK(text.substr(0, kReportStart.size()) == kReportStart);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool stdoutIsTerminal = input.ConsumeBool();
  for (int i = 0; i < kVariableCount; ++i) {
    present[i] = input.ConsumeBool();
    values[i] = input.ConsumeRandomLengthString(kMaxValue);
  }

  // One value as it stands, NUL bytes and all.
  pc::LineSetting line;
  const char* why = nullptr;
  if (pc::ParseLineSetting(values[2], line, why)) {
    CheckLine(line);
  } else {
    FUZZ_CHECK(why != nullptr && why[0] != '\0');
    pc::SettingError error;
    pc::DescribeSettingError(kVariables[2], values[2], why, error);
    CheckReport(error);
  }

  pc::MachineSettings settings;
  pc::SettingError error;
  if (pc::ReadSettings(Lookup, stdoutIsTerminal, settings, error)) {
    FUZZ_CHECK(error.text[0] == '\0');
    FUZZ_CHECK(Terminated(settings.screenPath, sizeof settings.screenPath));
    FUZZ_CHECK(Terminated(settings.dumpPath, sizeof settings.dumpPath));
    if (settings.screen == pc::ScreenKind::kDevice) FUZZ_CHECK(settings.screenPath[0] == '/');
    if (settings.screen == pc::ScreenKind::kTty) FUZZ_CHECK(stdoutIsTerminal);
    for (const pc::LineSetting& com : settings.com) CheckLine(com);
    FUZZ_CHECK(Terminated(settings.log.path, sizeof settings.log.path));
    FUZZ_CHECK((settings.log.target == pc::LogTarget::kFile) == (settings.log.path[0] != '\0'));
    FUZZ_CHECK(settings.node <= pc::kNodeMax);
  } else {
    CheckReport(error);
  }
  return 0;
}
