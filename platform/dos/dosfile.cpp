// DOS file handles over POSIX files: a fixed table of 20 handles per process, of which the
// first five stand for the standard devices; sharing through platform/share_lock.h; the
// read-only attribute as the owner's write bit, checked here because root opens anything.

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/dos/share_lock.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

constexpr int kHandleCount = 20;
constexpr int kStandardHandles = 5;  // input, output, error, auxiliary, printer
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr uint8_t kCreateRefused = kAttrVolume | kAttrDirectory;
constexpr uint8_t kStartFileMode = 2;
// A create that finds the file gone between its two opens tries again, a few times.
constexpr int kCreateTries = 3;

enum class Slot : uint8_t { kFree, kDevice, kFile };

struct HandleEntry {
  Slot slot = Slot::kFree;
  int fd = -1;
  bool reads = false;
  bool writes = false;
};

// The standard devices have nothing behind them on this machine: reading them gives no
// bytes, writing them drops the bytes, as the NUL device does. The door's screen output
// goes through the display service instead.
struct HandleTable {
  HandleEntry entries[kHandleCount];
  HandleTable() {
    for (int i = 0; i < kStandardHandles; ++i) entries[i].slot = Slot::kDevice;
  }
};

HandleTable table;
uint8_t currentFileMode = kStartFileMode;

}  // namespace

void CloseAllHandles() {
  for (HandleEntry& entry : table.entries) {
    if (entry.slot != Slot::kFile) continue;
    close(entry.fd);
    entry = HandleEntry{};
  }
}

namespace {

uint16_t FromErrno(int error, uint16_t ioFault) {
  switch (error) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EROFS:
      return kDosWriteProtect;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case EINVAL:
      return kDosInvalidFunction;
    case EIO:
      return ioFault;
    default:
      return kDosGeneralFailure;
  }
}

int FreeSlot() {
  for (int i = 0; i < kHandleCount; ++i)
    if (table.entries[i].slot == Slot::kFree) return i;
  return -1;
}

HandleEntry* Lookup(uint16_t handle) {
  if (handle >= kHandleCount || table.entries[handle].slot == Slot::kFree) return nullptr;
  return &table.entries[handle];
}

bool ReadOnlyFile(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

uint16_t Install(int fd, bool reads, bool writes, int slot, uint16_t& handle) {
  table.entries[slot] = HandleEntry{Slot::kFile, fd, reads, writes};
  handle = static_cast<uint16_t>(slot);
  return kDosOk;
}

// Creates the file, or opens the one there without truncating it: its checks come first.
uint16_t OpenForCreate(const char* path, uint8_t attributes, int& fd, bool& created) {
  const mode_t mode = (attributes & kAttrReadOnly) ? kNewFileMode & ~kWriteBits : kNewFileMode;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      created = true;
      return kDosOk;
    }
    if (errno != EEXIST) return FromErrno(errno, kDosGeneralFailure);
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      created = false;
      return kDosOk;
    }
    if (errno != ENOENT) return FromErrno(errno, kDosGeneralFailure);
  }
  return kDosAccessDenied;
}

}  // namespace

uint8_t FileMode() { return currentFileMode; }

void SetFileModeByte(uint8_t mode) { currentFileMode = mode; }

uint16_t DosOpen(const char* name, uint8_t openMode, uint16_t& handle) {
  Serve();
  const uint8_t access = openMode & kAccessMask;
  if (access > kAccessReadWrite || (openMode & kShareMask) > kShareDenyNone)
    return kDosInvalidAccess;
  const int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path)) return error;

  const bool reads = access != kAccessWrite;
  const bool writes = access != kAccessRead;
  // Write-only handles sit on a read-write descriptor: the share records are read locks.
  const int fd = open(path, (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FromErrno(errno, kDosGeneralFailure);
  struct stat st;
  uint16_t error = kDosOk;
  if (fstat(fd, &st) != 0)
    error = FromErrno(errno, kDosGeneralFailure);
  else if (S_ISDIR(st.st_mode) || (writes && ReadOnlyFile(st)))
    error = kDosAccessDenied;
  else
    error = AcquireShare(fd, ShareRequestFor(openMode, ReadOnlyFile(st)));
  if (error != kDosOk) {
    close(fd);
    return error;
  }
  return Install(fd, reads, writes, slot, handle);
}

uint16_t DosCreate(const char* name, uint8_t attributes, uint16_t& handle) {
  Serve();
  if (attributes & kCreateRefused) return kDosAccessDenied;
  const int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path)) return error;

  int fd = -1;
  bool created = false;
  if (uint16_t error = OpenForCreate(path, attributes, fd, created)) return error;
  struct stat st;
  uint16_t error = kDosOk;
  if (fstat(fd, &st) != 0)
    error = FromErrno(errno, kDosGeneralFailure);
  else if (!created && ReadOnlyFile(st))
    error = kDosAccessDenied;
  else
    error = AcquireShare(fd, ShareRequestFor(kAccessReadWrite | kShareCompat, false));
  if (error == kDosOk && !created && ftruncate(fd, 0) != 0)
    error = FromErrno(errno, kDosWriteFault);
  if (error != kDosOk) {
    close(fd);
    return error;
  }
  return Install(fd, true, true, slot, handle);
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  Serve();
  done = 0;
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->slot == Slot::kDevice) return kDosOk;
  if (!entry->reads) return kDosAccessDenied;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t got = read(entry->fd, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FromErrno(errno, kDosReadFault);
    if (got == 0) break;
    done = static_cast<uint16_t>(done + got);
  }
  return kDosOk;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  Serve();
  done = 0;
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->slot == Slot::kDevice) {
    done = count;
    return kDosOk;
  }
  if (!entry->writes) return kDosAccessDenied;
  // A write of no bytes sets the file's length to the current position, as DOS does.
  if (count == 0) {
    const off_t position = lseek(entry->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(entry->fd, position) != 0)
      return FromErrno(errno, kDosWriteFault);
    return kDosOk;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t put = write(entry->fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A full disk shows as a short count, not as an error, as DOS reports it.
    if (put < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (put < 0) return FromErrno(errno, kDosWriteFault);
    done = static_cast<uint16_t>(done + put);
  }
  return kDosOk;
}

uint16_t DosClose(uint16_t handle) {
  Serve();
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  const int fd = entry->fd;
  const bool file = entry->slot == Slot::kFile;
  *entry = HandleEntry{};
  // Linux frees the descriptor even when close reports an error; it is never retried.
  if (file && close(fd) != 0 && errno != EINTR) return FromErrno(errno, kDosWriteFault);
  return kDosOk;
}

uint16_t DosSeek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& position) {
  Serve();
  position = 0;
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  int whence;
  switch (from) {
    case SeekFrom::kStart:
      whence = SEEK_SET;
      break;
    case SeekFrom::kCurrent:
      whence = SEEK_CUR;
      break;
    case SeekFrom::kEnd:
      whence = SEEK_END;
      break;
    default:
      return kDosInvalidFunction;
  }
  if (entry->slot == Slot::kDevice) return kDosOk;
  const off_t at = lseek(entry->fd, offset, whence);
  if (at < 0) return FromErrno(errno, kDosGeneralFailure);
  position = static_cast<uint32_t>(at);
  return kDosOk;
}

}  // namespace pc
