"""A caller on a telnet line, as a test plays one: a raw socket that speaks just enough
telnet (it agrees to the door's ECHO, SGA and BINARY, refuses everything else, undoubles
0xFF), every byte the door sent kept as it came, and the caller's screen rendered by a
terminal emulator library (pyte) from those bytes read as CP437, or as UTF-8 for a caller
with a UTF-8 terminal. The terminal answers cursor position requests, as terminals do.

Used by the end-to-end scripts:

    caller.py HOST PORT SCRIPT RAWLOG SCREEN [cp437|utf8]

SCRIPT is a file of steps, one a line:
    wait TEXT             until TEXT shows on the caller's screen, or came among the bytes
                          received since the last wait (10 s)
    wait-cursor TEXT      until the text left of the cursor ends with TEXT (10 s)
    send KEYS             keys with Python escapes (\\r, \\x01, \\xff ...)
    answer KEYS           send KEYS, then wait until a new prompt ending in "]?" stands
                          left of the cursor (the door wrote more than a short echo)
    close                 hang up on the door
    wait-closed [SECONDS] until the door closes the connection (10 s unless given)
Exit code 0 when every step succeeded; the raw bytes go to RAWLOG and the screen's rows
to SCREEN either way.
"""

import select
import socket
import sys
import time

import pyte

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, BINARY, TTYPE, NAWS = 1, 3, 0, 24, 31
AGREED = {ECHO, SGA, BINARY}
COLUMNS, ROWS = 80, 25


class AnsweringScreen(pyte.Screen):
    """A screen whose answers to cursor position requests go back over the line."""

    def __init__(self, columns, lines, reply):
        super().__init__(columns, lines)
        self._answer_with = reply

    def write_process_input(self, data):
        self._answer_with(data.encode("ascii"))


class Caller:
    # The options this caller takes on when asked (DO), and those it lets the other end take
    # on (WILL); one that takes on NAWS reports its screen's size at once.
    OWN_OPTIONS = AGREED
    PEER_OPTIONS = AGREED

    def __init__(self, host, port, charset="cp437"):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.setblocking(False)
        self.charset = charset
        self.timeout = 10.0          # how long a wait may take unless told
        self.raw = bytearray()       # what the door sent, telnet removed
        self.looked = 0              # the length of raw when the last wait ended
        self.wire = bytearray()      # what came over the wire
        self.screen = AnsweringScreen(COLUMNS, ROWS, lambda data: self._reply(data))
        self.stream = pyte.ByteStream(self.screen)
        self.screen.set_mode(pyte.modes.LNM)
        self.closed = False
        self._pending = bytearray()
        self.negotiation = []

    def _reply(self, data):
        """Telnet's own bytes back to the other end."""
        self.sock.sendall(data)

    def _answer(self, command, option):
        self.negotiation.append((command, option))
        if command == DO:
            reply = WILL if option in self.OWN_OPTIONS else WONT
        elif command == WILL:
            reply = DO if option in self.PEER_OPTIONS else DONT
        else:
            return
        self._reply(bytes([IAC, reply, option]))
        if reply == WILL and option == NAWS:
            self._reply(bytes([IAC, SB, NAWS, 0, COLUMNS, 0, ROWS, IAC, SE]))

    def _subnegotiation(self, body):
        """The other end's IAC SB ... IAC SE, body between: nothing this caller answers."""

    def _feed(self, data):
        self.wire += data
        buf = self._pending + data
        out = bytearray()
        i = 0
        while i < len(buf):
            b = buf[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            c = buf[i + 1]
            if c == IAC:
                out.append(IAC)
                i += 2
            elif c in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                self._answer(c, buf[i + 2])
                i += 3
            elif c == SB:
                end = buf.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                self._subnegotiation(bytes(buf[i + 2:end]))
                i = end + 2
            else:
                i += 2
        self._pending = bytearray(buf[i:])
        self.raw += out
        self.stream.feed(bytes(out) if self.charset == "utf8" else bytes(out).decode("cp437").encode("utf-8"))

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while not self.closed:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return
            try:
                data = self.sock.recv(65536)
            except (ConnectionResetError, BlockingIOError):
                data = b""
            if not data:
                self.closed = True
                return
            self._feed(data)

    def text(self):
        return "\n".join(self.screen.display)

    def left_of_cursor(self):
        row = self.screen.display[self.screen.cursor.y]
        return row[: self.screen.cursor.x].rstrip()

    def _respond(self):
        """A step of the caller's own between two looks at what came; True when it sent
        something (then the wait looks again before it reads on)."""
        return False

    def until(self, test, seconds=None):
        """Reads on until test() holds, for the seconds given (the caller's timeout unless
        told): whether it held."""
        end = time.monotonic() + (self.timeout if seconds is None else seconds)
        try:
            while time.monotonic() < end:
                if test():
                    return True
                if self._respond():
                    continue
                self.pump(0.02)
                if self.closed:
                    return test()
            return test()
        finally:
            self.looked = len(self.raw)

    def heard(self, text, since):
        """Whether text shows on the screen or stands among the bytes from offset since on.
        One read can bring a text and a clear screen after it (a board that redraws its menu
        the moment a door ends), so the screen alone may never show it to a look."""
        if text in self.text():
            return True
        try:
            wanted = text.encode("utf-8" if self.charset == "utf8" else "cp437")
        except UnicodeEncodeError:
            return False
        return wanted in self.raw[since:]

    def wait_text(self, texts, seconds=None):
        """Waits until one of texts shows on the screen or came since the last wait ended:
        the first such, or None."""
        since = self.looked
        found = []

        def seen():
            found[:] = [t for t in texts if self.heard(t, since)]
            return bool(found)
        return found[0] if self.until(seen, seconds) else None

    def send(self, data):
        # A 0xFF the caller types goes out doubled, as telnet wants.
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))


