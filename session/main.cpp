#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/linux_machine.h"
#include "session/session.h"
#include "vorlex_version.h"

namespace {

constexpr const char* kHelp =
    "usage: sfvorlex [/L] [/Dn] [/P PATH]\n"
    "The Vorlex quiz door. It runs in the node folder, which holds the caller's drop file\n"
    "SFDOORS.DAT and the questions SFVORLEX.DAT (and SFVORLEX.LMT, the time limits).\n"
    "  /L or LOCAL  a local game at this console, without a drop file\n"
    "  /Dn          n seconds for each answer (10 when not given)\n"
    "  /P PATH      the top-ten bulletins PATH.BBS and PATH.CLR (else SFVORLEX.TOP and .CLR)\n"
    "  --help       this text;  --version  the version\n"
    "The virtual PC is set through VORLEX_ variables (the line behind COM1 is VORLEX_COM1);\n"
    "a BBS starts the door through vorlex-door.\n";

// The door keeps the parameters of its DOS days; these two, whole parameters only, are its
// additions for Linux, answered before the machine starts.
bool AnswerAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("sfvorlex %s\n", kVorlexVersion);
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerAsked(argc, argv)) return 0;
  pc::SetProgramArgs(argc, argv);
  pc::StartLinuxMachine();
  RunSession();
}
