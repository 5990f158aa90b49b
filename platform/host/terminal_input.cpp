#include "platform/host/terminal_input.h"

#include <curses.h>
#include <term.h>

#include "platform/host/key_decode.h"

namespace pc {

bool DescribeTerminal(int fd, TerminalTraits& traits) {
  int status = 0;
  if (setupterm(nullptr, fd, &status) != OK) return false;
  const char* cursorAddress = tigetstr("cup");
  traits.placesCursor = cursorAddress != nullptr && cursorAddress != reinterpret_cast<const char*>(-1);
  const int colours = tigetnum("colors");
  const int pairs = tigetnum("pairs");
  traits.colours = colours > 0 ? colours : 0;
  traits.pairs = pairs > 0 ? pairs : 0;
  del_curterm(cur_term);
  return true;
}

screen* StartTerminal(FILE* terminal, const char* type) {
  SCREEN* started = newterm(type, terminal, terminal);
  if (started == nullptr) return nullptr;
  set_term(started);
  raw();
  noecho();
  nonl();  // Enter reads as 13, as on a PC
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(kEscDelayMilliseconds);
  typeahead(-1);  // draw whole frames even while keys are coming
  return started;
}

TerminalRead NextTerminalKey(uint16_t& key) {
  wint_t value = 0;
  int kind = wget_wch(stdscr, &value);
  if (kind == ERR) return TerminalRead::kNothing;
  if (kind == KEY_CODE_YES && value == KEY_RESIZE) return TerminalRead::kResized;
  key = BiosKeyFor(kind == KEY_CODE_YES, static_cast<uint32_t>(value));
  return key != 0 ? TerminalRead::kKey : TerminalRead::kDropped;
}

}  // namespace pc
