#pragma once
// Session control: start-up, the command line, the visit's sequence, the exit hook.

[[noreturn]] void RunSession();
// Start-up steps, the command line included; RunSession calls it first.
void StartUp();
void ReadCommandLine();
void ShowTitleBox();
void DoorExitHook();
