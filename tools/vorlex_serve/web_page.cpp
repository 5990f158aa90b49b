#include "tools/vorlex_serve/web_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/top_ten_line.h"
#include "platform/dos/pstring.h"
#include "platform/host/line_text.h"
#include "tools/vorlex_door/launch.h"

namespace serve {

namespace {

struct PageFile {
  const char* name;
  const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"index.html", "text/html; charset=utf-8"},    {"vorlex.js", "text/javascript; charset=utf-8"},
    {"vorlex.css", "text/css; charset=utf-8"},     {"xterm.js", "text/javascript; charset=utf-8"},
    {"xterm.css", "text/css; charset=utf-8"},      {"addon-webgl.js", "text/javascript; charset=utf-8"},
};
constexpr const char* kIndex = "index.html";
constexpr const char* kFolders[] = {"/../web", "/../share/vorlex/web"};
constexpr size_t kFileMax = 16u << 20;
constexpr const char* kBulletin = "SFVORLEX.BBS";
// More than a table and its headings: a hand-edited bulletin's other lines are read past, as
// the door reads past them, up to this much.
constexpr size_t kBulletinMax = 1u << 20;
constexpr int kHeadingLines = 2;
constexpr int kEntries = 10;
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;
constexpr std::string_view kTopTenMark = "{{TOPTEN}}";
constexpr std::string_view kTelnetMark = "{{TELNET}}";

// The whole of a plain file, opened without following a link and without waiting on a FIFO;
// false when it is not there, not a plain file, or larger than max.
bool ReadWhole(int folder, const char* name, size_t max, std::string& out) {
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= max;
  out.clear();
  char chunk[65536];
  ssize_t got = 0;
  while (ok && (got = read(fd, chunk, sizeof chunk)) > 0) {
    out.append(chunk, static_cast<size_t>(got));
    ok = out.size() <= max;
  }
  close(fd);
  return ok && got == 0;
}


void ReplaceAll(std::string& text, std::string_view mark, const std::string& with) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
}

}  // namespace

bool WebPage::Load(const std::string& folder, std::string& missing) {
  files_.clear();
  missing.clear();
  const int fd = folder.empty() ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    missing = folder.empty() ? std::string("no page folder") : folder;
    return false;
  }
  std::vector<WebFile> files;
  for (const PageFile& file : kPageFiles) {
    WebFile loaded;
    loaded.path = std::string(file.name) == kIndex ? "/" : std::string("/") + file.name;
    loaded.type = file.type;
    if (!ReadWhole(fd, file.name, kFileMax, loaded.body)) {
      missing = folder + "/" + file.name;
      close(fd);
      return false;
    }
    files.push_back(std::move(loaded));
  }
  close(fd);
  files_ = std::move(files);
  return true;
}

const WebFile* WebPage::Find(std::string_view path) const {
  for (const WebFile& file : files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string WebFolder(const std::string& programDir) {
  for (const char* place : kFolders) {
    const std::string path = programDir + place;
    char found[PATH_MAX];
    struct stat info {};
    if (realpath(path.c_str(), found) != nullptr && stat(found, &info) == 0 && S_ISDIR(info.st_mode)) return found;
  }
  return "";
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FillPage(std::string_view page, std::string_view topTen, std::string_view telnet) {
  std::string filled(page);
  // The telnet line first: the top ten's text, once in, is never read for marks.
  ReplaceAll(filled, kTelnetMark, HtmlEscape(telnet));
  ReplaceAll(filled, kTopTenMark, HtmlEscape(topTen));
  return filled;
}

std::string TopTenText(const std::string& home) {
  const int folder = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return "";
  const std::string name = launcher::FindEntry(folder, kBulletin);
  std::string bytes;
  const bool read = !name.empty() && ReadWhole(folder, name.c_str(), kBulletinMax, bytes);
  close(folder);
  if (!read) return "";
  // Lines as any editor may have left them: CR LF, LF, CR and an end-of-file mark each end
  // one; a line keeps one character more than an entry has, enough to tell that it is none.
  std::string text;
  PString line;
  int lines = 0;
  int entries = 0;
  bool afterReturn = false;
  auto endLine = [&] {
    if (lines++ >= kHeadingLines && entries < kEntries && game::IsEntryLine(line)) {
      for (int i = 0; i < line.Length(); ++i) {
        const pc::Utf8Form& form = pc::Cp437AsUtf8(line.Byte(i));
        text.append(reinterpret_cast<const char*>(form.bytes), form.length);
      }
      text += kLineFeed;
      ++entries;
    }
    line.Clear();
  };
  bool started = false;
  for (char c : bytes) {
    const bool endOfPair = afterReturn && c == kLineFeed;
    afterReturn = c == kCarriageReturn;
    if (endOfPair) continue;
    if (c == kCarriageReturn || c == kLineFeed || c == kEndOfFileMark) {
      endLine();
      started = false;
      continue;
    }
    started = true;
    if (line.Length() <= game::kEntryLength) line.Append(c);
  }
  if (started) endLine();
  return text;
}

}  // namespace serve
