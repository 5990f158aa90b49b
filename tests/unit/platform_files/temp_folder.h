#pragma once
// A fresh folder per test, made the current directory while the test runs, then removed
// with everything in it and the old current directory restored.

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dosfile.h"
#include "tests/support/files.h"

namespace test {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vorlex-files-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "";
    EXPECT_NE(getcwd(previous_, sizeof previous_), nullptr);
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~TempFolder() {
    if (chdir(previous_) != 0) std::perror("chdir back");
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
  }

  std::string path_;
  char previous_[PATH_MAX] = {};
};

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void MakeReadOnly(const std::string& path) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(chmod(path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)), 0);
}

// Closes every file handle a test left open (the five standard ones stay).
inline void CloseFileHandles() {
  constexpr uint16_t kFirstFileHandle = 5;
  constexpr uint16_t kHandleTableSize = 20;
  for (uint16_t handle = kFirstFileHandle; handle < kHandleTableSize; ++handle)
    pc::DosClose(handle);
}

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* before = std::getenv(name);
    had_ = before != nullptr;
    if (had_) before_ = before;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), before_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string before_;
  bool had_ = false;
};

}  // namespace test
