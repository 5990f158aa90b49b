// Another node inside its update, for the end-to-end tests: takes the exclusive lock on a
// bulletin as the door takes it (platform/dos/locks.h), says "held" on standard output, and
// holds it until standard input ends or brings a line; then lets go and says "released".
//
//     e2e_lock_holder NAME
//
// Exit code 0, or 1 when the lock cannot be had (another holder past the platform's wait, a
// missing file).

#include <unistd.h>

#include <cstdio>

#include "platform/dos/locks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_lock_holder NAME\n");
    return 2;
  }
  uint16_t lock = 0;
  if (const uint16_t error = pc::DosLockFile(argv[1], pc::LockKind::kExclusive, lock)) {
    std::fprintf(stderr, "e2e_lock_holder: %s: DOS error %u\n", argv[1], error);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
  }
  pc::DosUnlockFile(lock);
  std::printf("released\n");
  return 0;
}
