#pragma once
// DOS file handles on Linux. Names are DOS names: "\" and "/" both separate folders, each
// component is matched case-insensitively, a drive letter maps to the folder named by
// VORLEX_DRIVE_<letter>. Open-mode bytes carry access in bits 0-2 and sharing in bits 4-6,
// and the sharing holds between processes. Every call returns a DOS error code, 0 on success.

#include <cstdint>

#include "platform/dos/dos_codes.h"

namespace pc {

// The process-wide open mode that the record-file open uses; 2 at program start.
uint8_t FileMode();
void SetFileModeByte(uint8_t mode);

// Closes every file handle, as the end of a process does; the standard devices stay.
void CloseAllHandles();

uint16_t DosOpen(const char* name, uint8_t openMode, uint16_t& handle);
// Creates the file, or truncates an existing one to length 0; opened for reading and writing.
uint16_t DosCreate(const char* name, uint8_t attributes, uint16_t& handle);
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t DosClose(uint16_t handle);
enum class SeekFrom : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };
uint16_t DosSeek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& position);

}  // namespace pc
