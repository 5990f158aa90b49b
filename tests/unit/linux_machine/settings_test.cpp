#include "platform/host/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using pc::LineKind;
using pc::LineSetting;
using pc::MachineSettings;
using pc::ScreenKind;
using pc::SettingError;
using pc::UartKind;

const std::map<std::string, std::string>* environment = nullptr;

const char* Lookup(const char* name) {
  auto it = environment->find(name);
  return it == environment->end() ? nullptr : it->second.c_str();
}

bool Read(const std::map<std::string, std::string>& variables, bool stdoutIsTerminal,
          MachineSettings& settings, SettingError& error) {
  environment = &variables;
  bool ok = pc::ReadSettings(Lookup, stdoutIsTerminal, settings, error);
  environment = nullptr;
  return ok;
}

struct LineCase {
  const char* text;
  LineKind kind;
  int fd;
  const char* host;
  int port;
  const char* path;
  bool telnet;
  bool utf8;
  bool pace;
  bool nodtr;
};

constexpr LineKind kStdio = LineKind::kStdio;
constexpr LineKind kFd = LineKind::kFd;
constexpr LineKind kListen = LineKind::kListen;
constexpr LineKind kConnect = LineKind::kConnect;
constexpr LineKind kTty = LineKind::kTty;
constexpr LineKind kNone = LineKind::kNone;

const LineCase kLineCases[] = {
    // text                          kind      fd  host               port  path           telnet utf8   pace  nodtr
    {"stdio",                        kStdio,   -1, "",                0,    "",            false, false, false, false},
    {"stdio,telnet",                 kStdio,   -1, "",                0,    "",            true,  false, false, false},
    {"stdio,utf8,pace",              kStdio,   -1, "",                0,    "",            false, true,  true,  false},
    {"stdio,raw,raw",                kStdio,   -1, "",                0,    "",            false, false, false, false},
    {"fd:0",                         kFd,      0,  "",                0,    "",            false, false, false, false},
    {"fd:3,telnet,utf8",             kFd,      3,  "",                0,    "",            true,  true,  false, false},
    {"listen:2323",                  kListen,  -1, "127.0.0.1",       2323, "",            true,  false, false, false},
    {"listen:0.0.0.0:23",            kListen,  -1, "0.0.0.0",         23,   "",            true,  false, false, false},
    {"listen:[::1]:65535",           kListen,  -1, "::1",             65535,"",            true,  false, false, false},
    {"listen:2323,raw",              kListen,  -1, "127.0.0.1",       2323, "",            false, false, false, false},
    {"listen:1,telnet,pace",         kListen,  -1, "127.0.0.1",       1,    "",            true,  false, true,  false},
    {"connect:bbs.example.org:23",   kConnect, -1, "bbs.example.org", 23,   "",            true,  false, false, false},
    {"connect:10.0.0.2:2323,raw,utf8", kConnect, -1, "10.0.0.2",       2323, "",            false, true,  false, false},
    {"tty:/dev/ttyS0",               kTty,     -1, "",                0,    "/dev/ttyS0",  false, false, false, false},
    {"tty:/dev/ttyUSB1,pace",        kTty,     -1, "",                0,    "/dev/ttyUSB1", false, false, true,  false},
    {"stdio,nodtr",                  kStdio,   -1, "",                0,    "",            false, false, false, true},
    {"listen:2323,nodtr,utf8",       kListen,  -1, "127.0.0.1",       2323, "",            true,  true,  false, true},
    {"tty:/dev/ttyS1,nodtr",         kTty,     -1, "",                0,    "/dev/ttyS1",  false, false, false, true},
    {"none",                         kNone,    -1, "",                0,    "",            false, false, false, false},
};

