#include "tools/vorlex_door/drop_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace launcher {

// The plain range test keeps the result the same in any locale and leaves bytes from 128 up as
// they are, so names in a DOS code page are not damaged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

namespace {

// No drop file comes near these; a file or a line beyond them is not one a BBS wrote.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxLineBytes = 1024;
constexpr char kEndOfFile = 26;

// These are the fewest lines a file may have, and extra lines at the end are let through. The 32
// is different: it is never demanded, it only tells the two SFDOORS.DAT layouts apart.
constexpr size_t kSpitfireLines = 20;
constexpr size_t kSynchronetSfdoorsLines = 32;
constexpr size_t kDoor32Lines = 11;
constexpr size_t kDoorSysLines = 52;
// The thirteenth line, the serial driver in use, tells the launcher nothing, and Synchronet
// leaves it out.
constexpr size_t kDorinfoLines = 12;

// Strips spaces and tabs only. A text of nothing but blanks returns early, since substr would
// throw if it were given npos as its start.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Lines end at LF, CR LF or a lone CR; the DOS end-of-file mark ends the text.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  // True while the current line has characters but no line end yet. It lets an unfinished last
  // line count, while a final line end adds no empty line: "A\r\nB" and "A\r\nB\r\n" both give two
  // lines.
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == kEndOfFile) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      // Steps over the LF of a CR LF pair, which would otherwise add an empty line after every
      // real one and shift all the line numbers the parsers rely on.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

// Reads one kind of file: each field names its line (counted from 1) and what it means.
class Reader {
 public:
  // The error is held by reference, so the DropError must outlive the Reader. The lines are owned
  // here, and nothing changes them after construction.
  Reader(std::vector<std::string> lines, std::string shownName, DropError& error)
      : lines_(std::move(lines)), shownName_(std::move(shownName)), error_(error) {}

  size_t LineCount() const { return lines_.size(); }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Returns false in every case, so that a check can report and leave in one statement: return
  // Fail(...).
  bool Fail(size_t line, const std::string& what) {
    error_.message = shownName_ + ": line " + std::to_string(line) + ": " + what;
    return false;
  }

  // Every line the format has must be there and of a drop file's size.
  bool Expect(size_t count, const char* format) {
    if (lines_.empty()) return Fail(1, "missing: the file is empty");
    // Length is checked before the line count, so a file that is both too short and has an
    // overlong line is reported for the long line. Only the first `count` lines are measured.
    for (size_t i = 0; i < lines_.size() && i < count; ++i) {
      if (lines_[i].size() > kMaxLineBytes) {
        return Fail(i + 1, "longer than " + std::to_string(kMaxLineBytes) + " characters");
      }
    }
    if (lines_.size() < count) {
      return Fail(lines_.size() + 1, std::string("missing: ") + format + " has " +
                                         std::to_string(count) + " lines, this file " +
                                         std::to_string(lines_.size()));
    }
    return true;
  }

