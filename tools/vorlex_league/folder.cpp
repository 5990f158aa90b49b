#include "tools/vorlex_league/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"
#include "platform/dos/textfile.h"

namespace league {
namespace {

constexpr mode_t kFolderMode = 0775;
constexpr char kWriteDrive = 'W';
constexpr size_t kReadBlock = 65536;
constexpr uint16_t kWriteBlock = 32768;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Failed(const std::string& path, const char* what) { return path + ": " + what + ": " + std::strerror(errno); }

std::string DosFailure(const std::string& path, const char* what, uint16_t code) {
  std::string text = path + ": " + what + ": DOS error " + std::to_string(code);
  if (const char* name = pc::ErrorText(code)) text += std::string(" (") + name + ")";
  return text;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept { *this = std::move(other); }

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    drive_ = std::move(other.drive_);
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) close(fd_);
}

void Folder::Take(int fd, const std::string& path) {
  *this = Folder();
  fd_ = fd;
  path_ = path;
  drive_ = "/proc/self/fd/" + std::to_string(fd);
}

bool Folder::Open(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = Failed(path, "cannot open the folder");
    return false;
  }
  Take(fd, path);
  return true;
}

bool Folder::OpenChild(const Folder& parent, const std::string& name, bool make, std::string& why) {
  const std::string path = parent.PathOf(name);
  if (make && mkdirat(parent.fd_, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    why = Failed(path, "cannot make the folder");
    return false;
  }
  const int fd = openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat entry {};
    if (errno == ELOOP || (fstatat(parent.fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)))
      why = path + ": a link, not a folder of its own: refused";
    else
      why = Failed(path, "cannot open the folder");
    return false;
  }
  Take(fd, path);
  return true;
}

std::vector<std::string> Folder::Entries() const {
  std::vector<std::string> names;
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Folder::Find(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  const std::string wanted = Upper(name);
  for (const std::string& entry : Entries())
    if (Upper(entry) == wanted) return entry;
  return "";
}

bool Folder::IsFolder(const std::string& name) const {
  struct stat st {};
  return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

Folder::ReadResult Folder::Read(const std::string& name, size_t max, std::string& bytes, std::string& why,
                                bool followLink) const {
  bytes.clear();
  const std::string entry = Find(name);
  if (entry.empty()) return ReadResult::kAbsent;
  const std::string path = PathOf(entry);
  const int fd = openat(fd_, entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kAbsent;
    if (errno == ELOOP) {
      why = path + ": a link, not a file of its own";
      return ReadResult::kLink;
    }
    why = Failed(path, "cannot open");
    return ReadResult::kFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + ": not a plain file";
    close(fd);
    return ReadResult::kFailed;
  }
  if (static_cast<size_t>(st.st_size) > max) {
    why = path + ": larger than " + std::to_string(max) + " bytes";
    close(fd);
    return ReadResult::kFailed;
  }
  char block[kReadBlock];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = Failed(path, "cannot read");
      close(fd);
      return ReadResult::kFailed;
    }
    if (got == 0) break;
    bytes.append(block, static_cast<size_t>(got));
    if (bytes.size() > max) {
      why = path + ": larger than " + std::to_string(max) + " bytes";
      close(fd);
      return ReadResult::kFailed;
    }
  }
  close(fd);
  return ReadResult::kRead;
}

bool Folder::Replace(const std::string& name, const std::string& bytes, std::string& why) const {
  pc::SetDriveFolder(kWriteDrive, drive_.c_str());
  const std::string dosFolder = std::string(1, kWriteDrive) + ":\\";
  const std::string dosName = dosFolder + name;
  const std::string shown = PathOf(name);
  uint16_t handle = 0;
  uint16_t error = pc::DosCreateUnnamed(dosFolder.c_str(), handle);
  if (error != 0) {
    why = DosFailure(shown, "cannot write", error);
    return false;
  }
  for (size_t at = 0; error == 0 && at < bytes.size();) {
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(kWriteBlock, bytes.size() - at));
    uint16_t done = 0;
    error = pc::DosWrite(handle, bytes.data() + at, count, done);
    if (error == 0 && done != count) error = pc::kDosDiskFull;
    at += count;
  }
  if (error == 0) error = pc::DosCommit(handle);
  if (error == 0) error = pc::DosNameHandle(handle, dosName.c_str());
  pc::DosClose(handle);
  if (error != 0) {
    why = DosFailure(shown, "cannot write", error);
    return false;
  }
  return true;
}

bool Folder::Remove(const std::string& name) const { return unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT; }

}  // namespace league
