#pragma once
// The browser page the server serves: its files, read once at the start from the page's folder
// (build/web beside a built server, PREFIX/share/vorlex/web beside an installed one), the top
// ten of the home's plain bulletin in UTF-8, and the page's placeholders filled: {{TOPTEN}} with
// the top ten and {{TELNET}} with how to call with telnet, both escaped as HTML.

#include <string>
#include <string_view>
#include <vector>

namespace serve {

struct WebFile {
  std::string path;  // "/xterm.js"; the page itself is "/"
  std::string type;  // Content-Type
  std::string body;
};

class WebPage {
 public:
  // Reads the page's files from the folder. A folder that lacks one of them (no npm when the
  // server was built, or no folder at all) is a page not built: false with the file missing,
  // and Built() false; the server serves on without it.
  bool Load(const std::string& folder, std::string& missing);
  bool Built() const { return !files_.empty(); }
  // The file at that path, nullptr for none.
  const WebFile* Find(std::string_view path) const;

 private:
  std::vector<WebFile> files_;
};

// The page's folder for a program in programDir: bin/../web (a build tree) or
// bin/../share/vorlex/web (an install); empty when neither is there.
std::string WebFolder(const std::string& programDir);

// Text as HTML shows it: & < > " ' as character references.
std::string HtmlEscape(std::string_view text);

// The page's text with its placeholders filled from the texts given (escaped here).
std::string FillPage(std::string_view page, std::string_view topTen, std::string_view telnet);

// The entry lines of the home's plain bulletin (SFVORLEX.BBS, its name in any case) as the door
// reads its table: past the two heading lines, the first ten lines that are entries; each in
// UTF-8 from CP437, ended by LF. Empty when there is no bulletin yet.
std::string TopTenText(const std::string& home);

}  // namespace serve
