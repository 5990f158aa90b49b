#include "tools/vorlex_serve/door_name.h"

#include "platform/bios/cp437.h"
#include "platform/host/line_text.h"
#include "tools/vorlex_door/caller_name.h"

namespace serve {

namespace {

constexpr char kTagMark = '@';

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437) {
    const pc::Utf8Form& form = pc::Cp437AsUtf8(static_cast<uint8_t>(c));
    utf8.append(reinterpret_cast<const char*>(form.bytes), form.length);
  }
  return utf8;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string cp437;
  pc::Utf8Reader reader;
  uint8_t out[pc::Utf8Reader::kTakeMax];
  for (char c : utf8) {
    const int count = reader.Take(static_cast<uint8_t>(c), out);
    cp437.append(reinterpret_cast<const char*>(out), static_cast<size_t>(count));
  }
  uint8_t last = 0;
  if (reader.Finish(last) == 1) cp437 += static_cast<char>(last);
  return cp437;
}

bool WellFormedUtf8(std::string_view bytes) {
  const std::string text(bytes);
  size_t pos = 0;
  char32_t codePoint = 0;
  while (pos < text.size()) {
    if (!pc::NextUtf8(text, pos, codePoint)) return false;
  }
  return true;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string CleanCp437Name(std::string_view cp437) {
  return Utf8ToCp437(launcher::CleanCallerName(Cp437ToUtf8(cp437)));
}

std::string NameFromBbs(std::string_view bytes) {
  if (WellFormedUtf8(bytes)) return Utf8ToCp437(launcher::CleanCallerName(bytes));
  return CleanCp437Name(bytes);
}

std::string NameWithTag(std::string_view cp437Alias, std::string_view tag) {
  const size_t room = tag.size() + 1 < kDoorNameMax ? kDoorNameMax - tag.size() - 1 : 0;
  std::string name(TrimBlanks(cp437Alias.substr(0, room)));
  name += kTagMark;
  name.append(tag);
  return name.substr(0, kDoorNameMax);
}

}  // namespace serve
