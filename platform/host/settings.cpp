#include "platform/host/settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/pstring.h"
#include "platform/host/event_log.h"

namespace pc {

namespace {

constexpr int kExitBadSetting = 1;

constexpr uint32_t kMaxTcpPort = 65535;
constexpr uint32_t kMaxFd = 1048575;
constexpr size_t kShownValueMax = 120;  // a longer value is cut in the message
constexpr const char* kDefaultListenHost = "127.0.0.1";
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kListenPrefix = "listen:";
constexpr std::string_view kConnectPrefix = "connect:";
constexpr std::string_view kTtyPrefix = "tty:";

MachineSettings settings;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Decimal digits only, no sign, at most max.
bool ParseNumber(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty()) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > max) return false;
  }
  value = static_cast<uint32_t>(n);
  return true;
}

bool CopyText(std::string_view text, char* out, size_t size) {
  if (text.size() >= size) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// HOST:PORT, or PORT alone when the host may be left out. An IPv6 host goes in brackets.
bool ParseHostPort(std::string_view text, bool hostRequired, LineSetting& line, const char*& why) {
  std::string_view host;
  std::string_view port;
  if (StartsWith(text, "[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) {
      why = "the IPv6 host has no closing bracket";
      return false;
    }
    host = text.substr(1, close - 1);
    std::string_view after = text.substr(close + 1);
    if (!StartsWith(after, ":")) {
      why = "a port must follow the host, after a colon";
      return false;
    }
    port = after.substr(1);
    if (host.empty() || host.find(':') == std::string_view::npos) {
      why = "brackets hold an IPv6 address";
      return false;
    }
    for (char c : host) {
      if (!IsIpv6Char(c)) {
        why = "the IPv6 address holds a character that does not belong there";
        return false;
      }
    }
  } else {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      if (hostRequired) {
        why = "expected HOST:PORT";
        return false;
      }
      port = text;
    } else {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.find(':') != std::string_view::npos) {
        why = "an IPv6 host goes in brackets, as [::1]:2323";
        return false;
      }
      if (host.empty()) {
        why = "the host before the colon is empty";
        return false;
      }
      for (char c : host) {
        if (!IsHostNameChar(c)) {
          why = "the host name holds a character that does not belong there";
          return false;
        }
      }
    }
  }
  uint32_t number = 0;
  if (!ParseNumber(port, kMaxTcpPort, number) || number == 0) {
    why = "the port must be a number from 1 to 65535";
    return false;
  }
  if (host.empty()) host = kDefaultListenHost;
  if (!CopyText(host, line.host, sizeof line.host)) {
    why = "the host name is too long";
    return false;
  }
  line.port = static_cast<uint16_t>(number);
  return true;
}

bool ParseLineKind(std::string_view head, LineSetting& line, const char*& why) {
  if (head == "stdio") {
    line.kind = LineKind::kStdio;
    return true;
  }
  if (head == "none") {
    line.kind = LineKind::kNone;
    return true;
  }
  if (StartsWith(head, kFdPrefix)) {
    uint32_t fd = 0;
    if (!ParseNumber(head.substr(kFdPrefix.size()), kMaxFd, fd)) {
      why = "fd: needs a file descriptor number";
      return false;
    }
    line.kind = LineKind::kFd;
    line.fd = static_cast<int>(fd);
    return true;
  }
  if (StartsWith(head, kListenPrefix)) {
    line.kind = LineKind::kListen;
    return ParseHostPort(head.substr(kListenPrefix.size()), false, line, why);
  }
  if (StartsWith(head, kConnectPrefix)) {
    line.kind = LineKind::kConnect;
    return ParseHostPort(head.substr(kConnectPrefix.size()), true, line, why);
  }
  if (StartsWith(head, kTtyPrefix)) {
    std::string_view path = head.substr(kTtyPrefix.size());
    if (!StartsWith(path, "/")) {
      why = "tty: needs the device's absolute path, as tty:/dev/ttyS0";
      return false;
    }
    line.kind = LineKind::kTty;
    if (!CopyText(path, line.path, sizeof line.path)) {
      why = "the device path is too long";
      return false;
    }
    return true;
  }
  why = "expected stdio, fd:N, listen:[HOST:]PORT, connect:HOST:PORT, tty:/path or none";
  return false;
}

