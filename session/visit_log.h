#pragma once
// The visit log: a line when the visit starts (once the caller's line is open and the minutes
// are known) and a line when it ends, from the exit hook, with the exit code, why the visit
// ended, the score and the place taken in the top ten.

// What ended the round of questions: the caller's Q, the minutes, the timeouts, or a question
// file that had no record left to read.
void NoteRoundEnd();
void LogVisitStart();
void LogVisitEnd();
