#include "tools/vorlex_serve/serve_options.h"

#include <optional>

#include "tools/vorlex_door/launch.h"

namespace serve {

const char* const kServeUsage =
    "usage: vorlex-serve [--home DIR] [--telnet [HOST:]PORT] [--rlogin [HOST:]PORT]\n"
    "                    [--web [HOST:]PORT] [OPTIONS] [-- DOOR PARAMETERS...]\n";
const char* const kServeHelp =
    "Serves the Vorlex door: a node for each caller in HOME/nodes/N, telnet callers asked\n"
    "for a name, rlogin callers from the BBSes listed in HOME/BBSES, browsers on a web page.\n"
    "  --home DIR          the door's home: questions, bulletins, nodes/, vorlex.log (.)\n"
    "  --telnet [HOST:]PORT  take telnet callers there (127.0.0.1:2323 and [::1]:2323\n"
    "                      unless a listener is given or systemd hands sockets over);\n"
    "                      no HOST: the loopback addresses, \"*\": every address\n"
    "  --rlogin [HOST:]PORT  take rlogin callers there (none unless given)\n"
    "  --web [HOST:]PORT   serve the browser page at / and its WebSocket at /ws there\n"
    "                      (none unless given)\n"
    "  --web-origin ORIGIN a page that may open the WebSocket (https://bbs.example.org);\n"
    "                      again for more (the page's own: the Host the browser asked)\n"
    "  --nodes N           callers at once (64)\n"
    "  --per-address N     connections at once from one address (4)\n"
    "  --per-bbs N         rlogin callers at once from one BBS (16)\n"
    "  --login-time S      seconds to give a name or finish the rlogin handshake (60)\n"
    "  --login-bytes N     the most bytes a caller sends before the door starts (4096)\n"
    "  --charset auto|utf8|cp437  the callers' character set (auto: asked)\n"
    "  --minutes N         minutes per telnet caller, and per rlogin caller whose BBS\n"
    "                      line gives none (30)\n"
    "  --help              this text;  --version  the version\n"
    "Parameters after -- go to each door (/D15). SIGTERM stops taking callers and waits for\n"
    "the visits; a second SIGTERM hangs them up. SIGHUP reads BBSES again.\n";

namespace {

using launcher::OptionValue;

bool Count(const std::string& name, const std::string& text, long low, long high, long& out, std::string& error) {
  long value = -1;
  if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos)
    value = std::stol(text);
  if (value < low || value > high) {
    error = name + " \"" + text + "\": not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  out = value;
  return true;
}

}  // namespace

bool ParseServeCommandLine(const std::vector<std::string>& args, ServeOptions& options, std::string& error) {
  error.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      options.ask = ServeOptions::Ask::kHelp;
      return true;
    }
    if (arg == "--version") {
      options.ask = ServeOptions::Ask::kVersion;
      return true;
    }
    if (arg == "--") {
      options.doorArgs.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      return true;
    }
    if (OptionValue(args, i, "--home", value, error)) {
      if (!error.empty()) return false;
      options.home = *value;
    } else if (OptionValue(args, i, "--web-origin", value, error)) {
      if (!error.empty()) return false;
      if (value->find_first_of(" \t,") != std::string::npos ||
          (value->rfind("http://", 0) != 0 && value->rfind("https://", 0) != 0)) {
        error = "--web-origin \"" + *value + "\": an origin such as https://bbs.example.org";
        return false;
      }
      options.webOrigins.push_back(*value);
    } else if (OptionValue(args, i, "--telnet", value, error) || OptionValue(args, i, "--rlogin", value, error) ||
               OptionValue(args, i, "--web", value, error)) {
      if (!error.empty()) return false;
      const Protocol protocol = arg.rfind("--telnet", 0) == 0   ? Protocol::kTelnet
                                : arg.rfind("--rlogin", 0) == 0 ? Protocol::kRlogin
                                                                : Protocol::kWeb;
      ListenSpec spec;
      if (!ParseListenSpec(*value, protocol, spec, error)) return false;
      options.listens.push_back(spec);
    } else if (OptionValue(args, i, "--charset", value, error)) {
      if (!error.empty()) return false;
      if (*value == "auto") {
        options.charset = Charset::kAuto;
      } else if (*value == "utf8") {
        options.charset = Charset::kUtf8;
      } else if (*value == "cp437") {
        options.charset = Charset::kCp437;
      } else {
        error = "--charset \"" + *value + "\": auto, utf8 or cp437";
        return false;
      }
    } else if (OptionValue(args, i, "--nodes", value, error)) {
      if (!error.empty() || !Count("--nodes", *value, 1, 1000, number, error)) return false;
      options.nodes = static_cast<int>(number);
    } else if (OptionValue(args, i, "--per-address", value, error)) {
      if (!error.empty() || !Count("--per-address", *value, 1, 1000, number, error)) return false;
      options.perAddress = static_cast<int>(number);
    } else if (OptionValue(args, i, "--per-bbs", value, error)) {
      if (!error.empty() || !Count("--per-bbs", *value, 1, 1000, number, error)) return false;
      options.perBbs = static_cast<int>(number);
    } else if (OptionValue(args, i, "--login-time", value, error)) {
      if (!error.empty() || !Count("--login-time", *value, 1, 3600, number, error)) return false;
      options.loginSeconds = static_cast<int>(number);
    } else if (OptionValue(args, i, "--login-bytes", value, error)) {
      if (!error.empty() || !Count("--login-bytes", *value, 64, 1 << 20, number, error)) return false;
      options.loginBytes = static_cast<size_t>(number);
    } else if (OptionValue(args, i, "--minutes", value, error)) {
      if (!error.empty() || !Count("--minutes", *value, 1, 1440, number, error)) return false;
      options.minutes = static_cast<int>(number);
    } else {
      error = arg.size() > 1 && arg[0] == '-' ? "unknown option " + arg : "\"" + arg + "\": door parameters go after --";
      return false;
    }
  }
  return true;
}

}  // namespace serve
