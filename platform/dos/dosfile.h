#pragma once
// DOS file handles on Linux. Names are DOS names: "\" and "/" both separate folders, each
// component is matched case-insensitively, a drive letter maps to the folder named by
// VORLEX_DRIVE_<letter>. Open-mode bytes carry access in bits 0-2 and sharing in bits 4-6,
// and the sharing holds between processes. Every call returns a DOS error code, 0 on success.

#include <sys/types.h>

#include <cstdint>

#include "platform/dos/dos_codes.h"

namespace pc {

// The process-wide open mode that the record-file open uses; 2 at program start.
uint8_t FileMode();
void SetFileModeByte(uint8_t mode);

// Closes every file handle, as the end of a process does; the standard devices stay.
void CloseAllHandles();

// A name lock on the file ends (locks.h): handles open on it read what they ask again, since
// other processes may write it now.
void StopReadingAheadOf(dev_t device, ino_t inode);

// The DOS error code for a failed Linux call's errno; ioFault for an input/output error (a
// read fault or a write fault, by what failed).
uint16_t DosErrorFromErrno(int error, uint16_t ioFault);

uint16_t DosOpen(const char* name, uint8_t openMode, uint16_t& handle);
// Creates the file, or truncates an existing one to length 0; opened for reading and writing.
// Refused with kDosAccessDenied where a new file would go into a read-only folder. Every file
// the calls below make gets the owner's read and write bits and read bits for the rest, less
// what the umask takes: never a write bit for others, whatever the umask.
uint16_t DosCreate(const char* name, uint8_t attributes, uint16_t& handle);
// Function 5Bh: creates the file only when no file has the name, opened for reading and
// writing; kDosFileExists when one has, and that file is left as it is.
uint16_t DosCreateNew(const char* name, uint8_t attributes, uint16_t& handle);
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t DosClose(uint16_t handle);
enum class SeekFrom : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };
uint16_t DosSeek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& position);

// Function 56h: gives the file the new name, which may lie in another folder of the same
// disk. Unlike DOS, an existing file of the new name is replaced in one step, so that a
// reader opens the old file or the new one, never neither; handles open on the old file go
// on reading it. Refused with kDosAccessDenied when the file there is read-only or a folder.
// A lock this process holds on the new name stays held (platform/dos/locks.h).
uint16_t DosRename(const char* oldName, const char* newName);
// Function 68h: what was written through the handle reaches the disk before it returns.
uint16_t DosCommit(uint16_t handle);
// Function 41h: removes the file; kDosAccessDenied for a read-only file or a folder.
uint16_t DosDelete(const char* name);
// Whether a DOS name's folder part may end at c: a separator of either kind or a drive's colon.
inline bool EndsDosFolder(char c) { return c == '\\' || c == '/' || c == ':'; }

// Function 5Ah: creates a new file of a name no file of the folder has, opened for reading and
// writing. path holds the folder, empty or ending in a separator or a drive's colon; the
// call appends the new file's name of kTempNameLength hexadecimal digits. pathSize is the
// size of the buffer, which needs room for the name and the closing NUL.
// The number in the name holds the process id above kTempSequenceBits of a sequence.
constexpr int kTempNameLength = 8;
constexpr int kTempSequenceBits = 8;
uint16_t DosCreateTemp(char* path, unsigned pathSize, uint8_t attributes, uint16_t& handle);

// A file that is to replace another is made here before it has a name, and given the name
// once it is whole, so that no program sees it half written and no program can change what
// it is between the two calls.
//
// DosCreateUnnamed creates a new file in the folder (as for DosCreateTemp: empty or ending in a
// separator or a drive's colon), open for reading and writing, that has no name: no program
// can open it, and it is gone when the handle is closed, or the process ends, before
// DosNameHandle names it. On a file system that keeps no file without a name, it has a name of
// DosCreateTemp's kind meanwhile, opened without following a link and removed by the close.
// The call first removes the files of that kind that the folder holds and that no living
// process holds: what a process killed in the middle of a replacement leaves. Refused with
// kDosAccessDenied when the folder is read-only (its owner's write bit clear, whoever runs).
uint16_t DosCreateUnnamed(const char* folder, uint16_t& handle);
// Gives the file of a handle made by DosCreateUnnamed the name, in one step, and leaves the
// handle open on it: a reader opens the file there before or this one, never neither, as
// DosRename gives. Only this file takes the name, whatever happens to the folder meanwhile;
// a link of that name is replaced, never followed. The file takes the mode of the file it
// replaces (and its owner, where the process may give it); a new name gets the mode of a new
// file. A lock this process holds on the name stays held (platform/dos/locks.h). Refused with
// kDosAccessDenied for a read-only file there or a folder, or a read-only folder;
// kDosInvalidFunction for a handle that was not made so or has its name already.
uint16_t DosNameHandle(uint16_t handle, const char* name);
// Files without a name are made where the file system keeps them; tests turn that off to run
// the way other file systems take.
void AllowUnnamedFiles(bool allowed);

}  // namespace pc