void AppendText(SettingError& error, size_t& length, std::string_view text) {
  for (char c : text) {
    if (length + 1 >= sizeof error.text) break;
    error.text[length++] = c;
  }
  error.text[length] = '\0';
}

bool Unset(const char* value) { return value == nullptr || value[0] == '\0'; }

}  // namespace

bool ParseLogSetting(std::string_view text, LogSetting& log, const char*& why) {
  log = LogSetting();
  if (text == "off") return true;
  if (text == "stderr") {
    log.target = LogTarget::kStandardError;
    return true;
  }
  if (text.empty()) {
    why = "expected off, stderr or the log file's path";
    return false;
  }
  if (!CopyText(text, log.path, sizeof log.path)) {
    why = "the path is too long";
    return false;
  }
  log.target = LogTarget::kFile;
  return true;
}

bool ParseLineSetting(std::string_view text, LineSetting& line, const char*& why) {
  line = LineSetting();
  size_t comma = text.find(',');
  std::string_view head = text.substr(0, comma);
  if (!ParseLineKind(head, line, why)) return false;

  bool telnet = false;
  bool raw = false;
  bool charsetGiven = false;
  while (comma != std::string_view::npos) {
    std::string_view rest = text.substr(comma + 1);
    size_t next = rest.find(',');
    std::string_view option = rest.substr(0, next);
    comma = next == std::string_view::npos ? next : comma + 1 + next;
    if (option == "telnet") {
      telnet = true;
    } else if (option == "raw") {
      raw = true;
    } else if (option == "websocket") {
      line.websocket = true;
    } else if (option == "rlogin") {
      line.rlogin = true;
    } else if (option == "utf8" || option == "charset=utf8") {
      line.utf8 = true;
      line.charsetAuto = false;
    } else if (option == "charset=cp437") {
      charsetGiven = true;
      line.utf8 = false;
      line.charsetAuto = false;
    } else if (option == "charset=auto") {
      charsetGiven = true;
      line.utf8 = false;
      line.charsetAuto = true;
    } else if (option.substr(0, sizeof "charset=" - 1) == "charset=") {
      why = "unknown character set (expected charset=auto, charset=cp437 or charset=utf8)";
      return false;
    } else if (option == "pace") {
      line.pace = true;
    } else if (option == "nodtr") {
      line.nodtr = true;
    } else {
      why = option.empty() ? "an option after a comma is empty"
                           : "unknown option (expected telnet, raw, rlogin, utf8, charset=, websocket, pace or nodtr)";
      return false;
    }
  }
  if (telnet && raw) {
    why = "telnet and raw exclude each other";
    return false;
  }
  if (line.websocket && (telnet || raw)) {
    why = "websocket excludes telnet and raw";
    return false;
  }
  if (line.rlogin && (telnet || line.websocket)) {
    why = "rlogin excludes telnet and websocket";
    return false;
  }
  // A WebSocket text message is UTF-8 by the protocol.
  if (line.websocket && charsetGiven) {
    why = "websocket carries UTF-8 text: no other character set";
    return false;
  }
  if (line.websocket) line.utf8 = true;
  if (line.kind == LineKind::kNone &&
      (telnet || raw || line.rlogin || line.utf8 || line.charsetAuto || line.websocket || line.pace ||
       line.nodtr)) {
    why = "none takes no options";
    return false;
  }
  bool telnetByDefault = line.kind == LineKind::kListen || line.kind == LineKind::kConnect;
  line.telnet = telnet || (telnetByDefault && !raw && !line.websocket && !line.rlogin);
  return true;
}

void DescribeSettingError(const char* variable, std::string_view value, const char* why,
                          SettingError& error) {
  size_t length = 0;
  AppendText(error, length, "Vorlex: bad setting ");
  AppendText(error, length, variable);
  AppendText(error, length, "=\"");
  // The message stays one line whatever bytes the value holds.
  for (size_t i = 0; i < value.size() && i < kShownValueMax; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    char shown = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    AppendText(error, length, std::string_view(&shown, 1));
  }
  if (value.size() > kShownValueMax) AppendText(error, length, "...");
  AppendText(error, length, "\": ");
  AppendText(error, length, why);
}