// Malformed: the kind, numbers, hosts, paths, options.
const char* const kBadLines[] = {
    "",
    "STDIO",
    "serial",
    "stdio:",
    "fd:",
    "fd:-1",
    "fd:3x",
    "fd:99999999999",
    "listen:",
    "listen:0",
    "listen:65536",
    "listen:23a",
    "listen::23",
    "listen:host:",
    "listen:a:b:23",
    "listen:[::1]",
    "listen:[::1:23",
    "listen:[]:23",
    "listen:[host]:23",
    "listen:my host:23",
    "connect:2323",
    "connect:bbs.example.org",
    "tty:",
    "tty:ttyS0",
    "none,raw",
    "none,utf8",
    "none,nodtr",
    "stdio,NODTR",
    "stdio,nodtr=1",
    "stdio,telnet,raw",
    "stdio,",
    "stdio,,utf8",
    "stdio,fast",
    "stdio,UTF8",
};

TEST(LineSetting, ParsesEveryKindAndOption) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.text);
    LineSetting line;
    const char* why = nullptr;
    ASSERT_TRUE(pc::ParseLineSetting(c.text, line, why)) << why;
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.fd, c.fd);
    EXPECT_STREQ(line.host, c.host);
    EXPECT_EQ(line.port, c.port);
    EXPECT_STREQ(line.path, c.path);
    EXPECT_EQ(line.telnet, c.telnet);
    EXPECT_EQ(line.utf8, c.utf8);
    EXPECT_EQ(line.pace, c.pace);
    EXPECT_EQ(line.nodtr, c.nodtr);
  }
}

TEST(LineSetting, RefusesMalformedLinesWithAReason) {
  for (const char* text : kBadLines) {
    SCOPED_TRACE(text);
    LineSetting line;
    const char* why = nullptr;
    EXPECT_FALSE(pc::ParseLineSetting(text, line, why));
    ASSERT_NE(why, nullptr);
    EXPECT_GT(std::strlen(why), 0u);
  }
}

TEST(LineSetting, AnUnknownOptionIsAnsweredWithTheOptionsThereAre) {
  LineSetting line;
  const char* why = nullptr;
  ASSERT_FALSE(pc::ParseLineSetting("stdio,fast", line, why));
  EXPECT_STREQ(why, "unknown option (expected telnet, raw, rlogin, utf8, charset=, websocket, pace or nodtr)");
}

TEST(LineSetting, TheCharacterSetIsGivenAskedForOrLeftAsCp437) {
  struct CharsetCase {
    const char* text;
    bool utf8;
    bool charsetAuto;
  };
  const CharsetCase cases[] = {
      {"stdio", false, false},
      {"stdio,charset=cp437", false, false},
      {"stdio,charset=utf8", true, false},
      {"stdio,utf8", true, false},
      {"fd:3,telnet,charset=auto", false, true},
      {"listen:2323,charset=auto,utf8", true, false},  // the last word holds
      {"listen:2323,utf8,charset=auto", false, true},
      {"stdio,utf8,charset=cp437", false, false},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.text);
    LineSetting line;
    const char* why = nullptr;
    ASSERT_TRUE(pc::ParseLineSetting(c.text, line, why)) << why;
    EXPECT_EQ(line.utf8, c.utf8);
    EXPECT_EQ(line.charsetAuto, c.charsetAuto);
  }
  LineSetting web;
  const char* why = nullptr;
  ASSERT_TRUE(pc::ParseLineSetting("fd:5,websocket", web, why)) << why;
  EXPECT_TRUE(web.websocket);
  EXPECT_TRUE(web.utf8) << "a WebSocket text message is UTF-8";
  EXPECT_FALSE(web.telnet);
  ASSERT_TRUE(pc::ParseLineSetting("listen:2323,websocket", web, why)) << why;
  EXPECT_FALSE(web.telnet) << "frames, not telnet, on a listening line too";
  for (const char* bad : {"stdio,charset=", "stdio,charset=latin1", "stdio,charset=AUTO", "none,charset=auto",
                          "fd:5,websocket,telnet", "fd:5,raw,websocket", "fd:5,websocket,charset=cp437",
                          "fd:5,charset=auto,websocket", "none,websocket"}) {
    SCOPED_TRACE(bad);
    LineSetting line;
    const char* why = nullptr;
    EXPECT_FALSE(pc::ParseLineSetting(bad, line, why));
  }
}