  // Control characters are looked for before trimming, so a tab fails the line even at its ends.
  // The loop variable is unsigned because bytes from 128 up would be negative in a signed char and
  // be taken for control characters.
  bool Text(size_t line, const char* what, std::string& out) {
    const std::string& text = lines_[line - 1];
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) return Fail(line, std::string(what) + " holds control characters");
    }
    out = Trim(text);
    return true;
  }

  bool Number(size_t line, const char* what, long& out) {
    return ParseNumber(line, what, Trim(lines_[line - 1]), out);
  }

  // A number at the start of the line, the rest being words such as "BAUD,N,8,1".
  bool LeadingNumber(size_t line, const char* what, long& out) {
    std::string text = Trim(lines_[line - 1]);
    // Cuts the text after an optional sign and the digits: "19200 BAUD,N,8,1" leaves "19200". With
    // no digit in front, ParseNumber gets an empty text or a lone sign and reports the line.
    size_t end = 0;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return ParseNumber(line, what, text.substr(0, end), out);
  }

  // "COM1", "COM1:", "COM0" for a local visit.
  bool ComPort(size_t line, int& out) {
    // "com2:" becomes "COM2:", loses the colon, passes the prefix test and leaves "2" for
    // ParseNumber. "COM" alone leaves nothing and is reported as no number.
    std::string text = Upper(Trim(lines_[line - 1]));
    if (!text.empty() && text.back() == ':') text.pop_back();
    if (text.rfind("COM", 0) != 0) return Fail(line, "the COM port is not COMn: \"" + Shown(line) + "\"");
    long port = 0;
    if (!ParseNumber(line, "the COM port", text.substr(3), port)) return false;
    if (port < 0 || port > 255) return Fail(line, "the COM port is out of range: \"" + Shown(line) + "\"");
    out = static_cast<int>(port);
    return true;
  }

  // Only the two whole words count, in any case and with blanks around them; "T", "1" or an empty
  // line is an error rather than false.
  bool Flag(size_t line, const char* what, bool& out) {
    std::string text = Upper(Trim(lines_[line - 1]));
    if (text == "TRUE") {
      out = true;
    } else if (text == "FALSE") {
      out = false;
    } else {
      return Fail(line, std::string(what) + " is neither TRUE nor FALSE: \"" + Shown(line) + "\"");
    }
    return true;
  }

  // Makes a line fit to quote in a message. Control characters, quotes and backslashes become \x
  // and two hex digits, so a tab shows as \x09. The length is tested before each character is
  // added, so an escape begun at 39 ends at 43 before the dots follow.
  std::string Shown(size_t line) const {
    std::string shown;
    for (unsigned char c : lines_[line - 1]) {
      if (shown.size() >= 40) {
        shown += "...";
        break;
      }
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
        static const char kHex[] = "0123456789abcdef";
        shown += "\\x";
        shown += kHex[c >> 4];
        shown += kHex[c & 15];
      } else {
        shown += static_cast<char>(c);
      }
    }
    return shown;
  }

 private:
  // Backs Number, LeadingNumber and ComPort. It parses `digits`, which may be only a part of the
  // line, but quotes the whole line in errors. One sign is allowed, and `out` is written only on
  // success.
  bool ParseNumber(size_t line, const char* what, const std::string& digits, long& out) {
    size_t i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) negative = digits[i++] == '-';
    if (i == digits.size()) {
      // An empty `digits` has two causes: the line is blank, or it holds text with no number where
      // one belongs. The line itself is looked at again to tell which message fits.
      if (Trim(lines_[line - 1]).empty()) return Fail(line, std::string(what) + " is empty");
      return Fail(line, std::string(what) + " is no number: \"" + Shown(line) + "\"");
    }
    long value = 0;
    for (; i < digits.size(); ++i) {
      char c = digits[i];
      if (c < '0' || c > '9') return Fail(line, std::string(what) + " is no number: \"" + Shown(line) + "\"");
      // Tests before multiplying, so value never passes INT_MAX. At 214748364 a next digit of 7 is
      // accepted, as (INT_MAX - 7) / 10 is 214748364, but an 8 gives 214748363 and fails. The
      // limit holds for the size without its sign, so the negation below cannot overflow and the
      // result always fits an int.
      if (value > (INT_MAX - (c - '0')) / 10) {
        return Fail(line, std::string(what) + " is out of range: \"" + Shown(line) + "\"");
      }
      value = value * 10 + (c - '0');
    }
    out = negative ? -value : value;
    return true;
  }

  std::vector<std::string> lines_;
  std::string shownName_;
  DropError& error_;
};

// Holds the time to 0 through 32767, the top of a signed 16-bit number: -5 becomes 0 and 40000
// becomes 32767. An odd time is thus bent into range where an odd rate or node fails the file.
int ClampMinutes(long minutes) {
  if (minutes < 0) return 0;
  return minutes > SHRT_MAX ? SHRT_MAX : static_cast<int>(minutes);
}

// Like ClampMinutes but keeps negative levels, down to -32768.
int ClampLevel(long level) {
  if (level < SHRT_MIN) return SHRT_MIN;
  return level > SHRT_MAX ? SHRT_MAX : static_cast<int>(level);
}

