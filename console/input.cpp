#include "console/input.h"

#include "console/hangup.h"
#include "console/output.h"
#include "door/timing.h"
#include "platform/bios/keyboard.h"
#include "platform/dos/halt.h"
#include "platform/dos/pstring.h"
#include "serial/serial.h"
#include "state/door_session.h"

namespace {

constexpr char kExtendedKey = 0;
constexpr int kExitSentBack = 1;
constexpr int kExitCarrierLost = 0;


void SysopKey(uint8_t scan) {
  if (scan == pc::kScanShiftF1) {
    DoorSession.ending = VisitEnd::kSentBack;
    if (DoorSession.remote) {
      PutNewLine();
      PutNewLine();
      PutLine("Your Sysop is returning you to " + DoorSession.bbsName + "!");
    }
    pc::Halt(kExitSentBack);
  }
  if (scan == pc::kScanShiftF9 && DoorSession.remote) {
    DoorSession.ending = VisitEnd::kSysopHungUp;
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

char WaitForAllowedKey(const PString& allowed, int32_t limitSeconds) {
  const int32_t start = SecondsSinceMidnight();
  FlushInput();
  for (;;) {
    const char key = UpperAscii(PollInput());
    CarrierCheck();
    if (key != 0 && allowed.Find(key) >= 0) return key;
    if (ElapsedSeconds(start) > limitSeconds) return key;
  }
}

void TimedChoice(char& choice, const PString& allowed) {
  choice = 0;
  choice = WaitForAllowedKey(allowed, DoorSession.answerSeconds);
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
bool CarrierDetect() { return PortCarrier(DoorSession.comPort); }

bool CarrierCheck() {
  const bool lost = DoorSession.remote && !CarrierDetect();
  if (!DoorSession.carrierLossHeld) {
    if (lost) pc::Halt(kExitCarrierLost);
    return true;
  }
  if (lost || pc::HungUp()) DoorSession.droppedWhileHeld = true;
  return !DoorSession.droppedWhileHeld;
}

void HoldCarrierLoss() {
  DoorSession.carrierLossHeld = true;
  DoorSession.droppedWhileHeld = false;
  pc::HoldHangUp();
}

void EndCarrierHold() {
  CarrierCheck();
  const bool dropped = DoorSession.droppedWhileHeld;
  DoorSession.carrierLossHeld = false;
  DoorSession.droppedWhileHeld = false;
  pc::ReleaseHangUp();
  if (dropped) pc::Halt(kExitCarrierLost);
}
