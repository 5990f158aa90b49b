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

// Why the visit ended, as far as the door itself decides it; the exit hook tells the rest (a
// lost carrier, a stop signal, a fatal I/O error) from the machine and the exit code.
enum class VisitEnd : uint8_t {
  kNone,
  kQuit,          // the caller pressed Q
  kTimeUsed,      // the caller's minutes ran out
  kTimeouts,      // too many questions in a row went unanswered
  kNoQuestion,    // a pass over the question file found no record it could read
  kSentBack,      // Shift-F1
  kSysopHungUp,   // Shift-F9
  kNoQuestions,   // the question file is missing, cannot be opened or holds none
  kNoDropFile,    // a remote visit without its drop file
};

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
  VisitEnd ending = VisitEnd::kNone;
  // The place (1-10) the caller's entry took in the top ten; 0 for none.
  uint8_t topTenPlace = 0;
  // The kind of drop file the visit came with (VORLEX_DROP, else the door's own drop file).
  PString dropKind;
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
