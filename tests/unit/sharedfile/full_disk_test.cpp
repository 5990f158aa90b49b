// A full disk, stood in for by a file-size limit in a child process (with SIGXFSZ ignored a
// write past the limit fails with EFBIG, which DOS reports as a short count): the short count
// leaves the disk-full code in lastShareError, where the text-file driver's caller finds it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/dos/dosfile.h"
#include "sharedfile/sharedfile.h"
#include "tests/support/scripted_machine.h"
#include "tests/unit/platform_files/temp_folder.h"

namespace {

constexpr rlim_t kLimit = 100;

// Runs the body in a child process whose files cannot grow past kLimit bytes; the child's
// exit code is what the body returns.
template <typename Body>
int WithFileSizeLimit(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FullDisk, AShortWriteLeavesDiskFullAsTheLastShareError) {
  test::ScriptedMachine machine;
  test::TempFolder folder;
  struct Case {
    uint16_t count;
    int lastError;
  };
  const Case cases[] = {{kLimit, 0}, {kLimit + 1, pc::kDosDiskFull}, {1000, pc::kDosDiskFull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const int code = WithFileSizeLimit([&c] {
      lastShareError = 0;
      const int16_t handle = ShareCreate("FULL.DAT");
      if (handle < 0) return 101;
      const std::string bytes(c.count, 'x');
      ShareWrite(handle, bytes.data(), c.count);
      return static_cast<int>(lastShareError);
    });
    EXPECT_EQ(code, c.lastError);
  }
}

TEST(FullDisk, TheTextDriverLeavesItForTheCallerAndWritesWhatFits) {
  test::ScriptedMachine machine;
  test::TempFolder folder;
  const int code = WithFileSizeLimit([] {
    lastShareError = 0;
    pc::TextRec file;
    AssignShared(file, "FULL.TXT");
    pc::Rewrite(file);
    if (pc::IOResult() != 0) return 101;
    for (int i = 0; i < 20; ++i) pc::WriteLine(file, "twenty bytes a line");
    pc::Close(file);
    if (pc::IOResult() != 0) return 102;  // the text layer itself is told nothing
    return static_cast<int>(lastShareError);
  });
  EXPECT_EQ(code, pc::kDosDiskFull);
  EXPECT_EQ(test::ReadFile("FULL.TXT").size(), kLimit);
}

}  // namespace
