#include "platform/dos/dos.h"
#include "platform/host/linux_machine.h"
#include "session/session.h"

int main(int argc, char** argv) {
  pc::SetProgramArgs(argc, argv);
  pc::StartLinuxMachine();
  RunSession();
}