bool ParseSfdoors(Reader& in, DropCaller& caller) {
  if (!in.Expect(kSpitfireLines, "SFDOORS.DAT")) return false;
  long rate = 0, port = 0, level = 0, minutes = 0;
  bool synchronet = in.LineCount() >= kSynchronetSfdoorsLines;
  if (!in.Text(2, "the name", caller.realName) || !in.Number(5, "the rate", rate) ||
      !in.Number(6, "the COM port", port) || !in.Flag(10, "the ANSI flag", caller.ansi) ||
      !in.Number(11, "the security level", level)) {
    return false;
  }
  if (synchronet) {
    // Synchronet's layout: line 7 the minutes left, line 14 the minutes a call allows,
    // line 24 the node.
    long node = 0;
    if (!in.Number(7, "the time left", minutes) || !in.Number(24, "the node number", node)) return false;
    if (node < 0 || node > 65535) return in.Fail(24, "the node number is out of range");
    caller.node = static_cast<int>(node);
  } else {
    if (!in.Number(14, "the time left", minutes)) return false;
    caller.spitfireLines.assign(in.Lines().begin(), in.Lines().begin() + kSpitfireLines);
  }
  if (port < 0 || port > 255) return in.Fail(6, "the COM port is out of range");
  if (rate < 0) return in.Fail(5, "the rate is negative");
  if (caller.realName.empty()) return in.Fail(2, "the name is empty");
  caller.rate = rate;
  caller.comPort = static_cast<int>(port);
  caller.securityLevel = ClampLevel(level);
  caller.minutesLeft = ClampMinutes(minutes);
  caller.link = rate > 0 ? Link::Stdio : Link::Local;
  return true;
}

bool ParseDoor32(Reader& in, DropCaller& caller) {
  if (!in.Expect(kDoor32Lines, "DOOR32.SYS")) return false;
  long type = 0, handle = 0, rate = 0, level = 0, minutes = 0, emulation = 0, node = 0;
  std::string software, realName, alias;
  if (!in.Number(1, "the comm type", type) || !in.Number(2, "the comm handle", handle) ||
      !in.Number(3, "the rate", rate) || !in.Text(4, "the BBS's name", software) ||
      !in.Text(6, "the real name", realName) ||
      !in.Text(7, "the handle", alias) || !in.Number(8, "the security level", level) ||
      !in.Number(9, "the time left", minutes) || !in.Number(10, "the emulation", emulation) ||
      !in.Number(11, "the node number", node)) {
    return false;
  }
  if (type < 0 || type > 2) return in.Fail(1, "the comm type is not 0 (local), 1 (serial) or 2 (telnet)");
  if (handle < -1) return in.Fail(2, "the comm handle is negative");
  if (rate < 0) return in.Fail(3, "the rate is negative");
  if (node < 0 || node > 65535) return in.Fail(11, "the node number is out of range");
  caller.realName = realName;
  caller.alias = alias;
  if (realName.empty() && alias.empty()) return in.Fail(7, "the handle and the real name are empty");
  caller.rate = rate;
  caller.comPort = 1;
  caller.securityLevel = ClampLevel(level);
  caller.minutesLeft = ClampMinutes(minutes);
  caller.ansi = emulation != 0;
  caller.node = static_cast<int>(node);
  if (type == 0) {
    caller.link = Link::Local;
  } else if (handle < 0) {
    caller.link = Link::Stdio;
  } else {
    caller.link = Link::Handle;
    caller.handle = static_cast<int>(handle);
    // Synchronet says telnet, but the socket it hands a door carries the caller's bytes with
    // the telnet taken out (it speaks telnet to the caller itself).
    caller.handleIsTelnet = type == 2 && Upper(software).rfind("SYNCHRONET", 0) != 0;
  }
  return true;
}

