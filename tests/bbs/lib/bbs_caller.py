"""A caller of a bulletin-board system over telnet, as the BBS tests play one: a raw socket
that speaks telnet, every byte the board sent kept as it came, and the caller's screen
rendered by a terminal emulator library (pyte) from those bytes read as CP437 (a BBS
terminal such as SyncTERM) or as UTF-8 (today's terminal emulators). The emulator answers the
board's cursor position and device attribute queries, as a caller's terminal does, so the
board finds an ANSI terminal of 80 x 25, of the type ANSI, unless the script's first step says
otherwise:
    plain-terminal        nothing answers the queries and the terminal type is DUMB, as from
                          a terminal without ANSI
    terminal TYPE CHARSET the terminal type told to the board (xterm-256color) and the
                          character set the terminal draws (utf8 or cp437)

    bbs_caller.py HOST PORT SCRIPT OUT

SCRIPT is a file of steps, one a line (blank lines and lines starting with # are skipped):
    plain-terminal        (first step only) a terminal that answers no ANSI query
    terminal TYPE CHARSET (first step only) the terminal's type and character set
    timeout SECONDS       how long each later wait may take (15 s at first)
    wait TEXT             until TEXT shows on the caller's screen, or came among the bytes
                          received since the last wait (a redraw may have wiped it at once)
    wait-gone TEXT        until TEXT no longer shows on the caller's screen
    wait-cursor TEXT      until the text left of the cursor ends with TEXT
    wait-raw TEXT         until the bytes received since the last mark hold TEXT (Python
                          escapes)
    send KEYS             keys with Python escapes (\\r, \\x01, \\xff ...)
    answer KEYS           send KEYS, then wait until a new prompt ending in "]?" stands
                          left of the cursor (more came than a short echo)
    questions FILE        the quiz's question file (records of 247 bytes), for:
    answer-right          find the question on the screen in that file, answer it rightly
                          and wait as "answer" does
    answer-wrong          the same with a wrong answer
    on TEXT => KEYS       from now on, whenever a wait finds TEXT left of the cursor on a
                          line that came since it was last answered, send KEYS: for the
                          board's pauses and questions that may or may not come
    off TEXT              forget the "on" for TEXT
    mark NAME             note the count of bytes received so far under NAME
    save NAME             write the screen as it stands to OUT.NAME.screen
    touch FILE            create FILE (for callers that meet at a point)
    wait-file FILE        until FILE exists
    sleep SECONDS         let time pass, reading what comes
    close                 hang up
    wait-closed           until the board closes the connection
Exit code 0 when every step succeeded. Either way OUT.raw gets the bytes the board sent
(telnet removed), OUT.screen the screen's rows, OUT.marks the marks ("NAME OFFSET" lines),
and on a failure the step and the screen go to standard error.
"""

import os
import select
import sys
import time

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "lib"))
from caller import Caller as TelnetCaller, IAC, SB, SE, BINARY, ECHO, SGA, TTYPE, COLUMNS, ROWS, NAWS  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from telnet_states import OptionStates  # noqa: E402

# Options this caller agrees to when the board asks: the board echoes, no go-aheads,
# 8-bit data both ways, and it may ask the terminal's type and size.
AGREED = {BINARY, ECHO, SGA, TTYPE, NAWS}


class Screen(pyte.Screen):
    """A screen whose answers to the board's queries go back over the line (or nowhere)."""

    def __init__(self, columns, lines, reply):
        super().__init__(columns, lines)
        self._reply = reply

    def write_process_input(self, data):
        if self._reply is not None:
            self._reply(data.encode("ascii"))


class Caller(OptionStates, TelnetCaller):
    """The end-to-end tests' telnet caller, with a terminal that answers the board."""

    OWN_OPTIONS = AGREED
    PEER_OPTIONS = AGREED

    def __init__(self, host, port, timeout=15.0, plain=False, terminal_type=b"ANSI", charset="cp437"):
        super().__init__(host, port, charset)
        self.timeout = timeout
        self.terminal_type = b"DUMB" if plain else terminal_type
        self.screen = Screen(COLUMNS, ROWS, None if plain else self.send_raw)
        self.stream = pyte.ByteStream(self.screen)
        self.screen.set_mode(pyte.modes.LNM)
        self.marks = {}
        self.responders = {}         # text -> [keys, raw length when last answered]

    # -- the line

    def send_raw(self, data):
        if not self.closed:
            try:
                self.sock.sendall(data)
            except OSError:
                self.closed = True

    def send(self, data):
        # A 0xFF the caller types goes out doubled, as telnet wants.
        self.send_raw(data.replace(b"\xff", b"\xff\xff"))

    def _reply(self, data):
        self.send_raw(data)

    def _subnegotiation(self, body):
        # TERMINAL-TYPE SEND
        if len(body) >= 2 and body[0] == TTYPE and body[1] == 1:
            self.send_raw(bytes([IAC, SB, TTYPE, 0]) + self.terminal_type + bytes([IAC, SE]))

    def _respond(self):
        line = self.left_of_cursor()
        for text, state in self.responders.items():
            keys, answered_at = state
            if text in line and len(self.raw) > answered_at:
                self.send(keys)
                state[1] = len(self.raw)
                return True
        return False


def load_questions(path):
    """The records of a question file: (line 1, line 2, four answers, the right one's digit)."""
    data = open(path, "rb").read()
    records = []
    for at in range(0, len(data) - 246, 247):
        record = data[at:at + 247]
        fields, pos = [], 0
        for size in (60, 60, 30, 30, 30, 30):
            length = min(record[pos], size)
            fields.append(record[pos + 1:pos + 1 + length].decode("cp437").strip())
            pos += size + 1
        records.append((fields[0], fields[1], fields[2:6], chr(record[246])))
    return records


