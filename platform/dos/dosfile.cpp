// DOS file handles over POSIX files: a fixed table of 20 handles per process, of which the
// first five stand for the standard devices; sharing through platform/share_lock.h; the
// read-only attribute as the owner's write bit, checked here because root opens anything.

#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos/locks.h"
#include "platform/dos/share_lock.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

constexpr int kHandleCount = 20;
constexpr int kStandardHandles = 5;  // input, output, error, auxiliary, printer
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr uint8_t kCreateRefused = kAttrVolume | kAttrDirectory;
constexpr uint8_t kStartFileMode = 2;
// A create that finds the file gone between its two opens tries again, a few times.
constexpr int kCreateTries = 3;

enum class Slot : uint8_t { kFree, kDevice, kFile };

constexpr uint32_t kReadAheadSize = 16 * 1024;
// The block starts on a cache line: the kernel's copy into it ran at half the speed when it
// did not (a 10 MB line read in 7.0 ms instead of 3.8).
constexpr size_t kReadAheadAlignment = 64;
constexpr int kNoHandle = -1;

struct HandleEntry {
  Slot slot = Slot::kFree;
  int fd = -1;
  bool reads = false;
  bool writes = false;
  bool readsAhead = false;  // see ReadAhead
  bool sequential = false;  // the handle's last call was a read: the next one goes on from there
  dev_t device = 0;         // the file, for a handle that reads ahead
  ino_t inode = 0;
  // A handle of DosCreateUnnamed until its file has its name: the folder it was made in, and
  // the temporary name that this handle's file has, if any: in that folder, or in the
  // handle's own link folder (see OpenLinkFolder) while a file of no name is being named.
  int folder = -1;
  char tempName[kTempNameLength + 1] = {};
  int linkFolder = -1;
  char linkFolderName[kTempNameLength + 1] = {};
  bool tempInLinkFolder = false;
};

// Where the handle's temporary name is.
int TempFolder(const HandleEntry& entry) { return entry.tempInLinkFolder ? entry.linkFolder : entry.folder; }

// Bytes of a file read ahead of one handle's DOS position, so that a text file read 128 bytes
// at a time costs one read() per block. One block serves every handle: it belongs to the
// handle that reads on without another handle's read between, so that two files read by
// turns do not take it from each other, and a seek and one read (a record) read no more.
// While the block holds unread bytes, its owner's descriptor stands at the block's end.
//
// A handle reads ahead only when no other process may write the file while it is open, so
// that no read() could give newer bytes: compatibility mode (other processes cannot open the
// file), deny write or deny all, a read-only file (no open for writing succeeds), or a file
// this process holds a name lock on (locks.h: writers of the file take the exclusive lock;
// when the lock ends, so does the reading ahead). A handle that shares the file for writing
// (deny none, deny read) reads what it asks, as before.
// This process's own writes and creates drop the block of the file they change.
struct ReadAhead {
  int owner = kNoHandle;
  off_t start = 0;  // the file position of bytes[0]
  uint32_t length = 0;
  uint32_t used = 0;  // bytes[used] lies at the owner's DOS position
  // No initialiser: zeroing at start would make every page of the block resident.
  alignas(kReadAheadAlignment) uint8_t bytes[kReadAheadSize];
};

// The standard devices have nothing behind them on this machine: reading them gives no
// bytes, writing them drops the bytes, as the NUL device does. The door's screen output
// goes through the display service instead.
struct HandleTable {
  HandleEntry entries[kHandleCount];
  ReadAhead readAhead;
  int lastReader = kNoHandle;
  HandleTable() {
    for (int i = 0; i < kStandardHandles; ++i) entries[i].slot = Slot::kDevice;
  }
};

HandleTable table;
uint8_t currentFileMode = kStartFileMode;

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kHexDigitBits = 4;
constexpr uint32_t kTempSequenceMask = (1u << kTempSequenceBits) - 1;
// Names tried one after another when the folder has files of the first ones.
constexpr int kTempTries = 64;
uint32_t tempSequence = 0;