bool ParseDoorSys(Reader& in, DropCaller& caller) {
  if (!in.Expect(kDoorSysLines, "DOOR.SYS")) return false;
  int port = 0;
  long rate = 0, node = 0, level = 0, minutes = 0;
  std::string graphics;
  if (!in.ComPort(1, port) || !in.Number(2, "the rate", rate) ||
      !in.Number(4, "the node number", node) || !in.Text(10, "the name", caller.realName) ||
      !in.Number(15, "the security level", level) || !in.Number(19, "the time left", minutes) ||
      !in.Text(20, "the graphics mode", graphics) || !in.Text(36, "the alias", caller.alias)) {
    return false;
  }
  if (rate < 0) return in.Fail(2, "the rate is negative");
  if (node < 0 || node > 65535) return in.Fail(4, "the node number is out of range");
  if (caller.realName.empty() && caller.alias.empty()) {
    return in.Fail(10, "the name and the alias (line 36) are empty");
  }
  graphics = Upper(graphics);
  if (graphics != "GR" && graphics != "NG" && graphics != "7E" && graphics != "RIP") {
    return in.Fail(20, "the graphics mode is not GR, NG, 7E or RIP: \"" + in.Shown(20) + "\"");
  }
  caller.ansi = graphics == "GR" || graphics == "RIP";
  caller.rate = rate;
  caller.comPort = port;
  caller.node = static_cast<int>(node);
  caller.securityLevel = ClampLevel(level);
  caller.minutesLeft = ClampMinutes(minutes);
  caller.link = port == 0 ? Link::Local : Link::Stdio;
  return true;
}

// DORINFO.DEF is node 1's; DORINFOn.DEF names its node with digits, or with a letter from A
// for node 10 on (Synchronet writes the node in hexadecimal); a lone 0 is node 10, as
// ENiGMA½ writes it. The number only picks the work folder, which is locked for the visit:
// a BBS that counts otherwise never makes two visits share one.
int DorinfoNode(const std::string& fileName) {
  std::string name = Upper(fileName);
  // Takes what stands between the 7 letters of DORINFO and the 4 characters of .DEF. The name must
  // already have passed KindOfName: a shorter one would make the length wrap around, and other
  // characters would spoil the sum below.
  std::string middle = name.substr(7, name.size() - 7 - 4);
  if (middle.empty()) return 1;
  if (middle == "0") return 10;
  if (middle.size() == 1 && middle[0] >= 'A' && middle[0] <= 'Z') return middle[0] - 'A' + 10;
  int node = 0;
  // KindOfName lets through at most three digits, so this reaches 999 at most and cannot overflow.
  // "12" gives 1 and then 1 * 10 + 2 = 12.
  for (char c : middle) node = node * 10 + (c - '0');
  return node;
}

bool ParseDorinfo(Reader& in, const std::string& fileName, DropCaller& caller) {
  if (!in.Expect(kDorinfoLines, "DORINFOn.DEF")) return false;
  int port = 0;
  long rate = 0, graphics = 0, level = 0, minutes = 0;
  std::string first, last;
  if (!in.ComPort(4, port) || !in.LeadingNumber(5, "the rate", rate) ||
      !in.Text(7, "the first name", first) || !in.Text(8, "the last name", last) ||
      !in.Number(10, "the graphics mode", graphics) ||
      !in.Number(11, "the security level", level) || !in.Number(12, "the time left", minutes)) {
    return false;
  }
  if (rate < 0) return in.Fail(5, "the rate is negative");
  caller.realName = last.empty() ? first : first.empty() ? last : first + " " + last;
  if (caller.realName.empty()) return in.Fail(7, "the name is empty");
  caller.rate = rate;
  caller.comPort = port;
  caller.ansi = graphics != 0;
  caller.securityLevel = ClampLevel(level);
  caller.minutesLeft = ClampMinutes(minutes);
  caller.node = DorinfoNode(fileName);
  caller.link = port == 0 ? Link::Local : Link::Stdio;
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Leaves the descriptor closed on every way out. An error text that uses errno is built before
// close, which could change errno.
bool ReadWhole(const std::string& path, std::string& bytes, DropError& error) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a pipe, and O_NOCTTY keeps
  // a terminal from becoming the controlling one. Both matter because the type of file is checked
  // only after it is open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error.message = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error.message = path + ": not a plain file";
    return false;
  }
  bytes.clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error.message = path + ": cannot read: " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > kMaxFileBytes) {
      close(fd);
      // The line it is in names where it went wrong.
      std::vector<std::string> lines = SplitLines(bytes);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxLineBytes) {
          error.message = path + ": line " + std::to_string(i + 1) + ": longer than " +
                          std::to_string(kMaxLineBytes) + " characters";
          return false;
        }
      }
      error.message = path + ": larger than " + std::to_string(kMaxFileBytes / 1024) +
                      " KiB, more than any drop file holds";
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace

