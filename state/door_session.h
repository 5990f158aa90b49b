#pragma once
// The process-wide record of one caller's visit. It has a room of its own below every room
// that reads and writes it (door, console, game, session), and includes the virtual PC's
// headers alone.

#include <cstdint>

#include "platform/dos/halt.h"
#include "platform/dos/pstring.h"
#include "platform/dos/recfile.h"
#include "platform/dos/textfile.h"

// The BBS the door was written for, named where it sends callers back unless the sysop names
// another.
constexpr const char* kDefaultBbsName = "SPITFIRE";

struct DoorSessionState {
  // Session control and the quiz.
  int16_t answerSeconds = 10;
  bool localMode = false;
  bool remote = false;
  bool ansiEnabled = false;
  bool quitRequested = false;
  bool displayPathGiven = false;
  PString displayBase;  // at most 79 characters
  PString bulletinExt;  // ".TOP" or ".BBS"
  PString titleLine;
  PString bbsName = kDefaultBbsName;  // the BBS the door sends callers back to, in capitals
  PString usageLine;
  int16_t minutesAllowed = 0;
  int32_t startSeconds = 0;
  int16_t rightCount = 0;
  int16_t wrongCount = 0;
  uint8_t timeoutCount = 0;
  int16_t lastRecord = 0;
  char lastKey = 0;
  pc::ExitHook previousExitHook = nullptr;
  // While set, a caller who drops ends nothing until the work under way is done (console/input.h).
  bool carrierLossHeld = false;
  bool droppedWhileHeld = false;

  // From the drop file.
  PString dropFileName;
  int16_t firstNumber = 0;
  PString callerName;
  int32_t baudRate = 2400;
  uint8_t comPort = 1;
  int16_t securityLevel = 0;
  bool portAtBaudRate = false;
  int32_t portSpeed = 2400;

  // The door's four files, each one variable for the whole run.
  pc::TextRec dropFile;
  pc::RecFile questionFile;
  pc::TextRec topTenFile;
  pc::TextRec timeLimitFile;
  // The lock on the plain bulletin while the door holds one, -1 while it holds none.
  int16_t topTenLock = -1;
};

extern DoorSessionState DoorSession;

// Back to the program-start values (tests run many visits in one process).
void ResetDoorSession();