def keys(text):
    """Keys written with Python escapes (\\r, \\x01, \\xff ...) as bytes."""
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def play(caller, script, rawlog, screenlog, name="caller", more=None):
    """Plays the steps of the script file (see above); more(verb, arg) takes a verb this file
    does not know and says whether its step succeeded. Exits with 0 when every step did."""
    ok = True
    for number, line in enumerate(open(script, encoding="utf-8").read().splitlines(), 1):
        if not line.strip():
            continue
        verb, _, arg = line.partition(" ")
        if verb == "wait":
            ok = caller.wait_text([arg]) is not None
        elif verb == "wait-cursor":
            ok = caller.until(lambda: caller.left_of_cursor().endswith(arg.rstrip()))
        elif verb == "send":
            caller.send(keys(arg))
            caller.pump(0.01)
        elif verb == "answer":
            before = len(caller.raw)
            caller.send(keys(arg))
            ok = caller.until(lambda: len(caller.raw) > before + 40 and caller.left_of_cursor().endswith("]?"))
        elif verb == "close":
            caller.sock.close()
            caller.closed = True
        elif verb == "wait-closed":
            ok = caller.until(lambda: caller.closed, float(arg) if arg else 10)
        else:
            ok = more(verb, arg) if more else False
        if not ok:
            print(f"{name}: step {number} failed: {line}", file=sys.stderr)
            break
    if not caller.closed:
        caller.pump(0.1)
    open(rawlog, "wb").write(bytes(caller.raw))
    open(screenlog, "w", encoding="utf-8").write(caller.text() + "\n")
    sys.exit(0 if ok else 1)


def main():
    host, port, script, rawlog, screenlog = sys.argv[1:6]
    charset = sys.argv[6] if len(sys.argv) > 6 else "cp437"
    play(Caller(host, int(port), charset), script, rawlog, screenlog)


if __name__ == "__main__":
    main()
