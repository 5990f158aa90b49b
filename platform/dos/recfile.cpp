#include "platform/dos/recfile.h"

#include <cstring>

#include "platform/dos/dosfile.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

bool RequireOpen(const RecFile& file) {
  if (file.open) return true;
  SetIoResult(kIoNotOpen);
  return false;
}

// The position of a record, or false when it lies beyond what a DOS seek can reach.
bool RecordOffset(const RecFile& file, int32_t record, int32_t& offset) {
  const int64_t at = static_cast<int64_t>(record) * file.recordSize;
  if (record < 0 || at > INT32_MAX) return false;
  offset = static_cast<int32_t>(at);
  return true;
}

}  // namespace

void AssignRecords(RecFile& file, const char* name, uint16_t recordSize) {
  file.handle = -1;
  file.open = false;
  file.recordSize = recordSize;
  std::strncpy(file.name, name, kTextNameSize - 1);
  file.name[kTextNameSize - 1] = '\0';
}

void ResetRecords(RecFile& file) {
  Serve();
  SetIoResult(0);
  if (file.recordSize == 0) {
    SetIoResult(kIoNotAssigned);
    return;
  }
  if (file.open) CloseRecords(file);
  uint16_t handle = 0;
  const uint16_t error = DosOpen(file.name, FileMode(), handle);
  SetIoResult(error);
  if (error != kDosOk) return;
  file.handle = static_cast<int16_t>(handle);
  file.open = true;
}

int32_t RecordCount(RecFile& file) {
  Serve();
  SetIoResult(0);
  if (!RequireOpen(file)) return 0;
  const uint16_t handle = static_cast<uint16_t>(file.handle);
  uint32_t here = 0;
  uint32_t size = 0;
  uint32_t back = 0;
  uint16_t error = DosSeek(handle, 0, SeekFrom::kCurrent, here);
  if (error == kDosOk) error = DosSeek(handle, 0, SeekFrom::kEnd, size);
  if (error == kDosOk) error = DosSeek(handle, static_cast<int32_t>(here), SeekFrom::kStart, back);
  SetIoResult(error);
  return error == kDosOk ? static_cast<int32_t>(size / file.recordSize) : 0;
}

void SeekRecord(RecFile& file, int32_t record) {
  Serve();
  SetIoResult(0);
  if (!RequireOpen(file)) return;
  int32_t offset = 0;
  if (!RecordOffset(file, record, offset)) {
    SetIoResult(kDosInvalidFunction);
    return;
  }
  uint32_t position = 0;
  SetIoResult(DosSeek(static_cast<uint16_t>(file.handle), offset, SeekFrom::kStart, position));
}

void ReadRecord(RecFile& file, uint8_t* record) {
  Serve();
  SetIoResult(0);
  if (!RequireOpen(file)) return;
  uint16_t done = 0;
  const uint16_t error = DosRead(static_cast<uint16_t>(file.handle), record, file.recordSize, done);
  if (error != kDosOk)
    SetIoResult(error);
  else if (done < file.recordSize)
    SetIoResult(kIoDiskRead);
}

void CloseRecords(RecFile& file) {
  Serve();
  SetIoResult(0);
  if (!RequireOpen(file)) return;
  const uint16_t error = DosClose(static_cast<uint16_t>(file.handle));
  file.handle = -1;
  file.open = false;
  SetIoResult(error);
}

}  // namespace pc
