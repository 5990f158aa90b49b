#include "console/hangup.h"

#include <cstdint>

#include "console/input.h"
#include "door/timing.h"
#include "platform/dos/dos.h"
#include "serial/serial.h"

namespace {

constexpr uint32_t kAfterPulseMs = 200;
constexpr uint32_t kDrainStepMs = 50;
constexpr int16_t kDrainLimitSeconds = 5;
constexpr uint32_t kAfterDrainMs = 100;
constexpr int kAttempts = 2;
constexpr double kGuardSeconds = 2.0;
constexpr char kModemEscape = 1;
constexpr int kEscapeCount = 3;
constexpr uint32_t kBetweenEscapesMs = 10;
constexpr char kModemOk = '0';  // the numeric result code for OK
constexpr int32_t kReplyWaitSeconds = 2;
constexpr double kReplyLookSeconds = 0.8;
constexpr double kAfterCommandSeconds = 0.3;
constexpr uint32_t kAfterCharacterMs = 10;
constexpr char kCarriageReturn = 13;

// Each look takes one character; anything but the "0" is dropped.
void AwaitModemOk() {
  const int32_t start = SecondsSinceMidnight();
  for (;;) {
    if (ReadRemoteChar() == kModemOk) return;
    int32_t difference = SecondsSinceMidnight() - start;
    if (difference < 0) difference = -difference;
    if (difference >= kReplyWaitSeconds) return;
    WaitSeconds(kReplyLookSeconds);
  }
}

}  // namespace

void HangUp() {
  if (CarrierDetect()) PulseDtr();
  pc::Delay(kAfterPulseMs);
  if (!CarrierDetect()) return;

  // After a flush the head stays 0 until a character arrives.
  const int32_t drainStart = SecondsSinceMidnight();
  while (SerialDriver.Receive.Head != 0 && !ElapsedAtLeast(drainStart, kDrainLimitSeconds)) {
    FlushReceive();
    FlushTransmit();
    pc::Delay(kDrainStepMs);
  }
  pc::Delay(kAfterDrainMs);

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!CarrierDetect()) return;
    WaitSeconds(kGuardSeconds);
    FlushReceive();
    for (int i = 0; i < kEscapeCount; ++i) {
      if (i > 0) pc::Delay(kBetweenEscapesMs);
      ModemSend(PString(&kModemEscape, 1));
    }
    AwaitModemOk();
    ModemCommand("ATH");
    WaitSeconds(kAfterCommandSeconds);
  }
}

void ModemSend(const PString& text) {
  for (int i = 0; i < text.Length(); ++i) {
    const char c = text[i];
    SendString(PString(&c, 1));
    pc::Delay(kAfterCharacterMs);
  }
}

void ModemCommand(const PString& text) {
  PString command = text;
  command += kCarriageReturn;
  ModemSend(command);
}
