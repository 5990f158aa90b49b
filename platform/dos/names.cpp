#include "platform/dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dosfile.h"
#include "platform/dos/pstring.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

// Read from the folder's start, on the stack: the deepest frame of the door's start, so its
// size is a page or two of every node's stack (8 KiB read a 20,000-file folder no faster).
constexpr unsigned kDirentBufferSize = 2048;
constexpr unsigned kEntryNameMax = 256;
constexpr int kDriveLetters = 26;

// The folders the machine handed over at its start, by letter; the strings are the machine's.
const char* driveFolders[kDriveLetters] = {};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return UpperAscii(c) >= 'A' && UpperAscii(c) <= 'Z'; }

bool SameIgnoringCase(const char* entry, const char* component, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (entry[i] == '\0' || UpperAscii(entry[i]) != UpperAscii(component[i])) return false;
  return entry[length] == '\0';
}

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

class PathBuilder {
 public:
  PathBuilder(char* out, unsigned size) : out_(out), size_(size) { out_[0] = '\0'; }

  const char* Text() const { return length_ == 0 ? "." : out_; }
  unsigned Length() const { return length_; }
  void Cut(unsigned length) {
    length_ = length;
    out_[length_] = '\0';
  }

  bool Append(const char* text, size_t count) {
    if (length_ + count + 1 > size_) return false;
    std::memcpy(out_ + length_, text, count);
    length_ += static_cast<unsigned>(count);
    out_[length_] = '\0';
    return true;
  }
  // Starts a new component after a "/" unless the path is empty or already ends in one.
  bool AppendComponent(const char* text, size_t count) {
    if (length_ > 0 && out_[length_ - 1] != '/' && !Append("/", 1)) return false;
    return Append(text, count);
  }

 private:
  char* out_;
  unsigned size_;
  unsigned length_ = 0;
};

// The component in capitals, or in lower case, into out. False when that is how it was given.
bool Respell(const char* component, size_t length, bool lowerCase, char* out) {
  constexpr char kCaseDistance = 'a' - 'A';
  bool differs = false;
  for (size_t i = 0; i < length; ++i) {
    const char capital = UpperAscii(component[i]);
    out[i] = lowerCase && IsLetter(capital) ? static_cast<char>(capital + kCaseDistance) : capital;
    differs = differs || out[i] != component[i];
  }
  out[length] = '\0';
  return differs;
}

// The entry of the folder whose name matches the component in any case. Of several, the
// first in byte order wins, so the choice does not depend on the order of the folder.
bool FindEntryIgnoringCase(const char* folder, const char* component, size_t length, char* found) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(struct dirent64) char buffer[kDirentBufferSize];
  bool have = false;
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!SameIgnoringCase(entry->d_name, component, length)) continue;
      if (!have || std::strcmp(entry->d_name, found) < 0) {
        std::memcpy(found, entry->d_name, length + 1);
        have = true;
      }
    }
  }
  close(fd);
  return have;
}

// Appends one component: the existing entry of any case, or the component as given.
// Returns whether an entry exists. Of entries that differ only in case, the one spelled as
// given wins, then the one in capitals (as DOS programs and the door write names), then the
// one in lower case (as Linux programs often do), then the first in byte order: the first
// three are looked up by name, and the folder is read only when none of them exists.
bool AppendMatching(PathBuilder& path, const char* component, size_t length, bool& fits) {
  const unsigned before = path.Length();
  fits = path.AppendComponent(component, length);
  if (!fits) return false;
  if (Exists(path.Text())) return true;

  if (length >= kEntryNameMax) return false;
  char spelled[kEntryNameMax];
  for (bool lowerCase : {false, true}) {
    if (!Respell(component, length, lowerCase, spelled)) continue;
    path.Cut(before);
    fits = path.AppendComponent(spelled, length);
    if (fits && Exists(path.Text())) return true;
  }
  // The folder is searched as the path cut back in place, whatever the caller's buffer size;
  // the component goes back on as found, or as given when nothing matches.
  char found[kEntryNameMax];
  path.Cut(before);
  const bool have = FindEntryIgnoringCase(path.Text(), component, length, found);
  fits = path.AppendComponent(have ? found : component, length);
  return have && fits;
}

}  // namespace

void SetDriveFolder(char letter, const char* folder) {
  if (!IsLetter(letter)) return;
  driveFolders[UpperAscii(letter) - 'A'] = folder != nullptr && folder[0] != '\0' ? folder : nullptr;
}

uint16_t ResolveDosName(const char* name, char* out, unsigned outSize) {
  Serve();
  if (outSize == 0) return kDosPathNotFound;
  out[0] = '\0';
  const size_t nameLength = std::strlen(name);
  if (nameLength > static_cast<size_t>(kMaxDosName)) return kDosPathNotFound;
  if (nameLength == 0) return kDosFileNotFound;

  PathBuilder path(out, outSize);
  const char* rest = name;
  if (nameLength >= 2 && name[1] == ':' && IsLetter(name[0])) {
    const char* folder = driveFolders[UpperAscii(name[0]) - 'A'];
    if (folder == nullptr || !IsFolder(folder)) return kDosPathNotFound;
    if (!path.Append(folder, std::strlen(folder))) return kDosPathNotFound;
    rest = name + 2;
  } else if (IsSeparator(name[0]) && !path.Append("/", 1)) {
    return kDosPathNotFound;
  }

  while (*rest != '\0') {
    while (IsSeparator(*rest)) ++rest;
    if (*rest == '\0') break;
    const char* component = rest;
    while (*rest != '\0' && !IsSeparator(*rest)) ++rest;
    const size_t length = static_cast<size_t>(rest - component);
    const char* after = rest;
    while (IsSeparator(*after)) ++after;
    const bool last = *after == '\0';

    bool fits = true;
    const bool exists = AppendMatching(path, component, length, fits);
    if (!fits) return kDosPathNotFound;
    if (!last && (!exists || !IsFolder(path.Text()))) return kDosPathNotFound;
  }
  if (path.Length() == 0) return path.Append(".", 1) ? kDosOk : kDosPathNotFound;
  return kDosOk;
}

uint16_t DosFindFirst(const char* name, uint8_t attributeMask) {
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path))
    return error == kDosFileNotFound ? uint16_t{kDosNoMoreFiles} : error;
  // A mask of the volume-label bit alone asks for the label; these disks have none.
  if (attributeMask == kAttrVolume) return kDosNoMoreFiles;
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOTDIR ? kDosPathNotFound : kDosNoMoreFiles;
  if (S_ISDIR(st.st_mode) && (attributeMask & kAttrDirectory) == 0) return kDosNoMoreFiles;
  return kDosOk;
}

}  // namespace pc
