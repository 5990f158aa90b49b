// Locks on a name: an open-file-description lock on one byte of the file the name names,
// taken on a descriptor of the lock's own. A lock that has waited checks that the name still
// names the file it locked, and starts again on the file there now when a rename replaced it
// meanwhile; so a waiter never ends up holding a file that is no longer the one named.

#include "platform/dos/locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/names.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

constexpr int kLockSlots = 4;
// Far past any data DOS could address, and apart from the share records at 2^62 and up.
constexpr off_t kLockByte = off_t{1} << 61;
constexpr int64_t kNanosPerMilli = 1'000'000;

struct LockSlot {
  int fd = -1;
  LockKind kind = LockKind::kShared;
  dev_t device = 0;
  ino_t inode = 0;
};

LockSlot slots[kLockSlots];

int OpenFlags(LockKind kind) {
  // A write lock can be taken only on a descriptor open for writing.
  return (kind == LockKind::kExclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
}

// 0, or the errno value: EAGAIN while another open file holds a lock that conflicts.
int SetLock(int fd, LockKind kind) {
  struct flock lock = {};
  lock.l_type = kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool Busy(int error) { return error == EAGAIN || error == EACCES; }

// A read-only disk refuses the exclusive lock's open for writing as DOS refuses a write to a
// write-protected disk (19), which is what an update then reports.
uint16_t OpenError(int error) { return DosErrorFromErrno(error, kDosGeneralFailure); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int FreeSlot() {
  for (int i = 0; i < kLockSlots; ++i)
    if (slots[i].fd < 0) return i;
  return -1;
}

// Opens the file at the path and locks it, waiting while another process holds it. held is
// the file locked; the caller checks that it is still the one named.
uint16_t OpenAndLock(const char* path, LockKind kind, int64_t deadline, int& fd, struct stat& held) {
  fd = open(path, OpenFlags(kind));
  if (fd < 0) return OpenError(errno);
  uint16_t result = kDosOk;
  if (fstat(fd, &held) != 0)
    result = kDosGeneralFailure;
  else if (S_ISDIR(held.st_mode))
    result = kDosAccessDenied;
  // The read-only attribute is the owner's write bit, refused here because root opens anything.
  else if (kind == LockKind::kExclusive && (held.st_mode & S_IWUSR) == 0)
    result = kDosAccessDenied;
  while (result == kDosOk) {
    const int error = SetLock(fd, kind);
    if (error == 0) return kDosOk;
    if (!Busy(error))
      result = kDosGeneralFailure;
    else if (TheMachine().Nanoseconds() >= deadline)
      result = kDosLockViolation;
    else
      Delay(kLockRetryMs);
  }
  close(fd);
  fd = -1;
  return result;
}

}  // namespace

uint16_t DosLockFile(const char* name, LockKind kind, uint16_t& lock) {
  Serve();
  const int slot = FreeSlot();
  if (slot < 0) return kDosTooManyOpenFiles;
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path)) return error;

  const int64_t deadline = TheMachine().Nanoseconds() + int64_t{kLockWaitMs} * kNanosPerMilli;
  for (;;) {
    int fd = -1;
    struct stat held;
    if (uint16_t error = OpenAndLock(path, kind, deadline, fd, held)) return error;
    struct stat named;
    if (stat(path, &named) == 0 && SameFile(held, named)) {
      slots[slot] = LockSlot{fd, kind, held.st_dev, held.st_ino};
      lock = static_cast<uint16_t>(slot);
      return kDosOk;
    }
    // Replaced (or removed) while the lock waited: the lock is wanted on the file named now.
    close(fd);
    if (TheMachine().Nanoseconds() >= deadline) return kDosLockViolation;
  }
}

bool HoldsLockOn(dev_t device, ino_t inode) {
  for (const LockSlot& slot : slots)
    if (slot.fd >= 0 && slot.device == device && slot.inode == inode) return true;
  return false;
}

namespace {

void Release(LockSlot& slot) {
  if (slot.fd < 0) return;
  close(slot.fd);
  const LockSlot released = slot;
  slot = LockSlot{};
  if (!HoldsLockOn(released.device, released.inode)) StopReadingAheadOf(released.device, released.inode);
}

}  // namespace

uint16_t DosUnlockFile(uint16_t lock) {
  Serve();
  if (lock >= kLockSlots || slots[lock].fd < 0) return kDosInvalidHandle;
  Release(slots[lock]);
  return kDosOk;
}

void ReleaseAllLocks() {
  for (LockSlot& slot : slots) Release(slot);
}

int RenameKeepingLocks(const char* from, const char* to) {
  int carried = -1;
  struct stat target;
  if (stat(to, &target) == 0) {
    for (int i = 0; i < kLockSlots && carried < 0; ++i)
      if (slots[i].fd >= 0 && slots[i].device == target.st_dev && slots[i].inode == target.st_ino) carried = i;
  }
  int fd = -1;
  struct stat incoming;
  if (carried >= 0) {
    fd = open(from, OpenFlags(slots[carried].kind));
    if (fd < 0) return errno;
    int error = fstat(fd, &incoming) != 0 ? errno : SetLock(fd, slots[carried].kind);
    if (error != 0) {
      close(fd);
      return error;
    }
  }
  if (rename(from, to) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    return error;
  }
  if (carried >= 0) {
    close(slots[carried].fd);
    slots[carried] = LockSlot{fd, slots[carried].kind, incoming.st_dev, incoming.st_ino};
  }
  return 0;
}

int PrepareLockCarry(const struct stat& target, int folder, const char* name, const struct stat& incoming,
                     LockCarry& carry) {
  carry = LockCarry{};
  int held = -1;
  for (int i = 0; i < kLockSlots && held < 0; ++i)
    if (slots[i].fd >= 0 && slots[i].device == target.st_dev && slots[i].inode == target.st_ino) held = i;
  if (held < 0) return 0;
  const int fd = openat(folder, name, OpenFlags(slots[held].kind) | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? ESTALE : errno;
  struct stat opened;
  int error = fstat(fd, &opened) != 0 ? errno : 0;
  if (error == 0 && !SameFile(opened, incoming)) error = ESTALE;
  if (error == 0) error = SetLock(fd, slots[held].kind);
  if (error != 0) {
    close(fd);
    return error;
  }
  carry = LockCarry{held, fd, opened.st_dev, opened.st_ino};
  return 0;
}

void CompleteLockCarry(LockCarry& carry) {
  if (carry.fd < 0) return;
  LockSlot& slot = slots[carry.slot];
  close(slot.fd);
  slot = LockSlot{carry.fd, slot.kind, carry.device, carry.inode};
  carry = LockCarry{};
}

void CancelLockCarry(LockCarry& carry) {
  if (carry.fd >= 0) close(carry.fd);
  carry = LockCarry{};
}

}  // namespace pc
