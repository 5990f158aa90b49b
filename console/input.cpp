#include "console/input.h"

#include "console/hangup.h"
#include "console/output.h"
#include "door/timing.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/pstring.h"
#include "serial/serial.h"
#include "session/door_session.h"

namespace {

constexpr char kExtendedKey = 0;
constexpr int kExitSentBack = 1;
constexpr int kExitCarrierLost = 0;

constexpr int kComPorts = 4;
constexpr uint16_t kComBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t kMsrOffset = 6;
constexpr uint8_t kMsrDcd = 0x80;

void SysopKey(uint8_t scan) {
  if (scan == pc::kScanShiftF1) {
    if (DoorSession.remote) {
      PutNewLine();
      PutNewLine();
      PutLine("Your Sysop is returning you to SPITFIRE!");
    }
    pc::Halt(kExitSentBack);
  }
  if (scan == pc::kScanShiftF9 && DoorSession.remote) {
    PutNewLine();
    HangUp();
  }
}

}  // namespace

char PollInput() {
  char result = 0;
  if (pc::KeyPressed()) result = ReadInputChar();
  if (DoorSession.remote && SerialDataAvailable()) result = ReadInputChar();
  DoorSession.lastKey = result;
  return result;
}

void FlushInput() {
  while (pc::KeyPressed()) pc::ReadKey();
  if (DoorSession.remote) FlushReceive();
}

void TimedChoice(char& choice, const PString& allowed) {
  const int32_t start = SecondsSinceMidnight();
  choice = 0;
  FlushInput();
  for (;;) {
    choice = UpperAscii(PollInput());
    CarrierCheck();
    if (choice != 0 && allowed.Find(choice) >= 0) return;
    if (ElapsedSeconds(start) > DoorSession.answerSeconds) return;
  }
}

char ReadInputChar() {
  if (pc::KeyPressed()) {
    const char key = pc::ReadKey();
    if (key != kExtendedKey) return key;
    SysopKey(static_cast<uint8_t>(pc::ReadKey()));
    return 0;
  }
  return DoorSession.remote ? ReadRemoteChar() : 0;
}

char ReadRemoteChar() { return SerialDataAvailable() ? static_cast<char>(SerialReadByte()) : 0; }

// Only ports 1 to 4 have a UART address; a caller on any other port number cannot be
// watched, and is taken as gone rather than kept on line with nobody to check.
bool CarrierDetect() {
  const uint8_t port = DoorSession.comPort;
  if (port < 1 || port > kComPorts) return false;
  return (pc::PortIn(kComBase[port - 1] + kMsrOffset) & kMsrDcd) != 0;
}

bool CarrierCheck() {
  if (DoorSession.remote && !CarrierDetect()) pc::Halt(kExitCarrierLost);
  return true;
}
