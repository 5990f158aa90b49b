#include "platform/timeslice.h"

#include "platform/machine.h"

namespace pc {

void ReleaseTimeSlice() { TheMachine().Idle(); }

void NoteActivity() { TheMachine().Activity(); }

}  // namespace pc