// The next name of DosCreateTemp's kind. The process id keeps the names of nodes that create
// files at once apart, and tells whether the maker of a file of that name still lives; the
// sequence steps past names that files of the folder have.
void NextTempName(char* name) {
  const uint32_t number = (static_cast<uint32_t>(getpid()) << kTempSequenceBits) + (tempSequence++ & kTempSequenceMask);
  for (int digit = 0; digit < kTempNameLength; ++digit)
    name[digit] = kHexDigits[(number >> ((kTempNameLength - 1 - digit) * kHexDigitBits)) & 0xF];
  name[kTempNameLength] = '\0';
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary name when it still names the file open as fd; a name that something
// else has taken meanwhile is left alone.
void RemoveTempName(int folder, const char* name, int fd) {
  struct stat mine;
  struct stat named;
  if (fstat(fd, &mine) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named))
    unlinkat(folder, name, 0);
}

// The handle's link folder goes, once empty, while its name still names it.
void CloseLinkFolder(HandleEntry& entry) {
  if (entry.linkFolder < 0) return;
  struct stat mine;
  struct stat named;
  if (fstat(entry.linkFolder, &mine) == 0 &&
      fstatat(entry.folder, entry.linkFolderName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named))
    unlinkat(entry.folder, entry.linkFolderName, AT_REMOVEDIR);
  close(entry.linkFolder);
  entry.linkFolder = -1;
  entry.linkFolderName[0] = '\0';
  entry.tempInLinkFolder = false;
}

// What closing the handle does beyond closing its descriptor: the name of a file of
// DosCreateUnnamed that never got its own goes with it.
void ForgetUnnamed(HandleEntry& entry) {
  if (entry.folder < 0) return;
  if (entry.tempName[0] != '\0') RemoveTempName(TempFolder(entry), entry.tempName, entry.fd);
  CloseLinkFolder(entry);
  close(entry.folder);
  entry.folder = -1;
  entry.tempName[0] = '\0';
}

// Frees the block without moving its owner's descriptor, for a handle that closes.
void ForgetReadAhead() {
  table.readAhead.owner = kNoHandle;
  table.readAhead.length = 0;
  table.readAhead.used = 0;
}

}  // namespace

void CloseAllHandles() {
  ForgetReadAhead();
  table.lastReader = kNoHandle;
  for (HandleEntry& entry : table.entries) {
    if (entry.slot != Slot::kFile) continue;
    ForgetUnnamed(entry);
    close(entry.fd);
    entry = HandleEntry{};
  }
}

uint16_t DosErrorFromErrno(int error, uint16_t ioFault) {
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

namespace {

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

bool ReadOnlyFolder(const struct stat& st) { return S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// Whether the folder of a Linux path is read-only; false when that cannot be told, so that the
// call itself meets the error.
bool InReadOnlyFolder(const char* path) {
  char folder[PATH_MAX];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(folder, ".");
  } else {
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
  }
  struct stat st;
  return stat(folder, &st) == 0 && ReadOnlyFolder(st);
}

// Creates the file, or opens the one there without truncating it: its checks come first.
uint16_t OpenForCreate(const char* path, uint8_t attributes, int& fd, bool& created) {
  const mode_t mode = (attributes & kAttrReadOnly) ? kNewFileMode & ~kWriteBits : kNewFileMode;
  const bool readOnlyFolder = InReadOnlyFolder(path);
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    if (!readOnlyFolder) {
      fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      if (fd >= 0) {
        created = true;
        return kDosOk;
      }
      if (errno != EEXIST) return DosErrorFromErrno(errno, kDosGeneralFailure);
    }
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      created = false;
      return kDosOk;
    }
    if (errno != ENOENT) return DosErrorFromErrno(errno, kDosGeneralFailure);
    if (readOnlyFolder) return kDosAccessDenied;
  }
  return kDosAccessDenied;
}

void AllowReadAhead(HandleEntry& entry, const struct stat& st, const ShareRequest& request) {
  entry.readsAhead = S_ISREG(st.st_mode) && (request.compat || request.deniesWrite || ReadOnlyFile(st) ||
                                              HoldsLockOn(st.st_dev, st.st_ino));
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
}

// Puts the owner's descriptor back at its DOS position and frees the block.
uint16_t ReleaseReadAhead() {
  const ReadAhead& ahead = table.readAhead;
  if (ahead.owner == kNoHandle) return kDosOk;
  const int fd = table.entries[ahead.owner].fd;
  const bool unread = ahead.used < ahead.length;
  const off_t position = ahead.start + ahead.used;
  ForgetReadAhead();
  if (unread && lseek(fd, position, SEEK_SET) < 0) return DosErrorFromErrno(errno, kDosGeneralFailure);
  return kDosOk;
}