bool ReadSettings(EnvironmentLookup lookup, bool stdoutIsTerminal, MachineSettings& out,
                  SettingError& error) {
  // Written only where they differ: the machine's settings start as the defaults, and
  // writing all of them would make pages of every node resident that no setting touches.
  static const MachineSettings kDefaults;
  if (std::memcmp(&out, &kDefaults, sizeof out) != 0) out = kDefaults;
  const char* why = nullptr;

  const char* log = lookup("VORLEX_LOG");
  if (!Unset(log) && !ParseLogSetting(log, out.log, why)) {
    DescribeSettingError("VORLEX_LOG", log, why, error);
    return false;
  }
  const char* node = lookup("VORLEX_NODE");
  if (!Unset(node) && !ParseNumber(node, kNodeMax, out.node)) {
    DescribeSettingError("VORLEX_NODE", node, "expected a node number from 0 to 65535", error);
    return false;
  }

  const char* screen = lookup("VORLEX_SCREEN");
  if (Unset(screen)) {
    out.screen = stdoutIsTerminal ? ScreenKind::kTty : ScreenKind::kNone;
  } else if (std::strcmp(screen, "tty") == 0) {
    if (!stdoutIsTerminal) {
      DescribeSettingError("VORLEX_SCREEN", screen, "standard output is not a terminal", error);
      return false;
    }
    out.screen = ScreenKind::kTty;
  } else if (std::strcmp(screen, "none") == 0) {
    out.screen = ScreenKind::kNone;
  } else if (screen[0] == '/') {
    out.screen = ScreenKind::kDevice;
    if (!CopyText(screen, out.screenPath, sizeof out.screenPath)) {
      DescribeSettingError("VORLEX_SCREEN", screen, "the path is too long", error);
      return false;
    }
  } else {
    DescribeSettingError("VORLEX_SCREEN", screen,
                         "expected tty, none or a terminal device's absolute path", error);
    return false;
  }

  const char* dump = lookup("VORLEX_SCREEN_DUMP");
  if (!Unset(dump) && !CopyText(dump, out.dumpPath, sizeof out.dumpPath)) {
    DescribeSettingError("VORLEX_SCREEN_DUMP", dump, "the path is too long", error);
    return false;
  }

  for (int port = 0; port < kComPorts; ++port) {
    char variable[] = "VORLEX_COM1";
    variable[sizeof variable - 2] = static_cast<char>('1' + port);
    const char* value = lookup(variable);
    if (Unset(value)) continue;
    if (!ParseLineSetting(value, out.com[port], why)) {
      DescribeSettingError(variable, value, why, error);
      return false;
    }
  }

  const char* uart = lookup("VORLEX_UART");
  if (!Unset(uart)) {
    constexpr struct {
      const char* name;
      UartKind kind;
    } kUarts[] = {{"8250", UartKind::k8250},    {"16450", UartKind::k16450},
                  {"16550", UartKind::k16550},  {"16550A", UartKind::k16550A},
                  {"16550a", UartKind::k16550A}};
    bool known = false;
    for (const auto& entry : kUarts) {
      if (std::strcmp(uart, entry.name) == 0) {
        out.uart = entry.kind;
        known = true;
      }
    }
    if (!known) {
      DescribeSettingError("VORLEX_UART", uart, "expected 8250, 16450, 16550 or 16550A", error);
      return false;
    }
  }

  // A drive letter stands for a folder; one that is not there would fail every file of the
  // door on that drive, each time with no word why.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* folder = DriveFolder(letter, lookup);
    if (folder == nullptr) continue;
    struct stat info;
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
      DescribeSettingError(DriveVariable(letter).name, folder, "not a folder", error);
      return false;
    }
  }
  return true;
}

DriveVariable::DriveVariable(char letter) {
  std::memcpy(name, "VORLEX_DRIVE_", sizeof name - 2);
  name[sizeof name - 2] = UpperAscii(letter);
  name[sizeof name - 1] = '\0';
}

const char* DriveFolder(char letter, EnvironmentLookup lookup) {
  const DriveVariable variable(letter);
  const char* folder = lookup != nullptr ? lookup(variable.name) : std::getenv(variable.name);
  return Unset(folder) ? nullptr : folder;
}

void StopBeforeVisit(const char* line) {
  LogSysopLine(line);
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kExitBadSetting);
}

void RefuseSetting(const char* variable, const char* value, const char* why) {
  SettingError error;
  DescribeSettingError(variable, value, why, error);
  StopBeforeVisit(error.text);
}

const MachineSettings& CurrentSettings() { return settings; }

MachineSettings& MutableSettings() { return settings; }

}  // namespace pc
