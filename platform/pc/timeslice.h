#pragma once
// The door polls in tight loops, as DOS doors did; these tell the machine when it may give
// the CPU away, as a door released its time slice under a multitasker.

namespace pc {

// The door waits and found nothing to do: after a run of these the machine may block until
// something can matter.
void ReleaseTimeSlice();
// The door did work (wrote output, even output a stop key suppressed): whatever it polls
// next starts a new run, so that writing never waits.
void NoteActivity();

}  // namespace pc