// The file at st changes: bytes read ahead of it are dropped.
uint16_t DropReadAheadOf(dev_t device, ino_t inode) {
  const ReadAhead& ahead = table.readAhead;
  if (ahead.owner == kNoHandle) return kDosOk;
  const HandleEntry& owner = table.entries[ahead.owner];
  if (owner.device != device || owner.inode != inode) return kDosOk;
  return ReleaseReadAhead();
}

// Before a write through the handle: its descriptor back at the DOS position, and the block
// dropped when it holds bytes of the same file, or when that cannot be told.
uint16_t SettleForWrite(uint16_t handle) {
  const ReadAhead& ahead = table.readAhead;
  if (ahead.owner == kNoHandle) return kDosOk;
  struct stat st;
  if (ahead.owner == handle || fstat(table.entries[handle].fd, &st) != 0) return ReleaseReadAhead();
  return DropReadAheadOf(st.st_dev, st.st_ino);
}

// A seek to a position inside the owner's block moves within it. False for a target outside
// the block and for a seek from the end, which the descriptor knows.
bool SeekWithinReadAhead(int32_t offset, SeekFrom from, uint32_t& position) {
  ReadAhead& ahead = table.readAhead;
  if (from == SeekFrom::kEnd) return false;
  const off_t base = from == SeekFrom::kStart ? 0 : ahead.start + ahead.used;
  const off_t target = base + offset;
  if (target < ahead.start || target > ahead.start + static_cast<off_t>(ahead.length)) return false;
  ahead.used = static_cast<uint32_t>(target - ahead.start);
  position = static_cast<uint32_t>(target);
  return true;
}

// Whether a read of wanted bytes still to come fills the block: a read smaller than the
// block, by the block's owner, by any handle while the block is free, or by a handle whose
// previous read was the process's last one, so that the owner has stopped reading.
bool FillsReadAhead(uint16_t handle, bool readsAlone, int wanted) {
  const int owner = table.readAhead.owner;
  if (wanted >= static_cast<int>(kReadAheadSize)) return false;
  return owner == handle || owner == kNoHandle || readsAlone;
}

// Reads the handle's next block, taking the block from any other owner. end: the file has
// no more bytes.
uint16_t FillReadAhead(uint16_t handle, bool& end) {
  ReadAhead& ahead = table.readAhead;
  const int fd = table.entries[handle].fd;
  off_t start = ahead.start + ahead.length;  // an owner that has used its block stands there
  if (ahead.owner != handle) {
    if (uint16_t error = ReleaseReadAhead()) return error;
    start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return DosErrorFromErrno(errno, kDosReadFault);
  }
  ForgetReadAhead();
  ssize_t got;
  do {
    got = read(fd, ahead.bytes, kReadAheadSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return DosErrorFromErrno(errno, kDosReadFault);
  ahead.owner = handle;
  ahead.start = start;
  ahead.length = static_cast<uint32_t>(got);
  end = got == 0;
  return kDosOk;
}

uint16_t TakeReadAhead(uint8_t* bytes, int wanted) {
  ReadAhead& ahead = table.readAhead;
  const uint32_t left = ahead.length - ahead.used;
  const uint32_t count = static_cast<uint32_t>(wanted) < left ? static_cast<uint32_t>(wanted) : left;
  std::memcpy(bytes, ahead.bytes + ahead.used, count);
  ahead.used += count;
  return static_cast<uint16_t>(count);
}

}  // namespace

void StopReadingAheadOf(dev_t device, ino_t inode) {
  for (HandleEntry& entry : table.entries) {
    if (entry.slot == Slot::kFile && entry.readsAhead && entry.device == device && entry.inode == inode)
      entry.readsAhead = false;
  }
  DropReadAheadOf(device, inode);
}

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
  if (fd < 0) return DosErrorFromErrno(errno, kDosGeneralFailure);
  struct stat st;
  uint16_t error = kDosOk;
  if (fstat(fd, &st) != 0)
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
  else if (S_ISDIR(st.st_mode) || (writes && ReadOnlyFile(st)))
    error = kDosAccessDenied;
  else
    error = AcquireShare(fd, ShareRequestFor(openMode, ReadOnlyFile(st)));
  if (error != kDosOk) {
    close(fd);
    return error;
  }
  const uint16_t installed = Install(fd, reads, writes, slot, handle);
  AllowReadAhead(table.entries[slot], st, ShareRequestFor(openMode, ReadOnlyFile(st)));
  return installed;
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
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
  else if (!created && ReadOnlyFile(st))
    error = kDosAccessDenied;
  else
    error = AcquireShare(fd, ShareRequestFor(kAccessReadWrite | kShareCompat, false));
  if (error == kDosOk && !created) error = DropReadAheadOf(st.st_dev, st.st_ino);
  if (error == kDosOk && !created && ftruncate(fd, 0) != 0)
    error = DosErrorFromErrno(errno, kDosWriteFault);
  if (error != kDosOk) {
    close(fd);
    return error;
  }
  const uint16_t installed = Install(fd, true, true, slot, handle);
  AllowReadAhead(table.entries[slot], st, ShareRequestFor(kAccessReadWrite | kShareCompat, false));
  return installed;
}

