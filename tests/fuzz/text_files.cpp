// A text file of any bytes, read through the shared-file driver with reads of any maximum
// length and compared with the line rules applied straight to the bytes; then the same bytes
// as the door's drop file and as its time-limit file.
//
// The input: one byte giving the length of the read script, two bytes of security level for
// the time-limit file, the script (a byte per read), and the file's bytes.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "door/dropfile.h"
#include "door/timing.h"
#include "platform/dos/textfile.h"
#include "state/door_session.h"
#include "sharedfile/sharedfile.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/scripted_machine.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;

// One file serves as the plain text file, the drop file and the time-limit file.
constexpr const char* kFileName = "FUZZ.TXT";
constexpr const char* kDosName = "F:\\FUZZ.TXT";
constexpr int16_t kMinutesBefore = -12345;  // no line of a time-limit file was taken

constexpr size_t kHeaderSize = 3;
constexpr uint8_t kReadKindMask = 0x03;
constexpr int kLengthShift = 2;
constexpr int kLengthStep = 5;
constexpr int kLengthBelowZero = 5;  // script lengths run from -5 to 310

// The line rules of the text layer, applied to the whole file at once.
class ReferenceText {
 public:
  explicit ReferenceText(std::string_view bytes) : bytes_(bytes) {}

  std::string ReadString(int maxLength) {
    if (maxLength > PString::kMax) maxLength = PString::kMax;
    std::string text;
    while (static_cast<int>(text.size()) < maxLength && pos_ < bytes_.size() &&
           bytes_[pos_] != kCarriageReturn && bytes_[pos_] != kEndOfFileMark)
      text.push_back(bytes_[pos_++]);
    return text;
  }

  void ReadLine() {
    while (pos_ < bytes_.size()) {
      const char c = bytes_[pos_];
      if (c == kEndOfFileMark) return;
      ++pos_;
      if (c == kCarriageReturn) {
        if (pos_ < bytes_.size() && bytes_[pos_] == kLineFeed) ++pos_;
        return;
      }
    }
  }

  bool Eof() const { return pos_ >= bytes_.size() || bytes_[pos_] == kEndOfFileMark; }

