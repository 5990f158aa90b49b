#pragma once
// The settings of the virtual PC, read from the environment the way an emulator is
// configured: where the sysop's screen goes, the file that receives the final screen, the
// line behind each COM port, the kind of UART to model, and the log the sysop reads later.

#include <cstdint>
#include <string_view>

namespace pc {

constexpr int kComPorts = 4;
constexpr int kSettingPathMax = 1024;  // with the terminating NUL
constexpr int kSettingHostMax = 256;   // with the terminating NUL
constexpr int kSettingErrorMax = 320;

enum class ScreenKind {
  kTty,     // the terminal on standard output
  kDevice,  // a terminal device named by its path
  kNone,    // headless
};

enum class LineKind {
  kStdio,    // the caller is the standard input and output
  kFd,       // an inherited socket or terminal
  kListen,   // wait for one caller
  kConnect,  // call out to a host
  kTty,      // a real serial port
  kNone,     // no UART at that address
};

enum class UartKind { k8250, k16450, k16550, k16550A };

struct LineSetting {
  LineKind kind = LineKind::kStdio;
  int fd = -1;                        // kFd
  char host[kSettingHostMax] = {};    // kListen, kConnect
  uint16_t port = 0;                  // kListen, kConnect
  char path[kSettingPathMax] = {};    // kTty
  bool telnet = false;  // resolved: on for listen/connect unless raw was given
  bool utf8 = false;          // the caller's terminal speaks UTF-8 (utf8, charset=utf8)
  bool charsetAuto = false;   // charset=auto: the line asks the terminal when it opens
  bool websocket = false;     // WebSocket frames, the HTTP upgrade done before the door
  bool rlogin = false;        // raw bytes of an rlogin caller: window-size records taken out
  bool pace = false;
  bool nodtr = false;  // the modem ignores DTR: only the escape and ATH hang up
};

enum class LogTarget {
  kOff,
  kStandardError,  // where the sysop's messages already go when headless: nothing more
  kFile,
};

// VORLEX_LOG: where the lines for the sysop's log go.
struct LogSetting {
  LogTarget target = LogTarget::kOff;
  char path[kSettingPathMax] = {};  // kFile
};

// The node a visit runs for (VORLEX_NODE), as its log lines name it.
constexpr uint32_t kNodeMax = 65535;

struct MachineSettings {
  LogSetting log;
  uint32_t node = 0;
  ScreenKind screen = ScreenKind::kNone;
  char screenPath[kSettingPathMax] = {};  // kDevice
  char dumpPath[kSettingPathMax] = {};    // empty: no dump
  LineSetting com[kComPorts];
  UartKind uart = UartKind::k16550A;
};

// One line for the sysop naming the variable and its value.
struct SettingError {
  char text[kSettingErrorMax] = {};
};

// Parses VORLEX_LOG's value: off, stderr, or the log file's path.
bool ParseLogSetting(std::string_view text, LogSetting& log, const char*& why);

// getenv in production; a table in tests. A null or empty value stands for an unset variable.
using EnvironmentLookup = const char* (*)(const char* name);

// Parses one VORLEX_COMn value. On failure why names what is wrong with it.
bool ParseLineSetting(std::string_view text, LineSetting& line, const char*& why);

// VORLEX_DRIVE_<letter>, the folder a DOS drive letter stands for.
struct DriveVariable {
  explicit DriveVariable(char letter);
  char name[sizeof "VORLEX_DRIVE_C"];
};
// The folder that variable names through lookup (getenv when none is given); null when it
// is unset or empty.
const char* DriveFolder(char letter, EnvironmentLookup lookup = nullptr);

// Reads and checks every setting. stdoutIsTerminal decides the default screen. On failure,
// error holds the message for the first malformed setting and out is unspecified but for its
// log and node, which are read first and kept when they are well formed, so that the refusal
// of any later setting reaches the log.
bool ReadSettings(EnvironmentLookup lookup, bool stdoutIsTerminal, MachineSettings& out,
                  SettingError& error);

// Fills error with the one-line report of a refused setting.
void DescribeSettingError(const char* variable, std::string_view value, const char* why,
                          SettingError& error);

// Stops the program before the visit: the line on standard error and in the sysop's log, exit
// code 1.
[[noreturn]] void StopBeforeVisit(const char* line);
// The same with the one-line report of a refused setting.
[[noreturn]] void RefuseSetting(const char* variable, const char* value, const char* why);

// The settings the machine started with; the serial lines find their COM settings here.
const MachineSettings& CurrentSettings();
// Where start-up (and a test) puts them.
MachineSettings& MutableSettings();

}  // namespace pc
