#pragma once
// The door's machine on Linux: the sysop's terminal as screen and keyboard (or headless),
// the settings of the virtual PC read from the environment, signals turned into halts.

namespace pc {

// Reads the settings, sets up the sysop's terminal and installs the machine. A malformed
// setting stops the program with a one-line message naming the variable, and exit code 1.
void StartLinuxMachine();

}  // namespace pc
