#pragma once
// DOS file handles on Linux. Names are DOS names: "\" and "/" both separate folders, each
// component is matched case-insensitively, a drive letter maps to the folder named by
// VORLEX_DRIVE_<letter>. Open-mode bytes carry access in bits 0-2 and sharing in bits 4-6,
// and the sharing holds between processes. Every call returns a DOS error code, 0 on success.

#include <cstdint>

namespace pc {

enum DosError : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInvalidAccess = 12,
  kDosInvalidDrive = 15,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
  kDosFileExists = 80,
};

// Open-mode byte fields.
constexpr uint8_t kAccessMask = 0x07;
constexpr uint8_t kAccessRead = 0x00;
constexpr uint8_t kAccessWrite = 0x01;
constexpr uint8_t kAccessReadWrite = 0x02;
constexpr uint8_t kShareMask = 0x70;
constexpr uint8_t kShareCompat = 0x00;
constexpr uint8_t kShareDenyAll = 0x10;
constexpr uint8_t kShareDenyWrite = 0x20;
constexpr uint8_t kShareDenyRead = 0x30;
constexpr uint8_t kShareDenyNone = 0x40;

// File attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Names longer than this are refused with kDosPathNotFound, never cut.
constexpr int kMaxDosName = 64;

// The process-wide open mode that the record-file open uses; 2 at program start.
uint8_t FileMode();
void SetFileModeByte(uint8_t mode);

uint16_t DosOpen(const char* name, uint8_t openMode, uint16_t& handle);
// Creates the file, or truncates an existing one to length 0; opened for reading and writing.
uint16_t DosCreate(const char* name, uint8_t attributes, uint16_t& handle);
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t DosClose(uint16_t handle);
enum class SeekFrom : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };
uint16_t DosSeek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& position);

// The directory search (find first) for one name: kDosOk when an entry matches the name and
// the attribute mask, kDosNoMoreFiles when none does, kDosPathNotFound for a bad folder.
uint16_t DosFindFirst(const char* name, uint8_t attributeMask);

// The Linux path a DOS name stands for: an existing entry of any case, or the name as given
// where it does not exist (so that a create makes it). Returns a DOS error code.
uint16_t ResolveDosName(const char* name, char* out, unsigned outSize);

}  // namespace pc
