#pragma once
// What the fuzz targets share: a check that stops the run with the failed condition (the
// build defines NDEBUG, so assert would be silent), a scratch folder that a DOS drive letter
// stands for during the run (the current directory stays, so that libFuzzer's relative
// paths keep their meaning), and the handle check that finds a file left open.

#include <ftw.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"
#include "tests/support/files.h"

#define FUZZ_CHECK(condition) ::fuzz::Check((condition), #condition, __FILE__, __LINE__)

namespace fuzz {

inline void Check(bool holds, const char* condition, const char* file, int line) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

namespace detail {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

inline void RemoveScratchFolder() {
  const std::string& path = ScratchPath();
  if (path.empty()) return;
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace detail

// Makes a fresh folder that drive F: stands for until the process ends, then removes it.
inline void MakeScratchDrive() {
  char pattern[] = "/tmp/vorlex-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  Check(made != nullptr, "mkdtemp", __FILE__, __LINE__);
  detail::ScratchPath() = made;
  pc::SetDriveFolder('F', detail::ScratchPath().c_str());
  std::atexit(detail::RemoveScratchFolder);
}

// The Linux path of a file in the scratch folder.
inline std::string ScratchFile(const char* name) { return detail::ScratchPath() + "/" + name; }

inline void WriteFile(const std::string& path, const void* bytes, size_t size) {
  Check(test::WriteBytes(path, bytes, size), "write the input file", __FILE__, __LINE__);
}

// Closes every DOS file handle still open and tells whether there was one; the five
// standard handles are not files.
inline bool CloseLeftoverHandles() {
  constexpr uint16_t kFirstFileHandle = 5;
  constexpr uint16_t kHandleTableSize = 20;
  bool any = false;
  for (uint16_t handle = kFirstFileHandle; handle < kHandleTableSize; ++handle)
    if (pc::DosClose(handle) == pc::kDosOk) any = true;
  return any;
}

}  // namespace fuzz