def choose_answer(caller, records, right):
    """The digit that answers the question on the screen rightly (or wrongly); None when
    the screen shows no question of the file."""
    rows = [row.rstrip() for row in caller.screen.display]
    heads = [i for i, row in enumerate(rows) if row.strip() == "QUESTION:"]
    if not heads:
        return None
    below = rows[heads[-1] + 1:]
    shown = {}
    for row in below:
        for digit in "1234":
            tag = "<" + digit + "> "
            if tag in row:
                rest = row[row.index(tag) + len(tag):]
                cut = rest.find(" <")
                shown[digit] = (rest[:cut] if cut >= 0 else rest).strip()
    if len(shown) != 4:
        return None
    text = " ".join(row.strip() for row in below if row.strip() and "<1> " not in row and "<3> " not in row)
    for line1, line2, answers, correct in records:
        if not line1 or line1 not in text or sorted(answers) != sorted(shown.values()):
            continue
        if correct not in "1234":
            return None
        right_text = answers[int(correct) - 1]
        digit = next(d for d, a in sorted(shown.items()) if a == right_text)
        if right:
            return digit
        return next(d for d in "1234" if shown[d] != right_text)
    return None


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def run(caller, steps):
    """Plays the steps; returns None when all went through, else the failed step."""
    for number, line in steps:
        verb, _, arg = line.partition(" ")
        ok = True
        if verb == "timeout":
            caller.timeout = float(arg)
        elif verb == "wait":
            ok = caller.wait_text([arg]) is not None
        elif verb == "wait-gone":
            ok = caller.until(lambda: arg not in caller.text())
        elif verb == "wait-cursor":
            ok = caller.until(lambda: caller.left_of_cursor().endswith(arg.rstrip()))
        elif verb == "wait-raw":
            start = max(caller.marks.values(), default=0)
            want = unescape(arg)
            ok = caller.until(lambda: want in caller.raw[start:])
        elif verb == "send":
            caller.send(unescape(arg))
            caller.pump(0.01)
        elif verb == "answer":
            before = len(caller.raw)
            caller.send(unescape(arg))
            ok = caller.until(lambda: len(caller.raw) > before + 40
                              and caller.left_of_cursor().endswith("]?"))
        elif verb == "questions":
            caller.questions = load_questions(arg)
        elif verb in ("answer-right", "answer-wrong"):
            digit = choose_answer(caller, getattr(caller, "questions", []), verb == "answer-right")
            ok = digit is not None
            if ok:
                before = len(caller.raw)
                caller.send(digit.encode("ascii"))
                ok = caller.until(lambda: len(caller.raw) > before + 40
                                  and caller.left_of_cursor().endswith("]?"))
        elif verb == "on":
            text, sep, keys = arg.partition(" => ")
            ok = bool(sep and text)
            caller.responders[text] = [unescape(keys), len(caller.raw)]
        elif verb == "off":
            ok = caller.responders.pop(arg, None) is not None
        elif verb == "mark":
            caller.marks[arg] = len(caller.raw)
        elif verb == "save":
            with open(f"{caller.out}.{arg}.screen", "w", encoding="utf-8") as f:
                f.write(caller.text() + "\n")
        elif verb == "touch":
            open(arg, "a").close()
        elif verb == "wait-file":
            ok = caller.until(lambda: os.path.exists(arg))
        elif verb == "sleep":
            end = time.monotonic() + float(arg)
            while not caller.closed and time.monotonic() < end:
                if not caller._respond():
                    caller.pump(min(0.05, max(0.0, end - time.monotonic())))
        elif verb == "close":
            caller.sock.close()
            caller.closed = True
        elif verb == "wait-closed":
            ok = caller.until(lambda: caller.closed)
        else:
            ok = False
        if not ok:
            return number, line
    return None


def main():
    host, port, script, out = sys.argv[1:5]
    steps = [(n, line) for n, line in enumerate(open(script, encoding="utf-8").read().splitlines(), 1)
             if line.strip() and not line.startswith("#")]
    plain = bool(steps) and steps[0][1].strip() == "plain-terminal"
    terminal = ["ANSI", "cp437"]
    if plain:
        steps = steps[1:]
    elif steps and steps[0][1].startswith("terminal "):
        number, terminal = steps[0][0], steps[0][1].split()[1:]
        steps = steps[1:]
        if len(terminal) != 2 or terminal[1] not in ("utf8", "cp437"):
            sys.exit(f"caller {os.path.basename(out)}: step {number}: expected terminal TYPE utf8|cp437")
    caller = Caller(host, int(port), plain=plain, terminal_type=terminal[0].encode("ascii"), charset=terminal[1])
    caller.out = out
    failed = run(caller, steps)
    if not caller.closed:
        caller.pump(0.1)
    with open(out + ".raw", "wb") as f:
        f.write(bytes(caller.raw))
    with open(out + ".screen", "w", encoding="utf-8") as f:
        f.write(caller.text() + "\n")
    with open(out + ".marks", "w", encoding="utf-8") as f:
        for name, offset in caller.marks.items():
            f.write(f"{name} {offset}\n")
    if failed:
        number, line = failed
        print(f"caller {os.path.basename(out)}: step {number} failed: {line}", file=sys.stderr)
        print(f"caller {os.path.basename(out)}: the screen then:", file=sys.stderr)
        print("\n".join("  |" + row.rstrip() for row in caller.screen.display), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
