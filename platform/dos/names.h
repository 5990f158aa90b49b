#pragma once
// DOS names on a Linux file system: each component matched case-insensitively, "\" and "/"
// both separators, a drive letter mapped to the folder its setting names.

#include <cstdint>

#include "platform/dos/dos_codes.h"

namespace pc {

// The folder a drive letter stands for from now on; null or empty: none, so that a name on
// that drive is an error 3. The string must outlive its use (the machine's settings).
void SetDriveFolder(char letter, const char* folder);

// The directory search (find first) for one name: kDosOk when an entry matches the name and
// the attribute mask, kDosNoMoreFiles when none does, kDosPathNotFound for a bad folder.
uint16_t DosFindFirst(const char* name, uint8_t attributeMask);

// The Linux path a DOS name stands for: an existing entry of any case, or the name as given
// where it does not exist (so that a create makes it). Of entries that differ only in case,
// the one spelled as given wins, then the one in capitals, then the one in lower case, then
// the first in byte order; a folder is read only when none of the first three exists.
// Returns a DOS error code.
uint16_t ResolveDosName(const char* name, char* out, unsigned outSize);

// A program's start: from KeepFolderListings to DropFolderListings a folder is read at most
// once for all the names looked up in it. The read keeps the folder's entries in mixed case,
// the only ones the three spellings tried by name miss (up to 4 folders and 8 KiB of names;
// a folder past that is read at each lookup as before), and later lookups in the folder
// answer from them: a name spelled in mixed case that the folder lacked is added, since this
// process may create it, and a kept entry is used only while it still exists. A name another
// process makes in mixed case meanwhile is not seen until the listings are dropped; what
// others make in capitals or lower case is always seen, being looked up by name. The Linux
// machine keeps listings from its start to its first wait (the machine's first block, where
// the door waits for a key, for time or for the line), so that a file another node makes
// later, a bulletin, is found as before.
void KeepFolderListings();
void DropFolderListings();

}  // namespace pc
