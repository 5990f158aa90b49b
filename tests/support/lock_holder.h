#pragma once
// A second process that holds a lock on a name, for the tests of what crosses processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/locks.h"
#include "tests/support/scripted_machine.h"

namespace test {

// A child process that asks for a lock, reports whether it got it, then holds it until told
// to let go or until it is killed. With pauseOnWait the child stops at the first pause of a
// wait, reports it, and waits for the test's word before it goes on.
class LockHolder {
 public:
  LockHolder(const char* name, pc::LockKind kind, bool pauseOnWait = false) {
    int report[2];
    int command[2];
    if (pipe(report) != 0 || pipe(command) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(command[1]);
      ScriptedMachine child;
      bool paused = false;
      if (pauseOnWait) {
        child.onServe = [&](ScriptedMachine& m) {
          if (paused || m.NowMs() == 0) return;
          paused = true;
          char word = 'w';
          if (write(report[1], &word, 1) != 1 || read(command[0], &word, 1) != 1) _exit(2);
        };
      }
      uint16_t lock = 0;
      char answer = pc::DosLockFile(name, kind, lock) == pc::kDosOk ? 'y' : 'n';
      child.onServe = nullptr;
      if (write(report[1], &answer, 1) != 1) _exit(2);
      char order = 0;
      while (read(command[0], &order, 1) == 1) {
        if (order == 'u') {
          answer = pc::DosUnlockFile(lock) == pc::kDosOk ? 'y' : 'n';
          if (write(report[1], &answer, 1) != 1) _exit(2);
        }
      }
      _exit(0);
    }
    close(report[1]);
    close(command[0]);
    report_ = report[0];
    command_ = command[1];
    if (!pauseOnWait) ReadAnswer();
  }
  ~LockHolder() {
    if (pid_ > 0) Kill();
    if (report_ >= 0) close(report_);
    if (command_ >= 0) close(command_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() const { return held_; }

  // For a holder that pauses: true once it reports that it waits.
  bool Waiting() {
    char word = 0;
    return read(report_, &word, 1) == 1 && word == 'w';
  }
  void GoOn() {
    const char word = 'g';
    EXPECT_EQ(write(command_, &word, 1), 1);
    ReadAnswer();
  }

  bool Release() {
    const char order = 'u';
    char answer = 0;
    held_ = false;
    return write(command_, &order, 1) == 1 && read(report_, &answer, 1) == 1 && answer == 'y';
  }

  // Ends the child without letting it release anything.
  void Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid_ = -1;
    held_ = false;
  }

 private:
  void ReadAnswer() {
    char answer = 0;
    held_ = read(report_, &answer, 1) == 1 && answer == 'y';
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int command_ = -1;
  bool held_ = false;
};

}  // namespace test
