// A folder that vorlex-league reads and writes in, opened once and reached through its
// descriptor from then on: a folder swapped for a link meanwhile changes nothing. Entries are
// made, read and replaced relative to it without following a link; a file is replaced through
// the platform's call that the door's bulletins use (platform/dos/dosfile.h: a new file of no
// name, named once whole and on the disk).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace league {

class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  // The folder at path (the sysop's to place, through links if so).
  bool Open(const std::string& path, std::string& why);
  // The folder name in parent, made when missing (make), never through a link.
  bool OpenChild(const Folder& parent, const std::string& name, bool make, std::string& why);

  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  int Descriptor() const { return fd_; }

  // The entry that answers to name without regard to case (the one spelled so first), or "".
  std::string Find(const std::string& name) const;
  // Every entry but "." and "..", sorted by name.
  std::vector<std::string> Entries() const;
  bool IsFolder(const std::string& name) const;

  enum class ReadResult { kRead, kAbsent, kLink, kFailed };
  // The file's bytes, at most max: a plain file. kLink (with why) for a link, which is read
  // only when followLink is set; kFailed with why for a folder, a larger file, a read error.
  ReadResult Read(const std::string& name, size_t max, std::string& bytes, std::string& why,
                  bool followLink = false) const;
  // The file replaced by the bytes whole, or made; false with why.
  bool Replace(const std::string& name, const std::string& bytes, std::string& why) const;
  bool Remove(const std::string& name) const;

  // The folder as the platform's DOS calls reach it: a drive letter's folder.
  const std::string& DriveFolder() const { return drive_; }

 private:
  // Holds fd, the open folder at path, in place of what it held.
  void Take(int fd, const std::string& path);

  int fd_ = -1;
  std::string path_;
  std::string drive_;
};

}  // namespace league
