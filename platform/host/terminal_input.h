#pragma once
// The sysop's terminal under the terminal library: set up for the machine (raw keys, no
// echo, function keys decoded, never waiting), and its keys read as BIOS key words.

#include <cstdint>
#include <cstdio>

struct screen;  // the terminal library's SCREEN

namespace pc {

constexpr int kEscDelayMilliseconds = 25;

// What the terminal's description ($TERM) says, read without writing to the terminal.
struct TerminalTraits {
  bool placesCursor = false;
  int colours = 0;
  int pairs = 0;
};
// False when the type is unknown.
bool DescribeTerminal(int fd, TerminalTraits& traits);

// Starts the terminal library on an open terminal of the given type (nullptr: $TERM) and
// makes it the current one; nullptr when the type is unknown.
screen* StartTerminal(FILE* terminal, const char* type);

enum class TerminalRead {
  kNothing,  // nothing decoded is waiting
  kKey,      // key holds a BIOS key word
  kDropped,  // a key the PC keyboard does not have
  kResized,  // the terminal changed its size
};

// The next key the current terminal has, without waiting.
TerminalRead NextTerminalKey(uint16_t& key);

}  // namespace pc