uint16_t DosCreateNew(const char* name, uint8_t attributes, uint16_t& handle) {
  Serve();
  if (attributes & kCreateRefused) return kDosAccessDenied;
  const int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path)) return error;
  const mode_t mode = (attributes & kAttrReadOnly) ? kNewFileMode & ~kWriteBits : kNewFileMode;
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return errno == EEXIST ? uint16_t{kDosFileExists} : DosErrorFromErrno(errno, kDosGeneralFailure);
  const ShareRequest request = ShareRequestFor(kAccessReadWrite | kShareCompat, false);
  if (uint16_t error = AcquireShare(fd, request)) {
    close(fd);
    unlink(path);
    return error;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const uint16_t error = DosErrorFromErrno(errno, kDosGeneralFailure);
    close(fd);
    unlink(path);
    return error;
  }
  const uint16_t installed = Install(fd, true, true, slot, handle);
  AllowReadAhead(table.entries[slot], st, request);
  return installed;
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  Serve();
  done = 0;
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->slot == Slot::kDevice) return kDosOk;
  if (!entry->reads) return kDosAccessDenied;
  const bool continues = entry->readsAhead && entry->sequential;
  const bool readsAlone = table.lastReader == handle;
  entry->sequential = true;
  table.lastReader = handle;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ReadAhead& ahead = table.readAhead;
    if (ahead.owner == handle && ahead.used < ahead.length) {
      done = static_cast<uint16_t>(done + TakeReadAhead(bytes + done, count - done));
      continue;
    }
    if (continues && FillsReadAhead(handle, readsAlone, count - done)) {
      bool end = false;
      if (uint16_t error = FillReadAhead(handle, end)) return error;
      if (end) break;
      continue;
    }
    // A used block leaves the descriptor at the DOS position.
    if (ahead.owner == handle) ForgetReadAhead();
    const ssize_t got = read(entry->fd, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DosErrorFromErrno(errno, kDosReadFault);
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
  entry->sequential = false;
  if (uint16_t error = SettleForWrite(handle)) return error;
  // A write of no bytes sets the file's length to the current position, as DOS does.
  if (count == 0) {
    const off_t position = lseek(entry->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(entry->fd, position) != 0)
      return DosErrorFromErrno(errno, kDosWriteFault);
    return kDosOk;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t put = write(entry->fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A full disk shows as a short count, not as an error, as DOS reports it.
    if (put < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (put < 0) return DosErrorFromErrno(errno, kDosWriteFault);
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
  if (table.readAhead.owner == handle) ForgetReadAhead();
  if (table.lastReader == handle) table.lastReader = kNoHandle;
  if (file) ForgetUnnamed(*entry);
  *entry = HandleEntry{};
  // Linux frees the descriptor even when close reports an error; it is never retried.
  if (file && close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno, kDosWriteFault);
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
  entry->sequential = false;
  if (table.readAhead.owner == handle) {
    if (SeekWithinReadAhead(offset, from, position)) return kDosOk;
    if (uint16_t error = ReleaseReadAhead()) return error;
  }
  const off_t at = lseek(entry->fd, offset, whence);
  if (at < 0) return DosErrorFromErrno(errno, kDosGeneralFailure);
  position = static_cast<uint32_t>(at);
  return kDosOk;
}

uint16_t DosRename(const char* oldName, const char* newName) {
  Serve();
  char from[PATH_MAX];
  char to[PATH_MAX];
  if (uint16_t error = ResolveDosName(oldName, from, sizeof from)) return error;
  if (uint16_t error = ResolveDosName(newName, to, sizeof to)) return error;
  struct stat st;
  if (lstat(from, &st) != 0) return DosErrorFromErrno(errno, kDosGeneralFailure);
  if (stat(to, &st) == 0 && (S_ISDIR(st.st_mode) || ReadOnlyFile(st))) return kDosAccessDenied;
  const int error = RenameKeepingLocks(from, to);
  if (error == EXDEV) return kDosNotSameDevice;
  if (error == EEXIST || error == ENOTEMPTY) return kDosAccessDenied;
  return error == 0 ? uint16_t{kDosOk} : DosErrorFromErrno(error, kDosWriteFault);
}

uint16_t DosCommit(uint16_t handle) {
  Serve();
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->slot == Slot::kDevice) return kDosOk;
  while (fsync(entry->fd) != 0) {
    if (errno == EINTR) continue;
    // A file that cannot be synchronised (a device, a pipe) has nothing held back.
    if (errno == EINVAL || errno == EROFS) return kDosOk;
    return DosErrorFromErrno(errno, kDosWriteFault);
  }
  return kDosOk;
}

uint16_t DosDelete(const char* name) {
  Serve();
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path)) return error;
  struct stat st;
  if (lstat(path, &st) != 0) return DosErrorFromErrno(errno, kDosGeneralFailure);
  if (S_ISDIR(st.st_mode) || ReadOnlyFile(st)) return kDosAccessDenied;
  if (unlink(path) != 0) return DosErrorFromErrno(errno, kDosGeneralFailure);
  return kDosOk;
}

