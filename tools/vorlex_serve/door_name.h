#pragma once
// A caller's name as the door keeps it: CP437 bytes (the door shows them to every caller and
// writes them into its CP437 bulletins), at most kDoorNameMax of them, with every control
// character made "?" by the launcher's rule (CleanCallerName).

#include <string>
#include <string_view>

namespace serve {

// The characters of a name the door keeps in its top ten.
constexpr size_t kDoorNameMax = 25;

// A name typed or sent in CP437, cleaned.
std::string CleanCp437Name(std::string_view cp437);
// A name a BBS sent: UTF-8 when it is well-formed UTF-8 (ENiGMA½ keeps its users' names in
// Unicode), else CP437 (a DOS-era BBS's own); cleaned, in CP437, a character CP437 lacks as "?".
std::string NameFromBbs(std::string_view bytes);
// The name of a caller from another BBS in the top ten: "ALIAS@TAG", the alias cut so that the
// whole keeps kDoorNameMax characters and the tag stays whole.
std::string NameWithTag(std::string_view cp437Alias, std::string_view tag);
// The text without blanks at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace serve