std::string ChooseName(const DropCaller& caller, NameChoice choice) {
  const std::string& first = choice == NameChoice::Alias ? caller.alias : caller.realName;
  const std::string& second = choice == NameChoice::Alias ? caller.realName : caller.alias;
  return first.empty() ? second : first;
}

std::optional<DropKind> KindOfName(const std::string& fileName) {
  std::string name = Upper(fileName);
  if (name == "SFDOORS.DAT") return DropKind::Sfdoors;
  if (name == "DOOR32.SYS") return DropKind::Door32;
  if (name == "DOOR.SYS") return DropKind::DoorSys;
  // 11 is the length of DORINFO.DEF. The size test has to come first, because the ending is
  // compared at size - 4 and the middle is cut with size - 11.
  if (name.size() >= 11 && name.rfind("DORINFO", 0) == 0 && name.compare(name.size() - 4, 4, ".DEF") == 0) {
    std::string middle = name.substr(7, name.size() - 11);
    if (middle.empty()) return DropKind::Dorinfo;
    if (middle.size() == 1 && middle[0] >= 'A' && middle[0] <= 'Z') return DropKind::Dorinfo;
    // Three digits are the most allowed: DORINFO123.DEF is a drop file, DORINFO1234.DEF is not.
    // DorinfoNode relies on this limit.
    if (middle.size() <= 3 && middle.find_first_not_of("0123456789") == std::string::npos) {
      return DropKind::Dorinfo;
    }
  }
  return std::nullopt;
}

std::optional<DropCaller> ParseDropFile(DropKind kind, const std::string& bytes,
                                        const std::string& shownName,
                                        const std::string& fileName, DropError& error) {
  Reader in(SplitLines(bytes), shownName, error);
  DropCaller caller;
  caller.kind = kind;
  bool ok = false;
  switch (kind) {
    case DropKind::Sfdoors: ok = ParseSfdoors(in, caller); break;
    case DropKind::Door32: ok = ParseDoor32(in, caller); break;
    case DropKind::DoorSys: ok = ParseDoorSys(in, caller); break;
    case DropKind::Dorinfo: ok = ParseDorinfo(in, fileName, caller); break;
  }
  if (!ok) return std::nullopt;
  caller.name = ChooseName(caller, NameChoice::Alias);
  return caller;
}

std::optional<DropCaller> ReadDropFile(const std::string& path, std::string& foundPath,
                                       DropError& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error.message = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Set before anything is read, so the caller has a path to name even when parsing fails later.
  // For a folder it is replaced by the file chosen.
  foundPath = path;
  if (S_ISDIR(info.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      error.message = path + ": cannot read the folder: " + std::strerror(errno);
      return std::nullopt;
    }
    std::string newest;
    struct timespec newestTime {};
    while (dirent* entry = readdir(dir)) {
      if (!KindOfName(entry->d_name)) continue;
      std::string candidate = path + "/" + entry->d_name;
      struct stat found {};
      // stat follows links, so a link to a plain file counts. An entry that vanished since readdir
      // is passed over without an error.
      if (stat(candidate.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) continue;
      // Seconds are compared first and nanoseconds only when they tie, which tells apart files
      // written within the same second. On a full tie the entry met first stays.
      bool newer = newest.empty() || found.st_mtim.tv_sec > newestTime.tv_sec ||
                   (found.st_mtim.tv_sec == newestTime.tv_sec &&
                    found.st_mtim.tv_nsec > newestTime.tv_nsec);
      if (newer) {
        newest = candidate;
        newestTime = found.st_mtim;
      }
    }
    closedir(dir);
    if (newest.empty()) {
      error.message = path + ": no drop file in this folder (SFDOORS.DAT, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)";
      return std::nullopt;
    }
    foundPath = newest;
  }
  std::string fileName = BaseName(foundPath);
  // For a file found in a folder this repeats a test already passed; for a path given directly it
  // is the first look at the name. The contents are never used to guess the kind.
  std::optional<DropKind> kind = KindOfName(fileName);
  if (!kind) {
    error.message = foundPath + ": not a drop file name this launcher reads (SFDOORS.DAT, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)";
    return std::nullopt;
  }
  std::string bytes;
  if (!ReadWhole(foundPath, bytes, error)) return std::nullopt;
  return ParseDropFile(*kind, bytes, foundPath, fileName, error);
}

}  // namespace launcher