uint16_t DosCreateTemp(char* path, unsigned pathSize, uint8_t attributes, uint16_t& handle) {
  Serve();
  if (attributes & kCreateRefused) return kDosAccessDenied;
  const size_t folderLength = std::strlen(path);
  if (folderLength > 0 && !EndsDosFolder(path[folderLength - 1])) return kDosPathNotFound;
  if (folderLength + kTempNameLength + 1 > pathSize) return kDosPathNotFound;
  const int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  const mode_t mode = (attributes & kAttrReadOnly) ? kNewFileMode & ~kWriteBits : kNewFileMode;

  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    NextTempName(path + folderLength);
    char resolved[PATH_MAX];
    uint16_t error = ResolveDosName(path, resolved, sizeof resolved);
    if (error == kDosOk && InReadOnlyFolder(resolved)) error = kDosAccessDenied;
    if (error != kDosOk) {
      path[folderLength] = '\0';
      return error;
    }
    const int fd = open(resolved, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      path[folderLength] = '\0';
      return DosErrorFromErrno(errno, kDosGeneralFailure);
    }
    if (uint16_t error = AcquireShare(fd, ShareRequestFor(kAccessReadWrite | kShareCompat, false))) {
      close(fd);
      unlink(resolved);
      path[folderLength] = '\0';
      return error;
    }
    return Install(fd, true, true, slot, handle);
  }
  path[folderLength] = '\0';
  return kDosAccessDenied;
}

namespace {

// Tries at giving a file its name, each after something else took the temporary name it had.
constexpr int kNameTries = 8;
constexpr int kCopyBlock = 4096;
// "/proc/self/fd/" and a descriptor's number.
constexpr int kProcPathSize = 32;
// Read from the folder's start, on the stack, as name lookup does.
constexpr unsigned kDirentBufferSize = 2048;

bool unnamedAllowed = true;
// Linking a file of no name needs either a capability (to name the descriptor itself) or
// /proc; a process that has neither makes named files from then on.
bool unnamedLinkable = true;

bool IsTempName(const char* name, uint32_t& number) {
  number = 0;
  int length = 0;
  for (; name[length] != '\0'; ++length) {
    const char* digit = std::strchr(kHexDigits, name[length]);
    if (length >= kTempNameLength || digit == nullptr) return false;
    number = (number << kHexDigitBits) | static_cast<uint32_t>(digit - kHexDigits);
  }
  return length == kTempNameLength;
}

// A process that signals cannot reach (another user's) lives too. Process 0 makes no files.
bool ProcessLives(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// A leftover is a regular file that no open of any process holds share records on; it is
// opened without following a link, and removed only while its name still names what was
// checked. A read-only one keeps its attribute's protection.
void RemoveLeftover(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  bool held = true;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !ReadOnlyFile(st) && HeldElsewhere(fd, held) == kDosOk && !held)
    RemoveTempName(folder, name, fd);
  close(fd);
}

// Calls visit with each entry of the open folder, read from where the descriptor stands.
template <typename Visit>
void ForEachEntry(int fd, Visit visit) {
  alignas(struct dirent64) char buffer[kDirentBufferSize];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      visit(*entry);
    }
  }
}

