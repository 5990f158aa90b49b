#pragma once
// Exit hooks and Halt, as a language runtime keeps them. The installed hook is one
// variable; a hook that is installed saves the one before it and, when it has done its
// work, puts that one back, so that the chain runs newest first.

#include <cstdint>

namespace pc {

using ExitHook = void (*)();

ExitHook CurrentExitHook();
void SetExitHook(ExitHook hook);

// The exit code Halt passes on; readable by hooks while they run.
int ExitCode();

// Ends the program from any depth: runs the installed hook and every hook it reinstates,
// each once, then ends the process with the code through the machine.
[[noreturn]] void Halt(int code);
// Halt for a fatal I/O error: the exit code is the error's number, and IoErrorHalted tells it
// to the hooks (an exit code alone cannot tell a DOS error 1 from the door's own 1).
[[noreturn]] void HaltForIoError(uint16_t code);
// The error HaltForIoError ended the door with; 0 when none did.
uint16_t IoErrorHalted();

// Work that must finish once begun (a caller's top-ten entry being placed) holds off the
// host's word that the caller hung up: while held, it ends nothing and HungUp tells that it
// came; ReleaseHangUp then ends the door as a lost carrier ends it, exit code 0. The other stop
// signals (SIGTERM, SIGINT, SIGQUIT) end the door as ever, held or not.
void HoldHangUp();
bool HungUp();
void ReleaseHangUp();

// Forgets every hook and the exit code: for tests that run several halts in one process.
void ResetExitChain();

}  // namespace pc
