#include "sharedfile/sharedfile.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"

uint16_t lastShareError = 0;

namespace {

constexpr uint8_t kShareModeCount = 6;
constexpr uint8_t kFirstSharingVersion = 3;
constexpr int16_t kNoHandle = -1;
constexpr int16_t kLastStandardHandle = 4;

// The open-mode byte of each share mode: with file sharing (DOS 3 and later), and the
// access part alone before it.
constexpr uint8_t kSharingModes[kShareModeCount] = {
    pc::kAccessRead | pc::kShareDenyWrite,   pc::kAccessWrite | pc::kShareDenyAll,
    pc::kAccessReadWrite | pc::kShareCompat, pc::kAccessRead | pc::kShareDenyNone,
    pc::kAccessWrite | pc::kShareDenyNone,   pc::kAccessReadWrite | pc::kShareDenyNone,
};
constexpr uint8_t kAccessOnlyModes[kShareModeCount] = {
    pc::kAccessRead, pc::kAccessWrite, pc::kAccessReadWrite,
    pc::kAccessRead, pc::kAccessWrite, pc::kAccessReadWrite,
};

}  // namespace

void SetFileMode(uint8_t mode) {
  if (mode >= kShareModeCount) return;
  const bool sharing = pc::DosMajorVersion() >= kFirstSharingVersion;
  pc::SetFileModeByte(sharing ? kSharingModes[mode] : kAccessOnlyModes[mode]);
}

int16_t ShareOpen(const char* name, uint8_t openMode) {
  uint16_t handle = 0;
  const uint16_t error = pc::DosOpen(name, openMode, handle);
  if (error != pc::kDosOk) {
    lastShareError = error;
    return kNoHandle;
  }
  return static_cast<int16_t>(handle);
}

int16_t ShareCreate(const char* name) {
  uint16_t handle = 0;
  const uint16_t error = pc::DosCreate(name, 0, handle);
  if (error != pc::kDosOk) {
    lastShareError = error;
    return kNoHandle;
  }
  return static_cast<int16_t>(handle);
}

uint16_t ShareRead(int16_t handle, void* buffer, uint16_t count) {
  uint16_t done = 0;
  const uint16_t error = pc::DosRead(static_cast<uint16_t>(handle), buffer, count, done);
  if (error != pc::kDosOk) {
    lastShareError = error;
    return 0;
  }
  return done;
}

void ShareWrite(int16_t handle, const void* buffer, uint16_t count) {
  uint16_t done = 0;
  const uint16_t error = pc::DosWrite(static_cast<uint16_t>(handle), buffer, count, done);
  if (error != pc::kDosOk)
    lastShareError = error;
  else if (done < count)
    lastShareError = pc::kDosDiskFull;  // DOS reports a full disk as a short count
}

void ShareClose(int16_t handle) {
  if (handle >= 0 && handle <= kLastStandardHandle) return;
  const uint16_t error = pc::DosClose(static_cast<uint16_t>(handle));
  if (error != pc::kDosOk) lastShareError = error;
}

void AssignShared(pc::TextRec& file, const char* name) {
  file.handle = kNoHandle;
  file.mode = pc::TextMode::kClosed;
  file.bufSize = pc::kTextBufferSize;
  file.openFunc = SharedOpen;
  std::strncpy(file.name, name, pc::kTextNameSize - 1);
  file.name[pc::kTextNameSize - 1] = '\0';
}

int SharedOpen(pc::TextRec& file) {
  file.closeFunc = SharedClose;
  file.flushFunc = SharedFlush;
  if (file.mode == pc::TextMode::kInput) {
    SetFileMode(ReadWriteDenyNone);
    file.handle = ShareOpen(file.name, pc::FileMode());
    file.inOutFunc = SharedFill;
  } else {
    file.handle = ShareCreate(file.name);
    file.inOutFunc = SharedWriteOut;
  }
  file.bufPos = 0;
  file.bufEnd = 0;
  const int result = file.handle == kNoHandle ? lastShareError : 0;
  SetFileMode(ReadWriteCompat);
  return result;
}

void AssignSharedHandle(pc::TextRec& file, int16_t handle) {
  AssignShared(file, "");
  file.handle = handle;
  file.openFunc = SharedOpenHandle;
}

int SharedOpenHandle(pc::TextRec& file) {
  file.closeFunc = SharedClose;
  file.flushFunc = SharedFlush;
  file.inOutFunc = file.mode == pc::TextMode::kInput ? SharedFill : SharedWriteOut;
  file.bufPos = 0;
  file.bufEnd = 0;
  return file.handle == kNoHandle ? pc::kDosInvalidHandle : 0;
}

int SharedFill(pc::TextRec& file) {
  file.bufEnd = ShareRead(file.handle, file.buffer, pc::kTextBufferSize);
  file.bufPos = 0;
  return 0;
}

int SharedWriteOut(pc::TextRec& file) {
  ShareWrite(file.handle, file.buffer, file.bufPos);
  file.bufPos = 0;
  file.bufEnd = 0;
  return 0;
}

int SharedFlush(pc::TextRec&) { return 0; }

int SharedClose(pc::TextRec& file) {
  ShareClose(file.handle);
  file.handle = kNoHandle;
  file.bufPos = 0;
  file.bufEnd = 0;
  SetFileMode(ReadWriteCompat);
  return 0;
}