// A link folder whose maker is gone: what is in it goes as a leftover does (a link in it, which
// only this user can have put there, goes too), then the folder itself once empty.
void RemoveLeftoverLinkFolder(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    return;
  }
  ForEachEntry(fd, [fd](const struct dirent64& entry) {
    if (std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0) return;
    if (entry.d_type == DT_LNK)
      unlinkat(fd, entry.d_name, 0);
    else
      RemoveLeftover(fd, entry.d_name);
  });
  close(fd);
  unlinkat(folder, name, AT_REMOVEDIR);
}

// Removes the files and link folders of DosCreateTemp's kind in the folder whose maker is
// gone: left by a process killed before it named or removed them.
void SweepLeftovers(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ForEachEntry(fd, [fd](const struct dirent64& entry) {
    uint32_t number = 0;
    if (entry.d_type != DT_REG && entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return;
    if (!IsTempName(entry.d_name, number)) return;
    if (ProcessLives(static_cast<pid_t>(number >> kTempSequenceBits))) return;
    if (entry.d_type != DT_DIR) RemoveLeftover(fd, entry.d_name);
    if (entry.d_type != DT_REG) RemoveLeftoverLinkFolder(fd, entry.d_name);
  });
  close(fd);
}

// The folder of a DOS folder part ("" for the current one), for calls relative to it.
uint16_t OpenFolder(const char* folder, int& fd) {
  char path[PATH_MAX];
  if (folder[0] == '\0') {
    std::strcpy(path, ".");
  } else if (uint16_t error = ResolveDosName(folder, path, sizeof path)) {
    return error == kDosFileNotFound ? uint16_t{kDosPathNotFound} : error;
  }
  fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? uint16_t{kDosPathNotFound} : DosErrorFromErrno(errno, kDosGeneralFailure);
  struct stat st;
  uint16_t error = kDosOk;
  if (fstat(fd, &st) != 0)
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
  else if (ReadOnlyFolder(st))
    error = kDosAccessDenied;
  if (error != kDosOk) {
    close(fd);
    fd = -1;
  }
  return error;
}

// A new file in the folder, open as fd: without a name where the file system keeps such
// files, else of a temporary name, which name receives (empty for none).
uint16_t MakeFileIn(int folder, int& fd, char* name) {
  name[0] = '\0';
  if (unnamedAllowed && unnamedLinkable) {
    fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) return kDosOk;
    // What a file system, or a kernel, without files of no name answers.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return DosErrorFromErrno(errno, kDosGeneralFailure);
  }
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    NextTempName(name);
    fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kNewFileMode);
    if (fd >= 0) return kDosOk;
    if (errno != EEXIST) break;
  }
  const uint16_t error = errno == EEXIST ? uint16_t{kDosAccessDenied} : DosErrorFromErrno(errno, kDosGeneralFailure);
  name[0] = '\0';
  return error;
}

// Other processes may open the file once it has its name: the handle shares it with them.
uint16_t ShareUnnamed(int fd) { return AcquireShare(fd, ShareRequestFor(kAccessReadWrite | kShareDenyNone, false)); }

// The handle's link folder: a folder of the temporary names' kind, made in the file's folder
// for the moment between the file's first link and its name, readable and writable by this
// user alone. No other user can put a link in it or take the file's link from it, as a
// program watching the file's folder could from a name there.
uint16_t OpenLinkFolder(HandleEntry& entry) {
  if (entry.linkFolder >= 0) return kDosOk;
  char name[kTempNameLength + 1];
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    NextTempName(name);
    if (mkdirat(entry.folder, name, S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return DosErrorFromErrno(errno, kDosWriteFault);
    }
    const int fd = openat(entry.folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // Anything else at the name now is not this process's folder, and stays.
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
      entry.linkFolder = fd;
      std::memcpy(entry.linkFolderName, name, sizeof name);
      return kDosOk;
    }
    if (fd >= 0) close(fd);
  }
  return kDosAccessDenied;
}

// Gives the file of no name a temporary name in its link folder. impossible: this process cannot
// link such a file (no capability and no /proc).
uint16_t LinkUnnamed(HandleEntry& entry, bool& impossible) {
  impossible = false;
  if (uint16_t error = OpenLinkFolder(entry)) return error;
  char name[kTempNameLength + 1];
  char proc[kProcPathSize];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", entry.fd);
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    NextTempName(name);
    int result = linkat(entry.fd, "", entry.linkFolder, name, AT_EMPTY_PATH);
    // Naming the descriptor itself takes a capability that the link through /proc does not.
    if (result != 0 && errno == ENOENT) result = linkat(AT_FDCWD, proc, entry.linkFolder, name, AT_SYMLINK_FOLLOW);
    if (result == 0) {
      std::memcpy(entry.tempName, name, sizeof name);
      entry.tempInLinkFolder = true;
      return kDosOk;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) {
      impossible = true;
      return kDosOk;
    }
    return DosErrorFromErrno(errno, kDosWriteFault);
  }
  return kDosAccessDenied;
}

