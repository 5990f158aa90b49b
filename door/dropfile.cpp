#include "door/dropfile.h"

#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/halt.h"
#include "platform/dos/names.h"
#include "platform/dos/textfile.h"
#include "platform/pc/sysop.h"
#include "serial/serial.h"
#include "state/door_session.h"

namespace {

// Every attribute: read-only, hidden, system, volume label, directory, archive.
constexpr uint8_t kAnyAttribute = pc::kAttrReadOnly | pc::kAttrHidden | pc::kAttrSystem |
                                  pc::kAttrVolume | pc::kAttrDirectory | pc::kAttrArchive;

constexpr const char* kDropFileCandidates[] = {"SFDOORS.DAT", "SFMAIN.DAT", "SFMESS.DAT", "SFFILE.DAT"};

constexpr int kNumberKeep = PString::kMax;
constexpr int kFlagKeep = 5;
constexpr int kTextKeep = PString::kMax;
// Lines the door skips keep what their fields hold: the password, the caller's city and
// the two time fields of lines 18 and 19.
constexpr int kPasswordKeep = 14;
constexpr int kCityKeep = 30;
constexpr int kTimeFieldKeep = 5;

// A visit without a drop file: the local sysop's level and minutes.
constexpr int16_t kLocalSecurityLevel = 10;
constexpr int16_t kLocalMinutes = 20;

constexpr int kExitFileMissing = 1;

// The drop file the launcher read for the visit, for the sysop's log; the door's own otherwise.
constexpr const char* kDropKindVariable = "VORLEX_DROP";
constexpr int kDropKindKeep = 31;

PString ReadTextLine(int keep) {
  PString text;
  pc::ReadString(DoorSession.dropFile, text, keep);
  pc::CheckIo("reading the drop file");
  pc::ReadLine(DoorSession.dropFile);
  pc::CheckIo("reading the drop file");
  return text;
}

int32_t ReadNumberLine() { return NumberOrZero(TrimSpaces(ReadTextLine(kNumberKeep))); }

bool ReadFlagLine() { return ReadTextLine(kFlagKeep).Contains("TRUE"); }

// Lines 1 to 20 in file order; each keeps at most the characters given.
void ReadDropFileLines() {
  DoorSession.firstNumber = static_cast<int16_t>(ReadNumberLine());
  DoorSession.callerName = ReadTextLine(kTextKeep);
  ReadTextLine(kPasswordKeep);
  ReadTextLine(kCityKeep);
  DoorSession.baudRate = ReadNumberLine();
  if (DoorSession.baudRate == 0) DoorSession.localMode = true;
  DoorSession.comPort = static_cast<uint8_t>(ReadNumberLine());
  ReadNumberLine();
  ReadNumberLine();
  ReadTextLine(kTextKeep);
  DoorSession.ansiEnabled = ReadFlagLine();
  DoorSession.securityLevel = static_cast<int16_t>(ReadNumberLine());
  ReadNumberLine();
  ReadNumberLine();
  DoorSession.minutesAllowed = static_cast<int16_t>(ReadNumberLine());
  ReadNumberLine();
  ReadNumberLine();
  ReadTextLine(kTimeFieldKeep);
  ReadTextLine(kTimeFieldKeep);
  DoorSession.portAtBaudRate = ReadFlagLine();
  DoorSession.portSpeed = ReadNumberLine();
}

bool HexDigit(char c, uint32_t& digit) {
  if (c >= '0' && c <= '9') {
    digit = static_cast<uint32_t>(c - '0');
  } else if (c >= 'A' && c <= 'F') {
    digit = static_cast<uint32_t>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    digit = static_cast<uint32_t>(c - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ChooseDropFileName() {
  DoorSession.dropFileName = kDropFileCandidates[0];
  for (const char* name : kDropFileCandidates) {
    if (pc::DosFindFirst(name, kAnyAttribute) == pc::kDosOk) {
      DoorSession.dropFileName = name;
      return;
    }
  }
}

void ReadDropFile() {
  pc::Reset(DoorSession.dropFile);
  if (pc::IOResult() != 0) {
    if (!DoorSession.localMode) DropFileMissing();
    DoorSession.callerName = "Local Usage";
    DoorSession.securityLevel = kLocalSecurityLevel;
    DoorSession.minutesAllowed = kLocalMinutes;
    DoorSession.dropKind = "none";
  } else {
    DoorSession.localMode = false;
    const PString given = TrimSpaces(pc::GetEnv(kDropKindVariable)).Left(kDropKindKeep);
    DoorSession.dropKind = given.Empty() ? DoorSession.dropFileName : given;
    ReadDropFileLines();
    pc::Close(DoorSession.dropFile);
    pc::CheckIo("closing the drop file");
  }
  DoorSession.remote = !DoorSession.localMode;
  if (DoorSession.remote) SerialStart(DoorSession.comPort, SerialRate());
}

void DropFileMissing() {
  DoorSession.ending = VisitEnd::kNoDropFile;
  // No caller is connected yet: the message is the sysop's alone.
  pc::TextColor(pc::kLightGrey);
  const PString lines[] = {"SFDOORS.DAT not found!", "Halting!!!", "Local Usage:", DoorSession.usageLine};
  for (const PString& line : lines) {
    pc::CrtWrite(line.View());
    pc::CrtLineEnd();
    pc::SysopEcho(line.View());
  }
  pc::Halt(kExitFileMissing);
}

PString TrimSpaces(const PString& text) {
  int first = 0;
  int last = text.Length();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return text.Sub(first, last - first);
}

bool ConvertInteger(const PString& text, int32_t& value) {
  constexpr uint64_t kMaxPositive = 2147483647ULL;
  constexpr uint64_t kMaxNegative = 2147483648ULL;
  constexpr uint64_t kMaxHex = 0xFFFFFFFFULL;

  int pos = 0;
  const int length = text.Length();
  while (pos < length && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < length && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const bool hex = pos < length && text[pos] == '$';
  if (hex) ++pos;
  if (pos >= length) return false;

  uint64_t magnitude = 0;
  for (; pos < length; ++pos) {
    uint32_t digit = 0;
    if (hex) {
      if (!HexDigit(text[pos], digit)) return false;
      magnitude = magnitude * 16 + digit;
      if (magnitude > kMaxHex) return false;
    } else {
      if (text[pos] < '0' || text[pos] > '9') return false;
      magnitude = magnitude * 10 + static_cast<uint32_t>(text[pos] - '0');
      if (magnitude > kMaxNegative) return false;
    }
  }
  if (!hex && magnitude > (negative ? kMaxNegative : kMaxPositive)) return false;

  // A hexadecimal text gives the 32-bit pattern; its sign negates it in 32 bits.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0U - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

int32_t NumberOrZero(const PString& text) {
  int32_t value = 0;
  return ConvertInteger(text, value) ? value : 0;
}

uint32_t SerialRate() {
  const int32_t rate = DoorSession.portAtBaudRate ? DoorSession.baudRate : DoorSession.portSpeed;
  return static_cast<uint32_t>(rate);
}
