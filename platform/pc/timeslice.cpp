#include "platform/pc/timeslice.h"

#include "platform/pc/machine.h"

namespace pc {

void ReleaseTimeSlice() { TheMachine().Idle(); }

void NoteActivity() { TheMachine().Activity(); }

}  // namespace pc