  PString ReadTextLine(int keep) {
    const std::string text = ReadString(keep);
    ReadLine();
    return PString(text);
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

bool HasIoErrorMessage(const test::ScriptedMachine& machine) {
  for (const std::string& message : machine.sysopMessages)
    if (message.find("I/O error") != std::string::npos) return true;
  return false;
}

void ReadScripted(std::string_view script, std::string_view bytes) {
  pc::TextRec file;
  AssignShared(file, kDosName);
  pc::Reset(file);
  FUZZ_CHECK(pc::IOResult() == 0);
  ReferenceText reference(bytes);

  for (char step : script) {
    const auto code = static_cast<uint8_t>(step);
    const int maxLength = (code >> kLengthShift) * kLengthStep - kLengthBelowZero;
    switch (code & kReadKindMask) {
      case 0:
      case 1: {
        PString text;
        pc::ReadString(file, text, maxLength);
        FUZZ_CHECK(pc::IOResult() == 0);
        FUZZ_CHECK(text.View() == reference.ReadString(maxLength));
        break;
      }
      case 2:
        pc::ReadLine(file);
        FUZZ_CHECK(pc::IOResult() == 0);
        reference.ReadLine();
        break;
      default:
        FUZZ_CHECK(pc::Eof(file) == reference.Eof());
        FUZZ_CHECK(pc::IOResult() == 0);
        break;
    }
  }

  // The rest as the door reads a file through: whole lines to the end, which comes in at
  // most one line per byte.
  size_t lines = 0;
  while (!pc::Eof(file)) {
    FUZZ_CHECK(!reference.Eof());
    FUZZ_CHECK(++lines <= bytes.size() + 1);
    PString text;
    pc::ReadString(file, text);
    FUZZ_CHECK(text.View() == reference.ReadString(PString::kMax));
    pc::ReadLine(file);
    reference.ReadLine();
    FUZZ_CHECK(pc::IOResult() == 0);
  }
  FUZZ_CHECK(reference.Eof());
  PString after;
  pc::ReadString(file, after, PString::kMax);
  FUZZ_CHECK(after.Empty());
  pc::Close(file);
  FUZZ_CHECK(pc::IOResult() == 0);
}

int16_t NumberLine(ReferenceText& reference) {
  return static_cast<int16_t>(NumberOrZero(TrimSpaces(reference.ReadTextLine(PString::kMax))));
}

// The drop file's lines as the door keeps them: the fields it uses, the others skipped.
void ReadDropFileBytes(std::string_view bytes) {
  test::ScriptedMachine machine;
  machine.headless = true;
  ResetDoorSession();
  DoorSession.localMode = true;
  AssignShared(DoorSession.dropFile, kDosName);
  try {
    ReadDropFile();
  } catch (const test::Halted&) {
    // A remote visit starts the serial line, which may end the door once the lines are read.
    FUZZ_CHECK(!HasIoErrorMessage(machine));
    FUZZ_CHECK(DoorSession.remote);
  }
  FUZZ_CHECK(DoorSession.dropFile.mode == pc::TextMode::kClosed);

  ReferenceText reference(bytes);
  const int16_t firstNumber = NumberLine(reference);
  const PString callerName = reference.ReadTextLine(PString::kMax);
  reference.ReadTextLine(PString::kMax);
  reference.ReadTextLine(PString::kMax);
  const int32_t baudRate = NumberOrZero(TrimSpaces(reference.ReadTextLine(PString::kMax)));
  const auto comPort =
      static_cast<uint8_t>(NumberOrZero(TrimSpaces(reference.ReadTextLine(PString::kMax))));
  for (int skipped = 0; skipped < 3; ++skipped) reference.ReadTextLine(PString::kMax);
  constexpr int kFlagKeep = 5;
  const bool ansi = reference.ReadTextLine(kFlagKeep).Contains("TRUE");
  const int16_t security = NumberLine(reference);
  NumberLine(reference);
  NumberLine(reference);
  const int16_t minutes = NumberLine(reference);
  NumberLine(reference);
  NumberLine(reference);
  reference.ReadTextLine(kFlagKeep);
  reference.ReadTextLine(kFlagKeep);
  const bool portAtBaudRate = reference.ReadTextLine(kFlagKeep).Contains("TRUE");
  const int32_t portSpeed = NumberOrZero(TrimSpaces(reference.ReadTextLine(PString::kMax)));

  FUZZ_CHECK(DoorSession.firstNumber == firstNumber);
  FUZZ_CHECK(DoorSession.callerName == callerName);
  FUZZ_CHECK(DoorSession.baudRate == baudRate);
  FUZZ_CHECK(DoorSession.localMode == (baudRate == 0));
  FUZZ_CHECK(DoorSession.remote == (baudRate != 0));
  FUZZ_CHECK(DoorSession.comPort == comPort);
  FUZZ_CHECK(DoorSession.ansiEnabled == ansi);
  FUZZ_CHECK(DoorSession.securityLevel == security);
  FUZZ_CHECK(DoorSession.minutesAllowed == minutes);
  FUZZ_CHECK(DoorSession.portAtBaudRate == portAtBaudRate);
  FUZZ_CHECK(DoorSession.portSpeed == portSpeed);
}

// The first line "LEVEL,MINUTES" whose level is the caller's gives the minutes.
int16_t ExpectedMinutes(std::string_view bytes, int16_t level) {
  ReferenceText reference(bytes);
  while (!reference.Eof()) {
    const PString line = TrimSpaces(reference.ReadTextLine(PString::kMax));
    const int comma = line.Find(',');
    if (comma < 0) continue;
    int32_t lineLevel = 0;
    int32_t minutes = 0;
    if (!ConvertInteger(line.Left(comma), lineLevel) || static_cast<int16_t>(lineLevel) != level)
      continue;
    if (!ConvertInteger(line.Sub(comma + 1), minutes)) continue;
    return static_cast<int16_t>(minutes);
  }
  return kMinutesBefore;
}

void ReadTimeLimitBytes(std::string_view bytes, int16_t level) {
  test::ScriptedMachine machine;
  machine.headless = true;
  ResetDoorSession();
  DoorSession.securityLevel = level;
  DoorSession.minutesAllowed = kMinutesBefore;
  AssignShared(DoorSession.timeLimitFile, kDosName);
  try {
    LoadTimeLimits();
  } catch (const test::Halted&) {
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(DoorSession.timeLimitFile.mode == pc::TextMode::kClosed);
  FUZZ_CHECK(DoorSession.minutesAllowed == ExpectedMinutes(bytes, level));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeScratchDrive();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const size_t scriptLength = data[0] < size - kHeaderSize ? data[0] : size - kHeaderSize;
  int16_t level = 0;
  std::memcpy(&level, data + 1, sizeof level);
  const std::string_view script(reinterpret_cast<const char*>(data + kHeaderSize), scriptLength);
  const std::string_view bytes(reinterpret_cast<const char*>(data + kHeaderSize + scriptLength),
                               size - kHeaderSize - scriptLength);

  fuzz::WriteFile(fuzz::ScratchFile(kFileName), bytes.data(), bytes.size());
  {
    test::ScriptedMachine machine;
    ReadScripted(script, bytes);
  }
  ReadDropFileBytes(bytes);
  ReadTimeLimitBytes(bytes, level);
  FUZZ_CHECK(!fuzz::CloseLeftoverHandles());
  return 0;
}