TEST(LineSetting, RloginIsRawBytesWithTheWindowRecordsTakenOut) {
  LineSetting line;
  const char* why = nullptr;
  ASSERT_TRUE(pc::ParseLineSetting("fd:3,rlogin,charset=auto", line, why)) << why;
  EXPECT_TRUE(line.rlogin);
  EXPECT_TRUE(line.charsetAuto);
  EXPECT_FALSE(line.telnet);
  ASSERT_TRUE(pc::ParseLineSetting("listen:2323,rlogin", line, why)) << why;
  EXPECT_FALSE(line.telnet) << "no telnet on a listening rlogin line";
  for (const char* bad : {"fd:3,rlogin,telnet", "fd:3,websocket,rlogin", "none,rlogin", "fd:3,RLOGIN"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pc::ParseLineSetting(bad, line, why));
  }
}

TEST(LineSetting, APreviousParseLeavesNothingBehind) {
  LineSetting line;
  const char* why = nullptr;
  ASSERT_TRUE(pc::ParseLineSetting("connect:example.org:23,utf8,pace,nodtr", line, why));
  ASSERT_TRUE(pc::ParseLineSetting("stdio", line, why));
  EXPECT_EQ(line.kind, LineKind::kStdio);
  EXPECT_STREQ(line.host, "");
  EXPECT_EQ(line.port, 0);
  EXPECT_FALSE(line.utf8);
  EXPECT_FALSE(line.pace);
  EXPECT_FALSE(line.telnet);
  EXPECT_FALSE(line.nodtr);
}

struct ScreenCase {
  const char* value;  // nullptr: unset
  bool stdoutIsTerminal;
  bool ok;
  ScreenKind screen;
  const char* path;
};

const ScreenCase kScreenCases[] = {
    {nullptr, true, true, ScreenKind::kTty, ""},
    {nullptr, false, true, ScreenKind::kNone, ""},
    {"", true, true, ScreenKind::kTty, ""},
    {"", false, true, ScreenKind::kNone, ""},
    {"tty", true, true, ScreenKind::kTty, ""},
    {"tty", false, false, ScreenKind::kNone, ""},
    {"none", true, true, ScreenKind::kNone, ""},
    {"none", false, true, ScreenKind::kNone, ""},
    {"/dev/pts/7", false, true, ScreenKind::kDevice, "/dev/pts/7"},
    {"/dev/tty2", true, true, ScreenKind::kDevice, "/dev/tty2"},
    {"bogus", true, false, ScreenKind::kNone, ""},
    {"TTY", true, false, ScreenKind::kNone, ""},
    {"dev/pts/7", true, false, ScreenKind::kNone, ""},
};

TEST(Settings, ScreenChoiceAndDefault) {
  for (const ScreenCase& c : kScreenCases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::map<std::string, std::string> variables;
    if (c.value != nullptr) variables["VORLEX_SCREEN"] = c.value;
    MachineSettings settings;
    SettingError error;
    bool ok = Read(variables, c.stdoutIsTerminal, settings, error);
    ASSERT_EQ(ok, c.ok) << error.text;
    if (!ok) {
      std::string expected = std::string("VORLEX_SCREEN=\"") + c.value + "\"";
      EXPECT_NE(std::string(error.text).find(expected), std::string::npos) << error.text;
      continue;
    }
    EXPECT_EQ(settings.screen, c.screen);
    EXPECT_STREQ(settings.screenPath, c.path);
  }
}

TEST(Settings, DefaultsWhenNothingIsSet) {
  MachineSettings settings;
  SettingError error;
  ASSERT_TRUE(Read({}, false, settings, error));
  EXPECT_EQ(settings.screen, ScreenKind::kNone);
  EXPECT_STREQ(settings.dumpPath, "");
  EXPECT_EQ(settings.uart, UartKind::k16550A);
  for (const LineSetting& line : settings.com) {
    EXPECT_EQ(line.kind, LineKind::kStdio);
    EXPECT_FALSE(line.telnet);
  }
}