uint16_t CopyBytes(int from, int to) {
  uint8_t bytes[kCopyBlock];
  for (off_t at = 0;;) {
    const ssize_t got = pread(from, bytes, sizeof bytes, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DosErrorFromErrno(errno, kDosReadFault);
    if (got == 0) return kDosOk;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = pwrite(to, bytes + done, static_cast<size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return DosErrorFromErrno(errno, kDosWriteFault);
      done += put;
    }
    at += got;
  }
}

// The handle's file lost its temporary name to something else (another program renamed over
// it) before it got its own, and a file that had a name once cannot be linked again: its
// bytes go into a new file, which the handle then holds.
uint16_t MakeAgain(uint16_t handle, HandleEntry& entry) {
  int fd = -1;
  char name[kTempNameLength + 1];
  if (uint16_t error = MakeFileIn(entry.folder, fd, name)) return error;
  uint16_t error = CopyBytes(entry.fd, fd);
  const off_t position = lseek(entry.fd, 0, SEEK_CUR);
  if (error == kDosOk && (position < 0 || lseek(fd, position, SEEK_SET) < 0))
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
  if (error == kDosOk && fsync(fd) != 0) error = DosErrorFromErrno(errno, kDosWriteFault);
  if (error == kDosOk) error = ShareUnnamed(fd);
  if (error != kDosOk) {
    if (name[0] != '\0') RemoveTempName(entry.folder, name, fd);
    close(fd);
    return error;
  }
  if (table.readAhead.owner == handle) ForgetReadAhead();
  close(entry.fd);
  entry.fd = fd;
  std::memcpy(entry.tempName, name, sizeof name);
  entry.tempInLinkFolder = false;
  return kDosOk;
}

// The file takes the mode of the one it replaces, and its owner and group where this process
// may give them (root; a group the user belongs to); it stays as it is where it may not.
void TakeModeOf(int fd, const struct stat& old, const struct stat& mine) {
  if (old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) {
    // A user who may not give the owner may still give the group; where neither is allowed
    // the file stays this process's.
    const bool owned = fchown(fd, old.st_uid, old.st_gid) == 0;
    const bool grouped = owned || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    static_cast<void>(grouped);
  }
  if ((old.st_mode & kPermissionBits) != (mine.st_mode & kPermissionBits)) fchmod(fd, old.st_mode & kPermissionBits);
}

enum class Naming : uint8_t { kDone, kAgain, kFailed };

// One try at giving the file, which has its temporary name, the name base in the folder
// target: the two names are exchanged (or, for a new name, the file moves to it without
// replacing what may have come meanwhile), and the name is checked to name this file after.
// When it does not (the temporary name had been taken), the exchange is undone and the
// caller tries again.
Naming Replace(HandleEntry& entry, int target, const char* base, uint16_t& error) {
  error = kDosOk;
  const int temp = TempFolder(entry);
  struct stat mine;
  if (fstat(entry.fd, &mine) != 0) {
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
    return Naming::kFailed;
  }
  struct stat old;
  const bool replaces = fstatat(target, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replaces && errno != ENOENT) {
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
    return Naming::kFailed;
  }
  if (replaces && (S_ISDIR(old.st_mode) || (S_ISREG(old.st_mode) && ReadOnlyFile(old)))) {
    error = kDosAccessDenied;
    return Naming::kFailed;
  }
  if (replaces && S_ISREG(old.st_mode)) TakeModeOf(entry.fd, old, mine);

  LockCarry carry;
  if (replaces) {
    const int carried = PrepareLockCarry(old, temp, entry.tempName, mine, carry);
    if (carried == ESTALE) return Naming::kAgain;
    if (carried != 0) {
      error = DosErrorFromErrno(carried, kDosGeneralFailure);
      return Naming::kFailed;
    }
  }
  bool exchanged = false;
  int result = renameat2(temp, entry.tempName, target, base, replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE);
  if (result == 0) {
    exchanged = replaces;
  } else if (errno == EINVAL) {
    // A file system without the exchange: the rename replaces in one step too, and what a
    // swap of the temporary name put there is found by the check below.
    result = renameat(temp, entry.tempName, target, base);
  }
  if (result != 0) {
    const int failure = errno;
    CancelLockCarry(carry);
    // The other name came or went meanwhile (ENOENT also when the temporary one went).
    if (failure == ENOENT || failure == EEXIST) return Naming::kAgain;
    error = failure == EXDEV ? uint16_t{kDosNotSameDevice} : DosErrorFromErrno(failure, kDosWriteFault);
    return Naming::kFailed;
  }

  struct stat named;
  if (fstatat(target, base, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, mine)) {
    CompleteLockCarry(carry);
    // The file that had the name, or whatever took the temporary name after the exchange.
    if (exchanged) unlinkat(temp, entry.tempName, 0);
    entry.tempName[0] = '\0';
    return Naming::kDone;
  }
  CancelLockCarry(carry);
  if (exchanged) renameat2(temp, entry.tempName, target, base, RENAME_EXCHANGE);
  return Naming::kAgain;
}

}  // namespace

