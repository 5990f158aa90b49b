#include "tools/vorlex_serve/home.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/vorlex_door/launch.h"

namespace serve {

namespace {

constexpr const char* kQuestionFile = "SFVORLEX.DAT";
constexpr const char* kBeingCopied = "SFVORLEX.DAT.new";
constexpr const char* kBundledPlaces[] = {"/../data/SFVORLEX.DAT", "/../share/vorlex/SFVORLEX.DAT"};
constexpr mode_t kQuestionFileMode = 0644;

std::string Failed(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

bool Copy(int from, int to) {
  char chunk[65536];
  ssize_t got;
  while ((got = read(from, chunk, sizeof chunk)) > 0) {
    ssize_t done = 0;
    while (done < got) {
      const ssize_t wrote = write(to, chunk + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += wrote;
    }
  }
  return got == 0;
}

}  // namespace

std::string BundledQuestions(const std::string& programDir) {
  for (const char* place : kBundledPlaces) {
    const std::string path = programDir + place;
    char found[PATH_MAX];
    struct stat info {};
    if (realpath(path.c_str(), found) != nullptr && stat(found, &info) == 0 && S_ISREG(info.st_mode)) return found;
  }
  return "";
}

bool ProvideQuestions(const std::string& home, const std::string& bundled, bool& copied, std::string& error) {
  copied = false;
  std::string missing;
  if (launcher::CheckHome(home, missing)) return true;
  if (bundled.empty()) {
    error = missing + "; and no bundled SFVORLEX.DAT beside vorlex-serve to copy there";
    return false;
  }
  const int folder = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    error = Failed("cannot open the home", home);
    return false;
  }
  const int from = open(bundled.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    error = Failed("cannot read the bundled questions", bundled);
    close(folder);
    return false;
  }
  unlinkat(folder, kBeingCopied, 0);
  const std::string target = home + "/" + kQuestionFile;
  const int to = openat(folder, kBeingCopied, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kQuestionFileMode);
  bool ok = to >= 0 && Copy(from, to);
  if (!ok) error = Failed("cannot copy the bundled questions there", target);
  if (to >= 0 && close(to) != 0 && ok) {
    ok = false;
    error = Failed("cannot copy the bundled questions there", target);
  }
  // No replacing: a question file that appeared meanwhile is the sysop's.
  if (ok && renameat2(folder, kBeingCopied, folder, kQuestionFile, RENAME_NOREPLACE) != 0) {
    ok = false;
    error = Failed("cannot place the bundled questions", target);
  }
  if (!ok) unlinkat(folder, kBeingCopied, 0);
  close(from);
  close(folder);
  if (ok && !launcher::CheckHome(home, error)) return false;
  copied = ok;
  return ok;
}

}  // namespace serve
