#include "state/door_session.h"

DoorSessionState DoorSession;

void ResetDoorSession() { DoorSession = DoorSessionState(); }
