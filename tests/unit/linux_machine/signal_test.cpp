// Signals end the door through the halt chain, but only where the door looks for input:
// the work in between (a bulletin being written) is never cut short.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/bios/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/halt.h"
#include "platform/host/linux_machine.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace {

struct SignalCase {
  int signal;
  int exitCode;
};

// In a child: a headless door machine gets the signal, goes on serving while it writes a
// file, and ends at its next look for a key. The parent reads how far the child came.
void ChildReceives(int signal, int report, const std::string& file) {
  setenv("VORLEX_SCREEN", "none", 1);
  unsetenv("VORLEX_SCREEN_DUMP");
  pc::StartLinuxMachine();
  pc::SetExitHook([] {});
  raise(signal);

  uint16_t handle = 0;
  if (pc::DosCreate(file.c_str(), 0, handle) != pc::kDosOk) _exit(90);
  for (int i = 0; i < 100; ++i) {
    uint16_t done = 0;
    pc::Serve();
    if (pc::DosWrite(handle, "line\r\n", 6, done) != pc::kDosOk) _exit(91);
  }
  if (pc::DosClose(handle) != pc::kDosOk) _exit(92);
  if (write(report, "w", 1) != 1) _exit(93);

  pc::KeyPressed();
  _exit(94);  // the signal should have ended the door inside KeyPressed
}

TEST(LinuxMachineSignals, EndTheDoorAtItsNextLookForInputNotInTheMiddleOfAWrite) {
  const SignalCase cases[] = {{SIGHUP, 0}, {SIGTERM, 1}, {SIGINT, 1}, {SIGQUIT, 1}};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.signal);
    char folder[] = "/tmp/vorlex-signal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/BULLETIN.TOP";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      ChildReceives(c.signal, pipeFds[1], file);
    }
    close(pipeFds[1]);
    char reported = 0;
    const ssize_t got = read(pipeFds[0], &reported, 1);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_EQ(got, 1) << "the child ended before its file was written";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    FILE* written = std::fopen(file.c_str(), "rb");
    ASSERT_NE(written, nullptr);
    std::fseek(written, 0, SEEK_END);
    EXPECT_EQ(std::ftell(written), 600);
    std::fclose(written);
    std::remove(file.c_str());
    rmdir(folder);
  }
}

// Work that must finish once begun holds off the hang-up (SIGHUP): the door's pauses go on,
// HungUp tells that it came, and letting go ends the door as a lost carrier ends it. SIGTERM
// ends it at once, held or not.
TEST(LinuxMachineSignals, AHangUpHeldOffEndsTheDoorWhenLetGo) {
  struct Case {
    const char* what;
    int first;   // raised while held
    int second;  // raised after the report, still held; 0 for none
    bool release;
    int exitCode;
    bool reports;
  };
  const Case cases[] = {
      {"a hang-up, then let go", SIGHUP, 0, true, 0, true},
      {"a hang-up, then SIGTERM", SIGHUP, SIGTERM, false, 1, true},
      {"SIGTERM", SIGTERM, 0, false, 1, false},
      {"nothing, then let go", 0, 0, true, 95, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      setenv("VORLEX_SCREEN", "none", 1);
      unsetenv("VORLEX_SCREEN_DUMP");
      pc::StartLinuxMachine();
      pc::SetExitHook([] {});
      pc::HoldHangUp();
      if (c.first != 0) raise(c.first);
      pc::Delay(30);
      pc::KeyPressed();
      const char report = pc::HungUp() ? 'h' : 'n';
      if (write(pipeFds[1], &report, 1) != 1) _exit(93);
      if (c.second != 0) {
        raise(c.second);
        pc::Delay(30);
        _exit(94);  // SIGTERM should have ended the door in the pause
      }
      if (c.release) pc::ReleaseHangUp();
      _exit(95);
    }
    close(pipeFds[1]);
    char reported = 0;
    const ssize_t got = read(pipeFds[0], &reported, 1);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_EQ(got == 1, c.reports) << "the held pause did not go on";
    if (got == 1) {
      EXPECT_EQ(reported, c.first == SIGHUP ? 'h' : 'n');
    }
  }
}

// Writing to a connection the far end closed fails with EPIPE; it never kills the door
// past its exit hooks.
TEST(LinuxMachineSignals, AClosedConnectionIsAFailedWriteNotADeath) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VORLEX_SCREEN", "none", 1);
    pc::StartLinuxMachine();
    int ends[2];
    if (pipe(ends) != 0) _exit(90);
    close(ends[0]);
    const ssize_t written = write(ends[1], "x", 1);
    _exit(written < 0 && errno == EPIPE ? 0 : 91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
