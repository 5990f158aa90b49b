// The door's command line of any parameters, read by its start-up as a BBS starts it, against
// the parameters' rules written out here: "/L" anywhere in a parameter, or "LOCAL", plays
// locally; "/D" takes the answer seconds from the parameter's third character on (a whole
// decimal number within 32 bits, kept to 16; 10 otherwise); "/P" alone takes the next
// parameter, when there is a non-empty one, as the bulletins' path (folder and name, the
// extension dropped, upper case), and in that path "/L" and "/D" are folder names. The
// bulletin's name start-up gives the top-ten file is that path and its extension, whole.
//
// The input: the parameters, separated by NUL bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/halt.h"
#include "state/door_session.h"
#include "session/session.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr size_t kParameterKeep = 255;  // a parameter is a text of the door
constexpr size_t kPathKeep = 79;
constexpr size_t kFolderKeep = 67;
constexpr size_t kNameKeep = 8;
constexpr int16_t kDefaultSeconds = 10;
constexpr size_t kNumberFrom = 2;
constexpr uint64_t kMostPositive = 2147483647ULL;
constexpr uint64_t kMostNegative = 2147483648ULL;
constexpr size_t kMostDigits = 10;

struct Expected {
  bool local = false;
  int16_t seconds = kDefaultSeconds;
  std::string base;
};

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool Seconds(std::string_view text, int16_t& seconds) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const size_t first = text.find_first_not_of('0');
  text.remove_prefix(first == std::string_view::npos ? text.size() : first);
  if (text.size() > kMostDigits) return false;
  uint64_t magnitude = 0;
  for (char digit : text) magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
  if (magnitude > (negative ? kMostNegative : kMostPositive)) return false;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  seconds = static_cast<int16_t>(static_cast<int32_t>(value));
  return true;
}

std::string BaseOf(const std::string& parameter) {
  const std::string path = Upper(parameter).substr(0, kPathKeep);
  const size_t separator = path.find_last_of("\\:/");
  const size_t split = separator == std::string::npos ? 0 : separator + 1;
  std::string name = path.substr(split);
  name = name.substr(0, name.find('.'));
  return path.substr(0, split).substr(0, kFolderKeep) + name.substr(0, kNameKeep);
}

Expected ReadByRules(const std::vector<std::string>& parameters) {
  Expected expected;
  bool pathNext = false;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string parameter = Upper(parameters[i]);
    const bool isPath = pathNext;
    pathNext = false;
    if ((!isPath && Contains(parameter, "/L")) || Contains(parameter, "LOCAL")) expected.local = true;
    if (!isPath && Contains(parameter, "/D")) {
      int16_t seconds = 0;
      const std::string_view number = parameter.size() > kNumberFrom
                                          ? std::string_view(parameter).substr(kNumberFrom)
                                          : std::string_view();
      expected.seconds = Seconds(number, seconds) ? seconds : kDefaultSeconds;
    }
    if (parameter == "/P" && i + 1 < parameters.size() && !parameters[i + 1].empty()) {
      expected.base = BaseOf(parameters[i + 1]);
      pathNext = true;
    }
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parameters;
  if (size > 0) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (;;) {
      const size_t end = all.find('\0', start);
      parameters.emplace_back(all.substr(start, end == std::string_view::npos ? all.npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // As the entry point receives them: the program's name first, NUL-terminated texts.
  std::vector<std::string> texts = {"SFVORLEX"};
  texts.insert(texts.end(), parameters.begin(), parameters.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (std::string& parameter : parameters) parameter = parameter.substr(0, kParameterKeep);
  const Expected expected = ReadByRules(parameters);

  test::ScriptedMachine machine;
  machine.headless = true;
  pc::SetProgramArgs(static_cast<int>(texts.size()), argv.data());
  ResetDoorSession();
  // Start-up ends in a halt where no question file is at hand, and the exit hook runs; where
  // one is, the door's end is called, so that every file it opened is closed.
  try {
    StartUp();
    pc::Halt(0);
  } catch (const test::Halted&) {
  }
  pc::SetProgramArgs(0, nullptr);

  FUZZ_CHECK(DoorSession.localMode == expected.local);
  FUZZ_CHECK(DoorSession.answerSeconds == expected.seconds);
  const bool given = !expected.base.empty();
  FUZZ_CHECK(DoorSession.displayPathGiven == given);
  const std::string base = given ? expected.base : "SFVORLEX";
  const std::string extension = given ? ".BBS" : ".TOP";
  FUZZ_CHECK(DoorSession.displayBase.View() == base);
  FUZZ_CHECK(DoorSession.bulletinExt.View() == extension);
  FUZZ_CHECK(std::string_view(DoorSession.topTenFile.name) == base + extension);
  FUZZ_CHECK(!fuzz::CloseLeftoverHandles());
  return 0;
}
