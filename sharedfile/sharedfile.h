#pragma once
// DOS open modes with file sharing, thin handle calls that keep the last DOS error, and the
// driver through which the door's text files are read and written.

#include <cstdint>

#include "platform/dos/textfile.h"

enum ShareMode : uint8_t {
  ReadDenyWrite = 0,
  WriteDenyAll = 1,
  ReadWriteCompat = 2,
  ReadDenyNone = 3,
  WriteDenyNone = 4,
  ReadWriteDenyNone = 5,
};

// Sets the current open mode for the mode, by the DOS major version asked at every call.
// A value outside 0 to 5 changes nothing.
void SetFileMode(uint8_t mode);

// The DOS error code of the most recent handle call that failed.
extern uint16_t lastShareError;

int16_t ShareOpen(const char* name, uint8_t openMode);
int16_t ShareCreate(const char* name);
uint16_t ShareRead(int16_t handle, void* buffer, uint16_t count);
// A write that stores fewer bytes than asked (a full disk) leaves kDosDiskFull in lastShareError.
void ShareWrite(int16_t handle, const void* buffer, uint16_t count);
// Leaves handles 0 to 4 (the ones DOS opens for every program) alone.
void ShareClose(int16_t handle);

// Prepares the text file's record for the driver below; closed, bound to the name.
void AssignShared(pc::TextRec& file, const char* name);

// Binds the text file to a handle that is already open for reading and writing, such as a
// file made by pc::DosCreateUnnamed, which has no name to open it by: opening the text file
// goes on through that handle, and closing it closes the handle.
void AssignSharedHandle(pc::TextRec& file, int16_t handle);

// The driver's routines.
int SharedOpen(pc::TextRec& file);
int SharedOpenHandle(pc::TextRec& file);
int SharedFill(pc::TextRec& file);
int SharedWriteOut(pc::TextRec& file);
int SharedFlush(pc::TextRec& file);
int SharedClose(pc::TextRec& file);
