#pragma once
// vorlex-serve's command line.

#include <string>
#include <vector>

#include "tools/vorlex_serve/listeners.h"
#include "tools/vorlex_serve/name_entry.h"

namespace serve {

struct ServeOptions {
  enum class Ask { kServe, kHelp, kVersion };
  Ask ask = Ask::kServe;
  std::string home = ".";
  std::vector<ListenSpec> listens;
  int nodes = 64;        // callers at once, entering a name or playing
  int perAddress = 4;    // connections at once from one address (a BBS's accepted callers aside)
  int perBbs = 16;       // rlogin callers at once from one BBS
  int loginSeconds = 60; // to finish the name or the handshake
  size_t loginBytes = 4096;
  Charset charset = Charset::kAuto;
  int minutes = 30;      // a telnet caller's, and a BBS's that BBSES gives none
  std::vector<std::string> webOrigins;  // the Origins a browser may call from; none: the page's own
  std::vector<std::string> doorArgs;
};

// vorlex-serve [--home DIR] [--telnet [HOST:]PORT]... [--rlogin [HOST:]PORT]... [--web [HOST:]PORT]... [OPTIONS]
// [-- DOOR PARAMETERS...]; a value also after "=". False with a message.
bool ParseServeCommandLine(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

extern const char* const kServeUsage;
extern const char* const kServeHelp;

}  // namespace serve
