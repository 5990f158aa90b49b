#pragma once
// File sharing between processes: each open records what it does and what it denies as
// open-file-description locks on bytes far past any real data, and checks the records of
// every other open before it takes its own. The rules are those of DOS with file sharing
// loaded (docs/files.md has the table).

#include <cstdint>

namespace pc {

struct ShareRequest {
  bool reads = false;
  bool writes = false;
  bool deniesRead = false;
  bool deniesWrite = false;
  bool compat = false;  // compatibility mode: shared only with the same process's compat opens
};

// The request an open-mode byte makes. A compatibility-mode open for reading of a read-only
// file shares as deny-write, so that many readers may hold it. The caller has checked that
// the access and sharing fields are valid.
ShareRequest ShareRequestFor(uint8_t openMode, bool readOnlyFile);

// Checks the request against every other open of the file and, when none conflicts, records
// it on fd (a file opened for reading). Returns kDosOk, kDosSharingViolation, or another DOS
// error code when the locks cannot be taken. The records end when fd's open file description
// is closed, also when its process exits or is killed.
uint16_t AcquireShare(int fd, const ShareRequest& request);

// Whether an open of the file other than fd's holds share records: some process that keeps
// these records has the file open. Returns kDosOk or the DOS error of the query.
uint16_t HeldElsewhere(int fd, bool& held);

}  // namespace pc
