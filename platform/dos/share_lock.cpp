#include "platform/dos/share_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_codes.h"

// The sharing table (docs/files.md explains it). Rows: an open already there; columns: a new
// open by another process. Y succeeds, - fails with 32, P succeeds only within one process.
// A compatibility read of a read-only file counts as deny write.
//
//   first open   |   Compat    |   DenyAll   |  DenyWrite  |  DenyRead   |  DenyNone
//                |  R   W   RW |  R   W   RW |  R   W   RW |  R   W   RW |  R   W   RW
//   Compat    *  |  P   P   P  |  -   -   -  |  -   -   -  |  -   -   -  |  -   -   -
//   DenyAll   *  |  -   -   -  |  -   -   -  |  -   -   -  |  -   -   -  |  -   -   -
//   DenyWrite R  |  -   -   -  |  -   -   -  |  Y   -   -  |  -   -   -  |  Y   -   -
//   DenyWrite W  |  -   -   -  |  -   -   -  |  -   -   -  |  Y   -   -  |  Y   -   -
//   DenyWrite RW |  -   -   -  |  -   -   -  |  -   -   -  |  -   -   -  |  Y   -   -
//   DenyRead  R  |  -   -   -  |  -   -   -  |  -   Y   -  |  -   -   -  |  -   Y   -
//   DenyRead  W  |  -   -   -  |  -   -   -  |  -   -   -  |  -   Y   -  |  -   Y   -
//   DenyRead  RW |  -   -   -  |  -   -   -  |  -   -   -  |  -   -   -  |  -   Y   -
//   DenyNone  R  |  -   -   -  |  -   -   -  |  Y   Y   Y  |  -   -   -  |  Y   Y   Y
//   DenyNone  W  |  -   -   -  |  -   -   -  |  -   -   -  |  Y   Y   Y  |  Y   Y   Y
//   DenyNone  RW |  -   -   -  |  -   -   -  |  -   -   -  |  -   -   -  |  Y   Y   Y
//
// Every record is a read lock, since a file opened for reading alone can take no other
// kind; a record is looked for with F_OFD_GETLK and a write lock, which every read lock of
// another open file description conflicts with. A short flock() gate around the look and
// the take keeps two openers from passing each other.

namespace pc {

namespace {

// Far past any file DOS could address, and far from the end of the offset range.
constexpr off_t kShareBase = off_t{1} << 62;
constexpr off_t kHoldsRead = kShareBase + 0;
constexpr off_t kHoldsWrite = kShareBase + 1;
constexpr off_t kDeniesRead = kShareBase + 2;
constexpr off_t kDeniesWrite = kShareBase + 3;
constexpr off_t kSharingOpen = kShareBase + 4;  // opened with one of the deny modes
// One byte per process id from here on: that process holds a compatibility-mode open.
constexpr off_t kCompatBase = kShareBase + 16;
constexpr off_t kToEnd = 0;  // a lock length of 0 reaches to the end of the offset range

uint16_t LockError(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES:
      return kDosSharingViolation;
    case EBADF:
      return kDosInvalidHandle;
    default:
      return kDosGeneralFailure;
  }
}

// Whether an open file description other than fd's holds a record in the range.
uint16_t Held(int fd, off_t start, off_t length, bool& held) {
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = start;
  query.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &query) != 0) return LockError(errno);
  held = query.l_type != F_UNLCK;
  return kDosOk;
}

uint16_t Record(int fd, off_t at) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return LockError(errno);
  return kDosOk;
}

struct Range {
  bool applies;
  off_t start;
  off_t length;
};

uint16_t CheckAndRecord(int fd, const ShareRequest& request) {
  const off_t ownCompat = kCompatBase + getpid();
  const Range conflicts[] = {
      {request.compat, kSharingOpen, 1},
      {request.compat, kCompatBase, ownCompat - kCompatBase},  // other processes' compat opens
      {request.compat, ownCompat + 1, kToEnd},
      {!request.compat, kCompatBase, kToEnd},
      {request.reads, kDeniesRead, 1},
      {request.writes, kDeniesWrite, 1},
      {request.deniesRead, kHoldsRead, 1},
      {request.deniesWrite, kHoldsWrite, 1},
  };
  for (const Range& range : conflicts) {
    if (!range.applies) continue;
    bool held = false;
    if (uint16_t error = Held(fd, range.start, range.length, held)) return error;
    if (held) return kDosSharingViolation;
  }

  const Range records[] = {
      {request.reads, kHoldsRead, 1},       {request.writes, kHoldsWrite, 1},
      {request.deniesRead, kDeniesRead, 1}, {request.deniesWrite, kDeniesWrite, 1},
      {!request.compat, kSharingOpen, 1},   {request.compat, ownCompat, 1},
  };
  for (const Range& range : records) {
    if (!range.applies) continue;
    if (uint16_t error = Record(fd, range.start)) return error;
  }
  return kDosOk;
}

}  // namespace

ShareRequest ShareRequestFor(uint8_t openMode, bool readOnlyFile) {
  const uint8_t access = openMode & kAccessMask;
  ShareRequest request;
  request.reads = access != kAccessWrite;
  request.writes = access != kAccessRead;
  switch (openMode & kShareMask) {
    case kShareCompat:
      if (access == kAccessRead && readOnlyFile)
        request.deniesWrite = true;
      else
        request.compat = true;
      break;
    case kShareDenyAll:
      request.deniesRead = true;
      request.deniesWrite = true;
      break;
    case kShareDenyWrite:
      request.deniesWrite = true;
      break;
    case kShareDenyRead:
      request.deniesRead = true;
      break;
    default:
      break;
  }
  return request;
}

uint16_t AcquireShare(int fd, const ShareRequest& request) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return LockError(errno);
  }
  uint16_t result = CheckAndRecord(fd, request);
  flock(fd, LOCK_UN);
  return result;
}

uint16_t HeldElsewhere(int fd, bool& held) { return Held(fd, kShareBase, kToEnd, held); }

}  // namespace pc
