#include "platform/dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dosfile.h"
#include "platform/dos/pstring.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

// Read from the folder's start, on the stack: the deepest frame of the door's start, so its
// size is a page or two of every node's stack (8 KiB read a 20,000-file folder no faster).
constexpr unsigned kDirentBufferSize = 2048;
constexpr unsigned kEntryNameMax = 256;
constexpr int kDriveLetters = 26;

// The folders the machine handed over at its start, by letter; the strings are the machine's.
const char* driveFolders[kDriveLetters] = {};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return UpperAscii(c) >= 'A' && UpperAscii(c) <= 'Z'; }

bool SameIgnoringCase(const char* entry, const char* component, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (entry[i] == '\0' || UpperAscii(entry[i]) != UpperAscii(component[i])) return false;
  return entry[length] == '\0';
}

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

class PathBuilder {
 public:
  PathBuilder(char* out, unsigned size) : out_(out), size_(size) { out_[0] = '\0'; }

  const char* Text() const { return length_ == 0 ? "." : out_; }
  unsigned Length() const { return length_; }
  void Cut(unsigned length) {
    length_ = length;
    out_[length_] = '\0';
  }

  bool Append(const char* text, size_t count) {
    if (length_ + count + 1 > size_) return false;
    std::memcpy(out_ + length_, text, count);
    length_ += static_cast<unsigned>(count);
    out_[length_] = '\0';
    return true;
  }
  // Starts a new component after a "/" unless the path is empty or already ends in one.
  bool AppendComponent(const char* text, size_t count) {
    if (length_ > 0 && out_[length_ - 1] != '/' && !Append("/", 1)) return false;
    return Append(text, count);
  }

 private:
  char* out_;
  unsigned size_;
  unsigned length_ = 0;
};

// The component in capitals, or in lower case, into out. False when that is how it was given.
bool Respell(const char* component, size_t length, bool lowerCase, char* out) {
  constexpr char kCaseDistance = 'a' - 'A';
  bool differs = false;
  for (size_t i = 0; i < length; ++i) {
    const char capital = UpperAscii(component[i]);
    out[i] = lowerCase && IsLetter(capital) ? static_cast<char>(capital + kCaseDistance) : capital;
    differs = differs || out[i] != component[i];
  }
  out[length] = '\0';
  return differs;
}

// A name with capitals and small letters both: the one kind of entry that none of the three
// spellings tried by name finds (an entry without small letters is its capitals, one without
// capitals its lower case), and so the one kind a folder's listing is kept for.
bool MixedCase(const char* name, size_t length) {
  bool capital = false;
  bool small = false;
  for (size_t i = 0; i < length; ++i) {
    capital = capital || (name[i] >= 'A' && name[i] <= 'Z');
    small = small || (name[i] >= 'a' && name[i] <= 'z');
  }
  return capital && small;
}

// What the start learnt of the folders it read (KeepFolderListings): each folder's entries in
// mixed case, the only ones its later lookups need the listing for, in one pool of names,
// each behind the number of its folder and ended by a NUL. A folder whose names overflow the
// pool is remembered as such and read at each lookup, as after the start.
constexpr int kListedFoldersMax = 4;
constexpr unsigned kListingPoolSize = 8192;
constexpr unsigned kPoolEntryExtra = 2;  // the folder's number and the NUL
constexpr int kNotListed = -1;

struct ListedFolder {
  dev_t device;
  ino_t inode;
  bool complete;  // every entry in mixed case is in the pool
};

struct FolderListings {
  bool keeping = false;
  int folders = 0;
  ListedFolder folder[kListedFoldersMax];
  unsigned used = 0;
  char pool[kListingPoolSize];
};

FolderListings listings;

int ListedIndex(const struct stat& st) {
  for (int i = 0; i < listings.folders; ++i)
    if (listings.folder[i].device == st.st_dev && listings.folder[i].inode == st.st_ino) return i;
  return kNotListed;
}

// The folder's listing when the start keeps a complete one.
int CompleteListing(const char* folder) {
  struct stat st;
  if (!listings.keeping || listings.folders == 0 || stat(folder, &st) != 0) return kNotListed;
  const int index = ListedIndex(st);
  return index != kNotListed && listings.folder[index].complete ? index : kNotListed;
}