void AllowUnnamedFiles(bool allowed) { unnamedAllowed = allowed; }

uint16_t DosCreateUnnamed(const char* folder, uint16_t& handle) {
  Serve();
  const size_t folderLength = std::strlen(folder);
  if (folderLength > 0 && !EndsDosFolder(folder[folderLength - 1])) return kDosPathNotFound;
  const int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  int folderFd = -1;
  if (uint16_t error = OpenFolder(folder, folderFd)) return error;
  SweepLeftovers(folderFd);
  int fd = -1;
  char name[kTempNameLength + 1];
  uint16_t error = MakeFileIn(folderFd, fd, name);
  if (error == kDosOk) error = ShareUnnamed(fd);
  if (error != kDosOk) {
    if (fd >= 0) {
      if (name[0] != '\0') RemoveTempName(folderFd, name, fd);
      close(fd);
    }
    close(folderFd);
    return error;
  }
  Install(fd, true, true, slot, handle);
  table.entries[slot].folder = folderFd;
  std::memcpy(table.entries[slot].tempName, name, sizeof name);
  return kDosOk;
}

uint16_t DosNameHandle(uint16_t handle, const char* name) {
  Serve();
  HandleEntry* entry = Lookup(handle);
  if (entry == nullptr || entry->slot != Slot::kFile) return kDosInvalidHandle;
  if (entry->folder < 0) return kDosInvalidFunction;
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path)) return error;
  char* slash = std::strrchr(path, '/');
  const char* base = path;
  char folder[PATH_MAX] = ".";
  if (slash != nullptr) {
    base = slash + 1;
    if (base[0] == '\0') return kDosAccessDenied;  // the root folder
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
  }
  const int target = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (target < 0) return errno == ENOENT ? uint16_t{kDosPathNotFound} : DosErrorFromErrno(errno, kDosGeneralFailure);
  struct stat st;
  uint16_t error = kDosOk;
  if (fstat(target, &st) != 0)
    error = DosErrorFromErrno(errno, kDosGeneralFailure);
  else if (ReadOnlyFolder(st))
    error = kDosAccessDenied;
  for (int attempt = 0; error == kDosOk && attempt < kNameTries; ++attempt) {
    if (entry->tempName[0] == '\0') {
      bool impossible = false;
      error = LinkUnnamed(*entry, impossible);
      if (error != kDosOk) break;
      if (impossible) {
        unnamedLinkable = false;
        error = MakeAgain(handle, *entry);
        continue;
      }
    }
    struct stat mine;
    struct stat named;
    if (fstat(entry->fd, &mine) != 0 || fstatat(TempFolder(*entry), entry->tempName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(mine, named)) {
      entry->tempName[0] = '\0';
      error = MakeAgain(handle, *entry);
      continue;
    }
    const Naming naming = Replace(*entry, target, base, error);
    if (naming == Naming::kDone) {
      close(target);
      CloseLinkFolder(*entry);
      close(entry->folder);
      entry->folder = -1;
      return kDosOk;
    }
    if (naming == Naming::kFailed) break;
  }
  close(target);
  // Something kept taking the temporary name: the file stays unnamed, the name as it is; the
  // close removes the temporary name and the link folder.
  return error == kDosOk ? uint16_t{kDosAccessDenied} : error;
}

}  // namespace pc