TEST(Settings, DumpPathAndComPortsLandWhereTheyBelong) {
  MachineSettings settings;
  SettingError error;
  ASSERT_TRUE(Read({{"VORLEX_SCREEN_DUMP", "/tmp/node1/screen.txt"},
                    {"VORLEX_COM2", "listen:2323"},
                    {"VORLEX_COM4", "none"}},
                   false, settings, error))
      << error.text;
  EXPECT_STREQ(settings.dumpPath, "/tmp/node1/screen.txt");
  EXPECT_EQ(settings.com[0].kind, LineKind::kStdio);
  EXPECT_EQ(settings.com[1].kind, LineKind::kListen);
  EXPECT_EQ(settings.com[1].port, 2323);
  EXPECT_EQ(settings.com[2].kind, LineKind::kStdio);
  EXPECT_EQ(settings.com[3].kind, LineKind::kNone);
}

struct UartCase {
  const char* value;
  bool ok;
  UartKind kind;
};

const UartCase kUartCases[] = {
    {"8250", true, UartKind::k8250},       {"16450", true, UartKind::k16450},
    {"16550", true, UartKind::k16550},     {"16550A", true, UartKind::k16550A},
    {"16550a", true, UartKind::k16550A},   {"16550B", false, UartKind::k16550A},
    {"8251", false, UartKind::k16550A},    {"16550A ", false, UartKind::k16550A},
};

TEST(Settings, UartKinds) {
  for (const UartCase& c : kUartCases) {
    SCOPED_TRACE(c.value);
    MachineSettings settings;
    SettingError error;
    bool ok = Read({{"VORLEX_UART", c.value}}, false, settings, error);
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(settings.uart, c.kind);
    }
  }
}

struct ErrorCase {
  const char* variable;
  const char* value;
  const char* expectedStart;
};

const ErrorCase kErrorCases[] = {
    {"VORLEX_SCREEN", "bogus", "Vorlex: bad setting VORLEX_SCREEN=\"bogus\": "},
    {"VORLEX_COM1", "listen:99999", "Vorlex: bad setting VORLEX_COM1=\"listen:99999\": "},
    {"VORLEX_COM3", "stdio,fast", "Vorlex: bad setting VORLEX_COM3=\"stdio,fast\": "},
    {"VORLEX_UART", "16551", "Vorlex: bad setting VORLEX_UART=\"16551\": "},
    {"VORLEX_DRIVE_C", "/nonexistent/bbs", "Vorlex: bad setting VORLEX_DRIVE_C=\"/nonexistent/bbs\": "},
    {"VORLEX_DRIVE_Z", "/etc/passwd", "Vorlex: bad setting VORLEX_DRIVE_Z=\"/etc/passwd\": "},
    {"VORLEX_NODE", "4-2", "Vorlex: bad setting VORLEX_NODE=\"4-2\": "},
    {"VORLEX_NODE", "65536", "Vorlex: bad setting VORLEX_NODE=\"65536\": "},
    // Control characters in a value keep the message on one line.
    {"VORLEX_COM2", "tty:\n/dev/x", "Vorlex: bad setting VORLEX_COM2=\"tty:?/dev/x\": "},
};

TEST(Settings, AMalformedSettingIsNamedWithItsValueOnOneLine) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.variable);
    MachineSettings settings;
    SettingError error;
    ASSERT_FALSE(Read({{c.variable, c.value}}, true, settings, error));
    std::string text = error.text;
    EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
    EXPECT_GT(text.size(), std::strlen(c.expectedStart)) << "no reason given: " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(Settings, ADriveLetterThatNamesAFolderIsAccepted) {
  MachineSettings settings;
  SettingError error;
  EXPECT_TRUE(Read({{"VORLEX_DRIVE_C", "/tmp"}, {"VORLEX_DRIVE_D", ""}}, true, settings, error)) << error.text;
}