// Calls visit(name, length) for each name of the folder's listing.
template <typename Visit>
void ForEachListed(int index, Visit visit) {
  for (unsigned at = 0; at < listings.used;) {
    const char* name = listings.pool + at + 1;
    const size_t length = std::strlen(name);
    if (listings.pool[at] == index) visit(name, length);
    at += static_cast<unsigned>(length) + kPoolEntryExtra;
  }
}

// A full pool leaves the folder incomplete.
void AddToListing(int index, const char* name, size_t length) {
  if (listings.used + length + kPoolEntryExtra > kListingPoolSize) {
    listings.folder[index].complete = false;
    return;
  }
  listings.pool[listings.used] = static_cast<char>(index);
  std::memcpy(listings.pool + listings.used + 1, name, length);
  listings.pool[listings.used + 1 + length] = '\0';
  listings.used += static_cast<unsigned>(length) + kPoolEntryExtra;
}

// Takes the entry as the match when it matches and comes first in byte order so far.
void Consider(const char* entry, const char* component, size_t length, char* found, bool& have) {
  if (!SameIgnoringCase(entry, component, length)) return;
  if (!have || std::strcmp(entry, found) < 0) {
    std::memcpy(found, entry, length + 1);
    have = true;
  }
}

// Reads the folder for the entry whose name matches the component in any case. Of several,
// the first in byte order wins, so the choice does not depend on the order of the folder.
// While the start keeps listings, the folder's entries in mixed case go into a listing of it
// as it is read; index is then the listing's.
bool ReadFolderForEntry(const char* folder, const char* component, size_t length, char* found, int& index) {
  index = kNotListed;
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const unsigned poolBefore = listings.used;
  struct stat st;
  if (listings.keeping && listings.folders < kListedFoldersMax && fstat(fd, &st) == 0 &&
      ListedIndex(st) == kNotListed) {
    index = listings.folders++;
    listings.folder[index] = ListedFolder{st.st_dev, st.st_ino, true};
  }
  alignas(struct dirent64) char buffer[kDirentBufferSize];
  bool have = false;
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && index != kNotListed) listings.folder[index].complete = false;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (index != kNotListed && listings.folder[index].complete) {
        const size_t size = std::strlen(entry->d_name);
        if (MixedCase(entry->d_name, size)) AddToListing(index, entry->d_name, size);
      }
      Consider(entry->d_name, component, length, found, have);
    }
  }
  close(fd);
  // A folder not read whole, or whose names did not fit, gives the pool's room back.
  if (index != kNotListed && !listings.folder[index].complete) {
    listings.used = poolBefore;
    index = kNotListed;
  }
  return have;
}

// The same answer from the start's listing of the folder, path: an entry of it that is gone
// (this process may have removed or renamed it) is passed over.
bool ListedEntry(int index, PathBuilder& path, const char* component, size_t length, char* found) {
  const unsigned folderLength = path.Length();
  bool have = false;
  ForEachListed(index, [&](const char* name, size_t size) {
    if (size != length || !SameIgnoringCase(name, component, length)) return;
    const bool there = path.AppendComponent(name, size) && Exists(path.Text());
    path.Cut(folderLength);
    if (there) Consider(name, component, length, found, have);
  });
  return have;
}

// A name the folder does not have stays as given, and this process may make it so (a create,
// a rename): in mixed case its listing takes the name from now on, to be found as it is made.
void ListAsPossible(int index, const char* component, size_t length) {
  if (index == kNotListed || !MixedCase(component, length)) return;
  bool listed = false;
  ForEachListed(index, [&](const char* name, size_t size) {
    listed = listed || (size == length && std::memcmp(name, component, length) == 0);
  });
  if (!listed) AddToListing(index, component, length);
}

// The entry of the folder, the path as it stands, whose name matches the component in any
// case: from the start's listing of the folder when it keeps one, else by reading it.
bool FindEntryIgnoringCase(PathBuilder& path, const char* component, size_t length, char* found) {
  int index = CompleteListing(path.Text());
  const bool have = index != kNotListed ? ListedEntry(index, path, component, length, found)
                                        : ReadFolderForEntry(path.Text(), component, length, found, index);
  if (!have) ListAsPossible(index, component, length);
  return have;
}

