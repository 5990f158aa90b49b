#pragma once
// Locks on a file by its name, between processes: shared to read the file, exclusive to
// replace it. DOS locks regions of an open handle (function 5Ch); a file that is replaced by
// a rename is a new file behind the same name, so these locks belong to the name instead: a
// lock taken waits until it holds the file that the name names at that moment, and a rename
// of a file onto a name this process holds locked keeps the name locked (DosRename).
//
// The locks are advisory, as the share records are: they keep out only programs that take
// them too. A lock ends when it is released, and when its process exits or is killed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/dos/dos_codes.h"

namespace pc {

enum class LockKind : uint8_t { kShared, kExclusive };

// A lock that another process holds is tried again every kLockRetryMs, with the machine
// served and the CPU released meanwhile, for kLockWaitMs of the machine's clock; after that
// the call gives up with kDosLockViolation.
constexpr uint32_t kLockRetryMs = 20;
constexpr uint32_t kLockWaitMs = 5000;

// Locks the file the name names. Returns kDosOk and the lock's number, or kDosFileNotFound,
// kDosPathNotFound, kDosAccessDenied (an exclusive lock needs a file that may be written),
// kDosTooManyOpenFiles (every lock of the process in use), kDosLockViolation.
uint16_t DosLockFile(const char* name, LockKind kind, uint16_t& lock);
uint16_t DosUnlockFile(uint16_t lock);
// Whether this process holds a lock on the file.
bool HoldsLockOn(dev_t device, ino_t inode);
// Releases every lock of the process, as the end of the process does.
void ReleaseAllLocks();

// The rename's part, on Linux paths: renames from onto to, and when this process holds a
// lock on the file at to, first takes the same lock on the file at from, so that the name
// stays locked without a gap. Returns 0 or the errno value of the failure.
int RenameKeepingLocks(const char* from, const char* to);

// The same for a file that takes a name by its descriptor (DosNameHandle), in three steps.
// Before: when this process holds a lock on target (the file the name names now, as lstat
// gives it), the same lock is taken on incoming, opened afresh at its name in the folder
// without following a link; ESTALE when that name no longer names incoming, else 0 or the
// errno value. Then, once the name names incoming, Complete moves the name's lock onto it;
// when it does not, Cancel drops the new lock and the name's lock stays as it was.
struct LockCarry {
  int slot = -1;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
int PrepareLockCarry(const struct stat& target, int folder, const char* name, const struct stat& incoming,
                     LockCarry& carry);
void CompleteLockCarry(LockCarry& carry);
void CancelLockCarry(LockCarry& carry);

}  // namespace pc