TEST(Settings, AVeryLongValueIsCutInTheMessage) {
  std::string value = "listen:" + std::string(2000, '9');
  MachineSettings settings;
  SettingError error;
  ASSERT_FALSE(Read({{"VORLEX_COM1", value}}, true, settings, error));
  std::string text = error.text;
  EXPECT_LT(text.size(), sizeof error.text);
  EXPECT_NE(text.find("...\": "), std::string::npos) << text;
}

TEST(Settings, AnOverlongPathIsRefusedNotCut) {
  std::string path = "/" + std::string(pc::kSettingPathMax, 'a');
  for (const char* variable : {"VORLEX_SCREEN", "VORLEX_SCREEN_DUMP", "VORLEX_COM1", "VORLEX_LOG"}) {
    SCOPED_TRACE(variable);
    std::string value = std::strcmp(variable, "VORLEX_COM1") == 0 ? "tty:" + path : path;
    MachineSettings settings;
    SettingError error;
    EXPECT_FALSE(Read({{variable, value}}, true, settings, error));
    EXPECT_EQ(std::string(error.text).rfind(std::string("Vorlex: bad setting ") + variable, 0), 0u)
        << error.text;
  }
}

TEST(Settings, TheFirstMalformedComPortIsTheOneReported) {
  MachineSettings settings;
  SettingError error;
  ASSERT_FALSE(Read({{"VORLEX_COM2", "fd:4"}, {"VORLEX_COM3", "fd:x"}, {"VORLEX_COM4", "bad"}},
                    false, settings, error));
  EXPECT_EQ(std::string(error.text).rfind("Vorlex: bad setting VORLEX_COM3=\"fd:x\"", 0), 0u)
      << error.text;
}

// The sysop's log: off, standard error, or a file; and the node its lines name.
TEST(Settings, TheLogAndTheNode) {
  struct LogCase {
    const char* log;  // null: unset
    const char* node;
    pc::LogTarget target;
    const char* path;
    uint32_t nodeNumber;
  };
  const LogCase cases[] = {
      {nullptr, nullptr, pc::LogTarget::kOff, "", 0},
      {"off", "1", pc::LogTarget::kOff, "", 1},
      {"stderr", "65535", pc::LogTarget::kStandardError, "", 65535},
      {"/srv/vorlex/vorlex.log", "0", pc::LogTarget::kFile, "/srv/vorlex/vorlex.log", 0},
      {"vorlex.log", "12", pc::LogTarget::kFile, "vorlex.log", 12},
      {"", "", pc::LogTarget::kOff, "", 0},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.log == nullptr ? "(unset)" : c.log);
    std::map<std::string, std::string> variables;
    if (c.log != nullptr) variables["VORLEX_LOG"] = c.log;
    if (c.node != nullptr) variables["VORLEX_NODE"] = c.node;
    MachineSettings settings;
    SettingError error;
    ASSERT_TRUE(Read(variables, false, settings, error)) << error.text;
    EXPECT_EQ(settings.log.target, c.target);
    EXPECT_STREQ(settings.log.path, c.path);
    EXPECT_EQ(settings.node, c.nodeNumber);
  }
}

// A malformed setting after them leaves the log and the node read, for the refusal's line.
TEST(Settings, ALaterRefusalKeepsTheLogAndTheNode) {
  MachineSettings settings;
  SettingError error;
  ASSERT_FALSE(Read({{"VORLEX_LOG", "/srv/vorlex/vorlex.log"}, {"VORLEX_NODE", "7"}, {"VORLEX_UART", "bogus"}},
                    false, settings, error));
  EXPECT_EQ(std::string(error.text).rfind("Vorlex: bad setting VORLEX_UART=\"bogus\"", 0), 0u) << error.text;
  EXPECT_EQ(settings.log.target, pc::LogTarget::kFile);
  EXPECT_STREQ(settings.log.path, "/srv/vorlex/vorlex.log");
  EXPECT_EQ(settings.node, 7u);
}

}  // namespace
