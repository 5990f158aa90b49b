#pragma once
// Files of fixed records over the handle calls. The open for reading uses the current open
// mode (FileMode), so a caller chooses the sharing by setting the mode right before.
// Results go to the same I/O result as the text layer.

#include <cstdint>

#include "platform/dos/textfile.h"

namespace pc {

struct RecFile {
  int16_t handle = -1;
  bool open = false;
  uint16_t recordSize = 0;
  char name[kTextNameSize] = {};
};

void AssignRecords(RecFile& file, const char* name, uint16_t recordSize);
// Opens an existing file with the current open mode.
void ResetRecords(RecFile& file);
// Whole records in the file; a trailing partial record does not count.
int32_t RecordCount(RecFile& file);
void SeekRecord(RecFile& file, int32_t record);
// Reads one whole record; a short read is kIoDiskRead.
void ReadRecord(RecFile& file, uint8_t* record);
void CloseRecords(RecFile& file);

}  // namespace pc
