#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/event_log.h"
#include "platform/host/settings.h"
#include "tools/vorlex_serve/home.h"
#include "tools/vorlex_serve/listeners.h"
#include "tools/vorlex_serve/serve_options.h"
#include "tools/vorlex_serve/server.h"
#include "tools/vorlex_serve/web_page.h"
#include "vorlex_version.h"

namespace {

constexpr const char* kShownName = "vorlex-serve";
constexpr const char* kLogVariable = "VORLEX_LOG";
constexpr const char* kLogName = "vorlex.log";
constexpr const char* kDoorName = "sfvorlex";
constexpr uint16_t kDefaultTelnetPort = 2323;

// Descriptors 0 to 2 are open, so that no socket of a caller becomes one of them.
void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

std::string ProgramFolder() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return ".";
  const std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.find_last_of('/'));
}

struct Failure {
  std::string log;
  int operator()(const std::string& text) const {
    std::fprintf(stderr, "%s: %s\n", kShownName, text.c_str());
    if (!log.empty()) pc::AppendLogLine(log.c_str(), 0, std::string(kShownName) + ": " + text);
    return 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  Failure fail;
  serve::ServeOptions options;
  std::string error;
  if (!serve::ParseServeCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    fail(error);
    std::fputs(serve::kServeUsage, stderr);
    return 1;
  }
  if (options.ask == serve::ServeOptions::Ask::kVersion) {
    std::printf("%s %s\n", kShownName, kVorlexVersion);
    return 0;
  }
  if (options.ask == serve::ServeOptions::Ask::kHelp) {
    std::fputs(serve::kServeUsage, stdout);
    std::fputs(serve::kServeHelp, stdout);
    return 0;
  }

  char home[PATH_MAX];
  struct stat homeInfo {};
  if (realpath(options.home.c_str(), home) == nullptr || stat(home, &homeInfo) != 0 || !S_ISDIR(homeInfo.st_mode))
    return fail(options.home + ": the home is not a folder");

  serve::ServerSettings settings;
  settings.home = home;
  const char* logValue = std::getenv(kLogVariable);
  if (logValue == nullptr || logValue[0] == '\0') {
    settings.log = settings.home + "/" + kLogName;
    settings.doorLog = settings.log;
  } else {
    pc::LogSetting log;
    const char* why = nullptr;
    if (!pc::ParseLogSetting(logValue, log, why)) return fail(std::string(kLogVariable) + "=\"" + logValue + "\": " + why);
    settings.doorLog = logValue;
    if (log.target == pc::LogTarget::kFile) {
      settings.log = log.path[0] == '/' ? log.path : settings.home + "/" + log.path;
      settings.doorLog = settings.log;
    }
  }
  fail.log = settings.log;

  const std::string folder = ProgramFolder();
  settings.doorPath = folder + "/" + kDoorName;
  if (access(settings.doorPath.c_str(), X_OK) != 0)
    return fail(settings.doorPath + ": the door is not there beside vorlex-serve: " + std::strerror(errno));
  bool copied = false;
  const std::string bundled = serve::BundledQuestions(folder);
  if (!serve::ProvideQuestions(settings.home, bundled, copied, error)) return fail(error);
  if (copied) fail(settings.home + "/SFVORLEX.DAT: the bundled questions, copied from " + bundled);

  std::vector<serve::Listener> listeners;
  if (!serve::TakeHandedSockets(listeners, error)) return fail(error);
  if (options.listens.empty() && listeners.empty()) {
    serve::ListenSpec telnet;
    telnet.port = kDefaultTelnetPort;
    options.listens.push_back(telnet);
  }
  for (const serve::ListenSpec& spec : options.listens) {
    if (!serve::OpenListeners(spec, listeners, error)) return fail(error);
  }

  settings.doorArgs = options.doorArgs;
  settings.nodes = options.nodes;
  settings.perAddress = options.perAddress;
  settings.perBbs = options.perBbs;
  settings.loginSeconds = options.loginSeconds;
  settings.loginBytes = options.loginBytes;
  settings.charset = options.charset;
  settings.minutes = options.minutes;
  settings.webFolder = serve::WebFolder(folder);
  settings.webOrigins = options.webOrigins;
  serve::Server server(settings);
  if (!server.Start(std::move(listeners), error)) return fail(error);
  return server.Run();
}
