#pragma once
// The vocabulary of DOS file calls: error codes, open-mode fields, file attributes.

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
  kDosNotSameDevice = 17,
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

}  // namespace pc
