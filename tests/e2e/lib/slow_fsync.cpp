// A slow disk for the load tests, preloaded into the door (LD_PRELOAD): every fsync and
// fdatasync waits VORLEX_TEST_FSYNC_MS milliseconds before the real call, as a busy or
// networked disk makes a program wait for its writes to reach the platter. Unset or 0: no wait.

#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

namespace {

using SyncCall = int (*)(int);

long DelayMs() {
  const char* text = getenv("VORLEX_TEST_FSYNC_MS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long ms = strtol(text, &end, 10);
  return end != text && *end == '\0' && ms > 0 ? ms : 0;
}

void Wait() {
  const long ms = DelayMs();
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

SyncCall Next(const char* name) { return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fsync(int fd) {
  static const SyncCall real = Next("fsync");
  Wait();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncCall real = Next("fdatasync");
  Wait();
  return real(fd);
}
