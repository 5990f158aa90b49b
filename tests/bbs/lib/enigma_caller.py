"""A caller of an ENiGMA½ board over telnet: the end-to-end tests' raw-socket caller (every
byte kept as it came, the screen rendered by pyte from the bytes read as CP437, or as UTF-8
for a UTF-8 terminal), taught what a terminal does on top: it says its terminal type and size
(80 x 25) when asked, and answers the board's cursor position requests. By default it is a
BBS terminal such as SyncTERM (ansi-bbs, CP437); today's terminal emulators draw UTF-8 and
say xterm-256color, a type the board translates its CP437 for.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "lib"))

import caller as e2e_caller  # noqa: E402  (tests/e2e/lib/caller.py)
import pyte  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from telnet_states import OptionStates  # noqa: E402

from caller import IAC, SB, SE, ECHO, SGA, BINARY, TTYPE, NAWS  # noqa: E402

AGREED = {ECHO, SGA, BINARY, TTYPE, NAWS}
TERMINAL_TYPE = b"ansi-bbs"
UTF8_TERMINAL_TYPE = b"xterm-256color"


class Failure(Exception):
    """A step that did not come to pass; the message names the step."""


class TolerantScreen(pyte.Screen):
    """A pyte screen that takes a control sequence with more parameters than pyte knows
    (the board's art sends ESC [ n ; m D) as a terminal does: the extra ones are ignored."""

    def __init__(self, *args):
        super().__init__(*args)
        for name in set(pyte.Stream.csi.values()):
            method = getattr(self, name, None)
            if method is not None:
                setattr(self, name, self._tolerant(method))

    @staticmethod
    def _tolerant(method):
        def call(*params, **options):
            try:
                return method(*params, **options)
            except TypeError:
                return method(*params[:1], **options) if params else method(**options)
        return call


class BoardCaller(OptionStates, e2e_caller.Caller):
    # The caller takes on its terminal's type and size; the board takes on neither.
    OWN_OPTIONS = AGREED
    PEER_OPTIONS = AGREED - {TTYPE, NAWS}

    def __init__(self, host, port, name="caller", charset="cp437"):
        super().__init__(host, port, charset)
        self.terminal_type = UTF8_TERMINAL_TYPE if charset == "utf8" else TERMINAL_TYPE
        self.screen = TolerantScreen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.screen.set_mode(pyte.modes.LNM)
        self.name = name
        self.marks = {}
        self.screen.write_process_input = self._reply_to_terminal_query

    def _reply_to_terminal_query(self, data):
        # pyte answers a cursor position request (ESC [ 6 n) here, as the terminal would.
        self.send(data.encode("latin-1"))

    def _subnegotiation(self, body):
        # The one the caller must answer: TTYPE SEND.
        if body[:2] == bytes([TTYPE, 1]):
            self.sock.sendall(bytes([IAC, SB, TTYPE, 0]) + self.terminal_type + bytes([IAC, SE]))

    def mark(self, name):
        """Remembers where the bytes the caller has got stand now, as NAME."""
        self.marks[name] = len(self.raw)

    def since(self, name, until=None):
        return bytes(self.raw[self.marks[name]:self.marks[until] if until else len(self.raw)])

    def expect(self, text, seconds=15, step=None):
        """Waits until text shows on the screen or came since the last wait."""
        if self.wait_text([text], seconds) is None:
            raise Failure("%s: %s: %r did not show within %d s%s" % (
                self.name, step or "waiting", text, seconds,
                " (the board closed the connection)" if self.closed else ""))

    def expect_any(self, texts, seconds=15, step=None):
        """The first of texts to show on the screen or come since the last wait."""
        found = self.wait_text(texts, seconds)
        if found is None:
            raise Failure("%s: %s: none of %r showed within %d s" % (self.name, step or "waiting", texts, seconds))
        return found

    def type(self, keys, pause=0.05):
        self.send(keys.encode("latin-1"))
        self.pump(pause)

    def screen_dump(self):
        return "\n".join(line.rstrip() for line in self.screen.display)


def explore(port, *steps):
    """A hand tool: runs steps ('wait TEXT', 'send KEYS', 'sleep S') and prints the screen."""
    c = BoardCaller("127.0.0.1", int(port))
    for step in steps:
        verb, _, arg = step.partition(" ")
        if verb == "wait":
            c.expect(arg)
        elif verb == "send":
            c.type(arg.encode("latin-1").decode("unicode_escape"))
        elif verb == "sleep":
            c.pump(float(arg))
        print("---- after %s" % step)
        print(c.screen_dump())
    return c


if __name__ == "__main__":
    explore(*sys.argv[1:])
