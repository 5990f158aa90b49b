#include "session/door_session.h"

DoorSessionState DoorSession;

void ResetDoorSession() { DoorSession = DoorSessionState(); }
