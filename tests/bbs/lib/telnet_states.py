"""What a BBS caller's telnet client does beyond the end-to-end tests' caller, as SyncTERM does
it: a request to turn an option off (DONT an option of its own, WONT one of the board's) gets
the confirmation (WONT, DONT) unless the client has already said so, even for an option that
was never on. A board may wait for it: Synchronet's gateways turn the caller's binary mode off
with DONT BINARY and hold everything for up to 3 s until the WONT comes, longer than a door's
character-set probe behind the gateway waits for its answers (a client that stays silent
there, as RFC 1143 allows for an option already off, gets the door in CP437)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "lib"))

from caller import IAC, DONT, WONT  # noqa: E402


class OptionStates:
    """Mixed in before tests/e2e/lib/caller.py's Caller."""

    def _answer(self, command, option):
        if command not in (DONT, WONT):
            self.__dict__.setdefault("_told_off", set()).discard((command + 1, option))  # DO then DONT, WILL then WONT
            return super()._answer(command, option)
        self.negotiation.append((command, option))
        told = self.__dict__.setdefault("_told_off", set())
        if (command, option) not in told:
            told.add((command, option))
            self._reply(bytes([IAC, WONT if command == DONT else DONT, option]))