// Appends one component: the existing entry of any case, or the component as given.
// Returns whether an entry exists. Of entries that differ only in case, the one spelled as
// given wins, then the one in capitals (as DOS programs and the door write names), then the
// one in lower case (as Linux programs often do), then the first in byte order: the first
// three are looked up by name, and the folder is read only when none of them exists.
bool AppendMatching(PathBuilder& path, const char* component, size_t length, bool& fits) {
  const unsigned before = path.Length();
  fits = path.AppendComponent(component, length);
  if (!fits) return false;
  if (Exists(path.Text())) return true;

  if (length >= kEntryNameMax) return false;
  char spelled[kEntryNameMax];
  for (bool lowerCase : {false, true}) {
    if (!Respell(component, length, lowerCase, spelled)) continue;
    path.Cut(before);
    fits = path.AppendComponent(spelled, length);
    if (fits && Exists(path.Text())) return true;
  }
  // The folder is searched as the path cut back in place, whatever the caller's buffer size;
  // the component goes back on as found, or as given when nothing matches.
  char found[kEntryNameMax];
  path.Cut(before);
  const bool have = FindEntryIgnoringCase(path, component, length, found);
  fits = path.AppendComponent(have ? found : component, length);
  return have && fits;
}

}  // namespace

void KeepFolderListings() {
  DropFolderListings();
  listings.keeping = true;
}

void DropFolderListings() {
  listings.keeping = false;
  listings.folders = 0;
  listings.used = 0;
}

void SetDriveFolder(char letter, const char* folder) {
  if (!IsLetter(letter)) return;
  driveFolders[UpperAscii(letter) - 'A'] = folder != nullptr && folder[0] != '\0' ? folder : nullptr;
}

uint16_t ResolveDosName(const char* name, char* out, unsigned outSize) {
  Serve();
  if (outSize == 0) return kDosPathNotFound;
  out[0] = '\0';
  const size_t nameLength = std::strlen(name);
  if (nameLength > static_cast<size_t>(kMaxDosName)) return kDosPathNotFound;
  if (nameLength == 0) return kDosFileNotFound;

  PathBuilder path(out, outSize);
  const char* rest = name;
  if (nameLength >= 2 && name[1] == ':' && IsLetter(name[0])) {
    const char* folder = driveFolders[UpperAscii(name[0]) - 'A'];
    if (folder == nullptr || !IsFolder(folder)) return kDosPathNotFound;
    if (!path.Append(folder, std::strlen(folder))) return kDosPathNotFound;
    rest = name + 2;
  } else if (IsSeparator(name[0]) && !path.Append("/", 1)) {
    return kDosPathNotFound;
  }

  while (*rest != '\0') {
    while (IsSeparator(*rest)) ++rest;
    if (*rest == '\0') break;
    const char* component = rest;
    while (*rest != '\0' && !IsSeparator(*rest)) ++rest;
    const size_t length = static_cast<size_t>(rest - component);
    const char* after = rest;
    while (IsSeparator(*after)) ++after;
    const bool last = *after == '\0';

    bool fits = true;
    const bool exists = AppendMatching(path, component, length, fits);
    if (!fits) return kDosPathNotFound;
    if (!last && (!exists || !IsFolder(path.Text()))) return kDosPathNotFound;
  }
  if (path.Length() == 0) return path.Append(".", 1) ? kDosOk : kDosPathNotFound;
  return kDosOk;
}

uint16_t DosFindFirst(const char* name, uint8_t attributeMask) {
  char path[PATH_MAX];
  if (uint16_t error = ResolveDosName(name, path, sizeof path))
    return error == kDosFileNotFound ? uint16_t{kDosNoMoreFiles} : error;
  // A mask of the volume-label bit alone asks for the label; these disks have none.
  if (attributeMask == kAttrVolume) return kDosNoMoreFiles;
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOTDIR ? kDosPathNotFound : kDosNoMoreFiles;
  if (S_ISDIR(st.st_mode) && (attributeMask & kAttrDirectory) == 0) return kDosNoMoreFiles;
  return kDosOk;
}

}  // namespace pc
