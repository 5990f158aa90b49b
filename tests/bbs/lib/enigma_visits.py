"""The visits the ENiGMA½ test plays against a running board, each a caller over telnet who
logs in as a made user and opens Vorlex from the stock doors menu.

    enigma_visits.py BOARD_JSON SCENARIO

BOARD_JSON names a file with the board's telnet "port", its "log" (the bunyan log), the
door's "home", the "questions" file there, the "out" folder for screens and raw bytes, and
the "users" ({name: password}). SCENARIO is one of
    visit-stdio, visit-socket   one caller plays a whole visit: 20 answers, the top ten
    pair-stdio                  two callers on two nodes at once, both into the top ten
    drop-stdio, drop-socket     a caller hangs up in the middle of a question
    charset-stdio               a caller on a UTF-8 terminal (xterm-256color): the board
                                translates, the door keeps CP437, the box is drawn right
    visit-server                a whole visit through the door server (the telnet bridge)
    drop-server                 a caller of the door server hangs up in a question
    meet-server                 (both.sh) a visit through the door server meeting the other
                                board's caller at the first question
BOARD_JSON has the door server's "serve_home" too, the installed door ("door") and the folder
the callers of both boards meet in ("meet").
Exit code 0 when every check held; each failure is printed with the step it failed in and
the caller's screen.
"""

import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from enigma_caller import BoardCaller, Failure  # noqa: E402
from title_box import check_box, door_part  # noqa: E402

COMMANDS = {"stdio": "VORLEX", "socket": "VORLEXS", "server": "VORLEXNET"}
NAME_PROMPT = "Your name: "
ANSI_PROMPT = "Do you want ANSI/GRAPHICS? [y/n]"
ANSWER_PROMPT = "Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]?"
ENTER_PROMPT = "Press your ENTER key to continue"
CONGRATULATIONS = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!"
RETURNING = "Returning to SPITFIRE.  Please stand by..."
TITLE = ">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<"
SCORE = re.compile(r"^RIGHT: (\d+) +WRONG: (\d+) *$", re.M)
# What ENiGMA½ writes to the caller once the door has ended: it moves the cursor to the
# screen's last cell and resets the scroll region.
BOARD_AFTER_DOOR = b"\x1b[25;80H\x1b[r"
# The sysop's screen is drawn in UTF-8 (box drawing and blocks, U+2500 to U+259F) with a
# status line, on a terminal it may switch to its alternate screen; the caller's terminal
# gets CP437 from the door and none of these.
SYSOP_SIGNS = [
    (re.compile(rb"\xe2[\x94-\x96][\x80-\xbf]"), "a UTF-8 box or block character (the sysop's screen)"),
    (re.compile(rb"\x1b\[\?(1049|1047|47)h"), "a switch to the alternate screen"),
    (re.compile(rb"User:.{0,40}Security:"), "the sysop's status line"),
    (re.compile(rb"Baud:"), "the sysop's status line"),
]
UART_MESSAGE = b"16550 UART detected."


def read_questions(path):
    """{(first line, first answer): the right answer's digit} from a question file."""
    data = open(path, "rb").read()
    table = {}

    def field(record, at):
        return record[at + 1:at + 1 + record[at]].decode("cp437")
    for at in range(0, len(data) - 246, 247):
        record = data[at:at + 247]
        table[(field(record, 0), field(record, 122))] = chr(record[246])
    return table


class Log:
    """The board's bunyan log: one JSON object a line."""

    def __init__(self, path):
        self.path = path

    def entries(self):
        out = []
        try:
            lines = open(self.path, encoding="utf-8", errors="replace").read().splitlines()
        except FileNotFoundError:
            return out
        for line in lines:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out

    def mark(self):
        return len(self.entries())

    def since(self, mark, msg=None, username=None):
        return [e for e in self.entries()[mark:]
                if (msg is None or e.get("msg") == msg)
                and (username is None or e.get("username") == username)]

    def wait(self, mark, msg, username, seconds):
        end = time.monotonic() + seconds
        while True:
            found = self.since(mark, msg, username)
            if found or time.monotonic() >= end:
                return found
            time.sleep(0.02)


class Visit:
    """One caller's visit: login, the doors menu, the door, back at the board's menu."""

    def __init__(self, board, user, mode, label, charset="cp437"):
        self.board = board
        self.charset = charset
        self.user = user
        self.password = board["users"][user]
        self.mode = mode
        self.label = label
        self.caller = None
        self.failures = []
        self.node = None

    def fail(self, message, screen=None):
        """Records a failed check with the caller's screen it is best read beside: the one
        given, else the screen as it stands now."""
        if screen is None:
            screen = self.screen()
        self.failures.append((message, screen))

    def connect(self):
        self.caller = BoardCaller("127.0.0.1", self.board["port"], name=self.label, charset=self.charset)

    def quiet(self, seconds=0.3, limit=10):
        """Pumps until nothing came for `seconds` (at most `limit` s)."""
        c = self.caller
        end = time.monotonic() + limit
        while time.monotonic() < end and not c.closed:
            before = len(c.wire)
            c.pump(seconds)
            if len(c.wire) == before:
                return

    def login(self):
        c = self.caller
        c.expect("lOGIN", 20, "the login matrix")
        c.type("\r")
        self.quiet()
        c.type(self.user + "\r")
        self.quiet()
        c.type(self.password + "\r")
        # The stock login sequence: the login art, achievements, last callers, who's online,
        # onelinerz, the new scan question, system and user stats, each left with Enter.
        end = time.monotonic() + 60
        while time.monotonic() < end:
            self.quiet(0.4, 5)
            text = c.text()
            if "Main Menu" in text and "...cmd:" in text:
                self.quiet()
                return
            if c.closed:
                break
            if "smash your keyboard" in text or "yes / no" in text or "nAH" in text:
                c.type("\r")
        raise Failure("%s: logging in as %s: the main menu did not come%s" % (
            self.label, self.user, " (the board hung up)" if c.closed else ""))

    def open_door(self):
        c = self.caller
        c.type("D\r")
        c.until(lambda: "Doors Menu" in c.text() and "...cmd:" in c.text(), 15)
        if "Doors Menu" not in c.text():
            raise Failure("%s: the doors menu did not come after D" % self.label)
        self.quiet()
        c.mark("door")
        c.type(COMMANDS[self.mode] + "\r")
        if self.mode == "server":
            # The door server asks the name of a telnet caller itself.
            c.expect(NAME_PROMPT, 20, "the door server's name prompt")
            c.mark("door")
            c.type(self.user + "\r")
        c.expect(ANSI_PROMPT, 20, "opening Vorlex (%s)" % COMMANDS[self.mode])
        self.door_screen = c.screen_dump()
        c.type("y")

    def score(self):
        found = SCORE.findall(self.caller.text())
        return (int(found[-1][0]), int(found[-1][1])) if found else None

    def at_question(self, answered):
        c = self.caller
        s = self.score()
        return (s is not None and s[0] + s[1] == answered
                and c.left_of_cursor().endswith("]?"))

    def wait_question(self, answered, seconds=20):
        c = self.caller
        if not c.until(lambda: self.at_question(answered), seconds):
            raise Failure("%s: question %d did not come (score on screen: %s)%s" % (
                self.label, answered + 1, self.score(),
                " (the connection closed)" if c.closed else ""))

    def answer(self, questions, right):
        """Answers the question on screen, right or wrong."""
        text = self.caller.text()
        text = text[text.rfind("QUESTION:"):]
        flat = " ".join(text.split())
        key = None
        for (line, first), digit in questions.items():
            if " ".join(line.split()) in flat and ("<1> " + first) in text:
                key = digit
                break
        if key is None:
            raise Failure("%s: the question on screen is not in the question file" % self.label)
        self.caller.type(key if right else str(int(key) % 4 + 1))

    def play(self, questions, rights, meet=None):
        """Answers 20 questions, `rights` of them right (the first ones), quits at the 21st,
        enters the top ten and leaves the door; `meet` is called at the first question."""
        for n in range(20):
            self.wait_question(n)
            if n == 0 and meet is not None:
                meet("the first question")
            self.answer(questions, n < rights)
        self.wait_question(20)
        got = self.score()
        if got != (rights, 20 - rights):
            self.fail("%s: the score after 20 answers reads %s, %d right were given" % (self.label, got, rights))
        c = self.caller
        c.type("q")
        c.expect(ENTER_PROMPT, 20, "the top ten after quitting")
        self.table = c.screen_dump()
        if CONGRATULATIONS not in self.table:
            self.fail("%s: no congratulations for 20 answers with %d right" % (self.label, rights))
        c.type("\r")
        self.expect_bytes(RETURNING, "leaving the door")

    def expect_bytes(self, text, step, seconds=20):
        """Waits for `text` among the bytes the door sent (the board may have drawn over it)."""
        c = self.caller
        data = text.encode("cp437")
        if not c.until(lambda: data in c.raw[c.marks["door"]:], seconds):
            raise Failure("%s: %s: %r did not come within %d s" % (self.label, step, text, seconds))

    def back_at_board(self):
        c = self.caller
        # After a door of its own the board sets the cursor and scroll region; after the
        # telnet bridge it draws its menu again.
        after = BOARD_AFTER_DOOR if self.mode != "server" else b"Doors Menu"
        returned = lambda: (RETURNING.encode() in c.raw and after in c.raw[c.raw.rfind(RETURNING.encode()):]
                            and "Doors Menu" in c.text() and "...cmd:" in c.text())
        if not c.until(returned, 20):
            raise Failure("%s: the board's doors menu did not come back after the door" % self.label)
        self.quiet()
        at = c.raw.find(after, c.raw.rfind(RETURNING.encode()))
        self.door_bytes = bytes(c.raw[c.marks["door"]:at])

    def log_off(self):
        c = self.caller
        c.type("G\r")
        c.expect("Logoff?", 15, "logging off")
        # Yes is the default; the goodbye screen waits for a key before the board hangs up.
        end = time.monotonic() + 20
        while not c.closed and time.monotonic() < end:
            self.quiet(0.4, 5)
            if not c.closed:
                c.type("\r")
        if not c.closed:
            raise Failure("%s: the board did not hang up after the log-off" % self.label)

    def save(self, suffix=""):
        base = os.path.join(self.board["out"], self.label + suffix)
        if self.caller is not None:
            open(base + ".raw", "wb").write(bytes(self.caller.raw))
            open(base + ".screen", "w", encoding="utf-8").write(self.caller.screen_dump() + "\n")

    def screen(self):
        return self.caller.screen_dump() if self.caller else "(no connection)"


def check_door_bytes(visit):
    """What the caller got while the door ran: the door's screens, CP437 with CR LF line ends,
    nothing of the sysop's."""
    data = visit.door_bytes
    label = visit.label
    first = visit.door_screen
    for text in (TITLE, ANSI_PROMPT, "QUESTION:", ANSWER_PROMPT, ENTER_PROMPT, RETURNING):
        if text.encode("cp437") not in data:
            visit.fail("%s: the door's bytes lack %r" % (label, text), first)
    if UART_MESSAGE in bytes(visit.caller.raw):
        visit.fail("%s: the sysop's message %r reached the caller" % (label, UART_MESSAGE.decode()), first)
    for pattern, what in SYSOP_SIGNS:
        m = pattern.search(data)
        if m:
            visit.fail("%s: the caller got %s: %r" % (label, what, data[max(0, m.start() - 30):m.end() + 30]), first)
    # ENiGMA½ writes a door's output through its terminal's line-feed conversion: every LF
    # the door sends reaches the caller as CR LF. The door's own line end CR LF therefore
    # arrives as CR CR LF; taking that one CR away again gives exactly what the door sent,
    # which must end its lines with CR LF, one CR, never a bare LF.
    lfs = data.count(b"\n")
    board_crs = data.count(b"\r\n")
    if board_crs != lfs:
        visit.fail("%s: %d of %d line feeds reached the caller without the CR ENiGMA½ adds"
                   % (label, lfs - board_crs, lfs), first)
    sent = data.replace(b"\r\n", b"\n")
    doubled = sent.count(b"\r\r\n")
    bare = len(re.findall(rb"(?<!\r)\n", sent))
    if doubled:
        at = sent.find(b"\r\r\n")
        visit.fail("%s: the door sent CR CR LF %d times, first in %r" % (label, doubled, sent[max(0, at - 40):at + 3]), first)
    if bare:
        at = re.search(rb"(?<!\r)\n", sent).start()
        visit.fail("%s: the door sent %d bare line feeds, first in %r" % (label, bare, sent[max(0, at - 40):at + 1]), first)
    visit.caller_crcrlf = data.count(b"\r\r\n")
    check_title_box(visit)


def check_title_box(visit):
    """The title box, as the caller's terminal draws the bytes it got up to the door's ANSI
    question, stands in its cells; and came in the caller's character set: CP437 bytes to a
    CP437 terminal, UTF-8 to a UTF-8 one (ENiGMA½ translating the door's CP437 for it)."""
    c = visit.caller
    data = door_part(bytes(c.raw), c.marks["door"])
    wrong, rows = check_box(data, visit.charset)
    if wrong:
        visit.fail("%s: the title box on a %s terminal: %s" % (visit.label, visit.charset, wrong),
                   "\n".join(r for r in rows if r))
    corner = "┌".encode() if visit.charset == "utf8" else b"\xda"
    other = b"\xda" if visit.charset == "utf8" else "┌".encode()
    if corner not in data or other in data:
        visit.fail("%s: the box's corner did not come as %s" % (visit.label, visit.charset))


def log_lines(path):
    try:
        return open(path, encoding="utf-8", errors="replace").read().splitlines()
    except FileNotFoundError:
        return []


def check_charset(visit, path, mark, name, want):
    """The start line of the visit of `name` in the home's log `path` after its line `mark`
    names the character set `want` and how it was found ("cp437 (terminal)")."""
    starts = [line for line in log_lines(path)[mark:] if ': visit start: caller "%s",' % name in line]
    if not starts:
        visit.fail("%s: no visit start of %s in %s" % (visit.label, name, path))
    elif ", charset %s, " % want not in starts[-1]:
        visit.fail("%s: the door chose another character set than %s: %s" % (visit.label, want, starts[-1]))


def check_terminal_type(visit, log, mark, ttype, encoding):
    """The board's log after `mark` tells of the terminal type the caller said and of the
    output encoding the board chose for it."""
    entries = log.since(mark)
    said = [e for e in entries if e.get("msg") == "Terminal type changed to %s; Adjusting output encoding" % ttype]
    if not said:
        visit.fail("%s: the board's log tells of no terminal type %s" % (visit.label, ttype))
    changed = [e for e in entries if str(e.get("msg", "")).startswith("Output encoding changed to")]
    chosen = changed[-1].get("encoding") if changed else "cp437"
    if chosen != encoding:
        visit.fail("%s: the board chose the output encoding %s for %s, not %s" % (visit.label, chosen, ttype, encoding))


def entry_line(table, name, percent):
    """The top-ten row of `name` at `percent`, as the table shows it, or None."""
    pattern = re.compile(r"^ *%d%% \.+%s\.\.\d\d-\d\d-\d\d *$" % (percent, re.escape(name.upper())), re.M)
    m = pattern.search(table)
    return m.group(0) if m else None


def check_bulletins(visit, names):
    """The home's shared bulletins hold every (name, percent) of `names`."""
    home = visit.board["home"]
    for bulletin in ("SFVORLEX.BBS", "SFVORLEX.CLR"):
        path = os.path.join(home, bulletin)
        try:
            text = open(path, "rb").read().decode("cp437")
        except FileNotFoundError:
            visit.fail("%s: the home has no %s" % (visit.label, bulletin))
            continue
        plain = re.sub(r"\x1b\[[0-9;]*m", "", text).replace("\r\n", "\n")
        for name, percent in names:
            if entry_line(plain, name, percent) is None:
                visit.fail("%s: %s lacks %s at %d%%: %r" % (visit.label, bulletin, name.upper(), percent, plain))


def check_exit(visit, log, mark, seconds=5):
    exits = log.wait(mark, "Door exited", visit.user, seconds)
    if not exits:
        visit.fail("%s: the board logged no end of the door within %d s" % (visit.label, seconds))
        return None
    if exits[0].get("exitCode") != 0 or exits[0].get("signal") not in (0, None):
        visit.fail("%s: the door ended with exit code %s, signal %s" % (
            visit.label, exits[0].get("exitCode"), exits[0].get("signal")))
    visit.node = exits[0].get("nodeId")
    return exits[0]


def whole_visit(board, log, questions, user, mode, label, rights, meet=None):
    visit = Visit(board, user, mode, label)
    visit.rights = rights
    mark = log.mark()
    try:
        visit.connect()
        visit.login()
        if meet is not None:
            meet("the main menu")
        visit.open_door()
        visit.play(questions, rights, meet)
        visit.back_at_board()
        check_door_bytes(visit)
        check_exit(visit, log, mark)
        visit.log_off()
    except Failure as failure:
        visit.fail(str(failure))
    except OSError as error:
        visit.fail("%s: the connection failed: %s" % (label, error))
    return visit


def report(visits):
    failed = 0
    for visit in visits:
        visit.save()
        shown = None
        for message, screen in visit.failures:
            failed += 1
            print("FAIL: " + message)
            if screen != shown:
                print("---- %s's screen then:\n%s\n----" % (visit.label, screen))
                shown = screen
    return 1 if failed else 0


def scenario_visit(board, log, questions, mode):
    # Each mode has a caller of its own, with a score of its own, so that each entry is
    # known to come from that visit.
    user, rights = {"stdio": ("Ann Miller", 18), "socket": ("Eve Evans", 17)}[mode]
    home_log = os.path.join(board["home"], "vorlex.log")
    marks = log.mark(), len(log_lines(home_log))
    visit = whole_visit(board, log, questions, user, mode, "visit-" + mode, rights=rights)
    # A BBS terminal: the board passes the door's CP437 on as it is, the door's probe finds
    # the two bytes drawn as two characters.
    check_terminal_type(visit, log, marks[0], "ansi-bbs", "cp437")
    check_charset(visit, home_log, marks[1], user, "cp437 (terminal)")
    if visit.caller is not None and hasattr(visit, "table"):
        percent = rights * 5
        if entry_line(visit.table, user, percent) is None:
            visit.fail("%s: the top ten at the ENTER prompt does not show %s at %d%%:\n%s"
                       % (visit.label, user.upper(), percent, visit.table))
        check_bulletins(visit, [(user, percent)])
    if hasattr(visit, "caller_crcrlf"):
        print("%s: node %s; the caller got %d CR CR LF, made by the board's line-feed conversion"
              % (visit.label, visit.node, visit.caller_crcrlf))
    return report([visit])


def scenario_pair(board, log, questions, mode):
    # The two callers meet at the main menu and again at their first question, so that
    # both doors run at once; then each plays at its own pace and writes the shared top ten
    # when it gets there.
    barrier = threading.Barrier(2)
    visits = {}

    def meet(label, where):
        try:
            barrier.wait(60)
        except threading.BrokenBarrierError:
            raise Failure("%s: the other caller did not reach %s" % (label, where))

    def run(user, label, rights):
        visits[label] = whole_visit(board, log, questions, user, mode, label, rights,
                                    meet=lambda where: meet(label, where))
        barrier.abort()

    first = threading.Thread(target=run, args=("Bob Baker", "pair-first", 15))
    second = threading.Thread(target=run, args=("Cy Carter", "pair-second", 12))
    first.start()
    second.start()
    first.join(300)
    second.join(300)
    a, b = visits.get("pair-first"), visits.get("pair-second")
    if a is None or b is None:
        print("FAIL: pair: a caller's thread did not finish")
        return 1
    if hasattr(a, "table") and hasattr(b, "table"):
        if a.node is None or a.node == b.node:
            b.fail("pair: the callers' nodes: %s and %s" % (a.node, b.node))
        for visit, name, percent in ((a, "Bob Baker", 75), (b, "Cy Carter", 60)):
            if entry_line(visit.table, name, percent) is None:
                visit.fail("%s: the top ten at its ENTER prompt lacks %s at %d%%:\n%s"
                           % (visit.label, name.upper(), percent, visit.table))
        check_bulletins(b, [("Bob Baker", 75), ("Cy Carter", 60)])
        print("pair: nodes %s and %s" % (a.node, b.node))
    return report([a, b])


def door_pid(log, mark, user, seconds=10):
    spawned = log.wait(mark, "External door process spawned", user, seconds)
    return spawned[0].get("processId") if spawned else None


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1].startswith("Z")
    except FileNotFoundError:
        return True


def scenario_drop(board, log, questions, mode):
    visit = Visit(board, "Dee Dropper", mode, "drop-" + mode)
    again = Visit(board, "Dee Dropper", mode, "drop-%s-again" % mode)
    mark = log.mark()
    try:
        visit.connect()
        visit.login()
        visit.open_door()
        visit.wait_question(0)
        visit.answer(questions, True)
        visit.wait_question(1)
        pid = door_pid(log, mark, visit.user)
        if pid is None:
            raise Failure("%s: the board logged no door process" % visit.label)
        if gone(pid):
            raise Failure("%s: the door process %d was gone before the hang-up" % (visit.label, pid))
        visit.caller.sock.close()
        hung_up = time.monotonic()
        while not gone(pid) and time.monotonic() - hung_up < 1.0:
            time.sleep(0.01)
        if not gone(pid):
            visit.fail("%s: the door process %d still ran 1 s after the caller hung up" % (visit.label, pid))
        ended = check_exit(visit, log, mark, seconds=1)
        if ended is not None:
            print("%s: door process %d on node %s gone %.0f ms after the hang-up"
                  % (visit.label, pid, visit.node, (time.monotonic() - hung_up) * 1000))
        # A new login on the node the dropped caller had.
        mark = log.mark()
        again.connect()
        again.login()
        connected = [e for e in log.since(mark) if str(e.get("msg", "")).startswith("Client connected")]
        if not connected or visit.node is None:
            again.fail("%s: the board logged no node for the dropped caller or the new login" % again.label)
        elif connected[0].get("nodeId") != visit.node:
            again.fail("%s: the new login came on node %s, not the dropped caller's node %s"
                       % (again.label, connected[0].get("nodeId"), visit.node))
        again.open_door()
        again.wait_question(0)
        again.caller.type("q")
        again.expect_bytes(RETURNING, "quitting at the first question")
        again.back_at_board()
        check_exit(again, log, mark)
        again.log_off()
    except Failure as failure:
        (again if again.caller else visit).fail(str(failure))
    except OSError as error:
        (again if again.caller else visit).fail("%s: the connection failed: %s" % (visit.label, error))
    return report([visit, again])


def quit_visit(visit, log, mark):
    """Q at the door's first question, back at the board's menu, logged off."""
    visit.wait_question(0)
    visit.caller.type("q")
    visit.expect_bytes(RETURNING, "quitting at the first question")
    visit.back_at_board()
    if visit.mode != "server":
        check_exit(visit, log, mark)
    visit.log_off()


def scenario_charset(board, log, questions, mode):
    """A caller on a UTF-8 terminal saying xterm-256color: the board sends it UTF-8 and
    translates the door's CP437 bytes too, so the door's probe (its two bytes translated into
    two characters) finds two columns and the door stays CP437; the box reaches the terminal
    as UTF-8 and is drawn right."""
    visit = Visit(board, "Uma Unicode", mode, "charset-" + mode, charset="utf8")
    home_log = os.path.join(board["home"], "vorlex.log")
    mark, home_mark = log.mark(), len(log_lines(home_log))
    try:
        visit.connect()
        visit.login()
        visit.open_door()
        check_title_box(visit)
        quit_visit(visit, log, mark)
        check_terminal_type(visit, log, mark, "xterm-256color", "utf8")
        check_charset(visit, home_log, home_mark, visit.user, "cp437 (terminal)")
    except Failure as failure:
        visit.fail(str(failure))
    except OSError as error:
        visit.fail("%s: the connection failed: %s" % (visit.label, error))
    return report([visit])


SERVED = re.compile(r"vorlex-serve: node (\d+): (.+) from 127\.0\.0\.1:\d+ \((.*)\), door pid (\d+) in ")


def served_door(board, mark, name, seconds=10):
    """(the door's pid, how the caller came) from the door server's log after line `mark`
    for the caller `name`, or None."""
    path = os.path.join(board["serve_home"], "vorlex.log")
    end = time.monotonic() + seconds
    while True:
        for line in log_lines(path)[mark:]:
            m = SERVED.search(line)
            if m and m.group(2) == name:
                return int(m.group(4)), m.group(3)
        if time.monotonic() >= end:
            return None
        time.sleep(0.02)


def served_exit(visit, mark, seconds=5):
    """The door server logged the end of this caller's door with exit code 0."""
    path = os.path.join(visit.board["serve_home"], "vorlex.log")
    end = time.monotonic() + seconds
    pattern = re.compile(r"vorlex-serve: node \d+: %s's door pid \d+ exit code (\d+) " % re.escape(visit.user))
    while True:
        codes = [m.group(1) for m in map(pattern.search, log_lines(path)[mark:]) if m]
        if codes or time.monotonic() >= end:
            break
        time.sleep(0.02)
    if codes != ["0"]:
        visit.fail("%s: the door server logged the door's exit codes %s, not one 0" % (visit.label, codes))


def server_visit(board, log, user, label, rights, charset="cp437", meet=None):
    """A whole visit through the door server: the telnet bridge, the server's name prompt, 20
    answers, the server's top ten, back at the board's doors menu."""
    serve_log = os.path.join(board["serve_home"], "vorlex.log")
    visit = Visit(board, user, "server", label, charset)
    visit.rights = rights
    mark = len(log_lines(serve_log))
    try:
        visit.connect()
        visit.login()
        visit.open_door()
        came = served_door(board, mark, user)
        if came is None:
            raise Failure("%s: the door server's log tells of no caller %s" % (label, user))
        # The server asked the terminal at its name prompt and hands the door what it found.
        want = "telnet, " + {"cp437": "CP437", "utf8": "UTF-8"}[charset]
        if came[1] != want:
            visit.fail("%s: the door server took the caller as %r, not %r" % (label, came[1], want))
        questions = read_questions(os.path.join(board["serve_home"], "SFVORLEX.DAT"))
        visit.play(questions, rights, meet)
        visit.back_at_board()
        served_exit(visit, mark)
        check_title_box(visit)
        check_charset(visit, serve_log, mark, user, "%s (set)" % charset)
        visit.log_off()
    except Failure as failure:
        visit.fail(str(failure))
    except OSError as error:
        visit.fail("%s: the connection failed: %s" % (label, error))
    return visit


def server_table(visit, entries):
    """The top ten the caller saw at its ENTER prompt and the server home's bulletins hold
    every (name, percent) of entries."""
    if not hasattr(visit, "table"):
        return
    for name, percent in entries:
        if entry_line(visit.table, name, percent) is None:
            visit.fail("%s: the top ten at the ENTER prompt does not show %s at %d%%:\n%s"
                       % (visit.label, name.upper(), percent, visit.table))
    home = visit.board["home"]
    visit.board["home"] = visit.board["serve_home"]
    check_bulletins(visit, entries)
    visit.board["home"] = home


def scenario_server(board, log, questions, mode):
    visit = server_visit(board, log, "Sam Server", "visit-server", 17)
    server_table(visit, [("Sam Server", 85)])
    return report([visit])


def scenario_meet(board, log, questions, mode):
    """both.sh: a visit through the one door server that the other board's caller uses at
    the same time: they meet at the first question through files in board["meet"]."""
    meet_dir = board["meet"]

    def meet(where):
        open(os.path.join(meet_dir, "enigma.in"), "a").close()
        end = time.monotonic() + 120
        while not os.path.exists(os.path.join(meet_dir, "synchronet.in")):
            if time.monotonic() > end:
                raise Failure("meet-server: the other board's caller did not reach %s" % where)
            time.sleep(0.05)
    visit = server_visit(board, log, "Sam Server", "meet-server", 14, meet=meet)
    server_table(visit, [("Sam Server", 70)])
    return report([visit])


def scenario_server_drop(board, log, questions, mode):
    """A caller of the door server on a UTF-8 terminal hangs up while a question waits: the
    board ends the bridge and the server's door ends within a second, with exit code 0. The
    bridge passes the server's bytes on untranslated, so the door's probe finds UTF-8."""
    serve_log = os.path.join(board["serve_home"], "vorlex.log")
    visit = Visit(board, "Hal Hangup", "server", "drop-server", "utf8")
    mark = len(log_lines(serve_log))
    try:
        visit.connect()
        visit.login()
        visit.open_door()
        questions = read_questions(os.path.join(board["serve_home"], "SFVORLEX.DAT"))
        visit.wait_question(0)
        visit.answer(questions, True)
        visit.wait_question(1)
        came = served_door(board, mark, visit.user)
        if came is None:
            raise Failure("drop-server: the door server's log tells of no caller %s" % visit.user)
        pid = came[0]
        if came[1] != "telnet, UTF-8":
            visit.fail("drop-server: the door server took the caller as %r, not 'telnet, UTF-8'" % came[1])
        if gone(pid):
            raise Failure("drop-server: the door %d was gone before the hang-up" % pid)
        visit.caller.sock.close()
        hung_up = time.monotonic()
        while not gone(pid) and time.monotonic() - hung_up < 1.0:
            time.sleep(0.01)
        if not gone(pid):
            visit.fail("drop-server: the door %d still ran 1 s after the caller hung up" % pid)
        print("drop-server: the door server's door %d gone %.0f ms after the hang-up"
              % (pid, (time.monotonic() - hung_up) * 1000))
        served_exit(visit, mark)
        check_title_box(visit)
        check_charset(visit, serve_log, mark, visit.user, "utf8 (set)")
    except Failure as failure:
        visit.fail(str(failure))
    except OSError as error:
        visit.fail("drop-server: the connection failed: %s" % error)
    return report([visit])


def main():
    board = json.load(open(sys.argv[1]))
    scenario = sys.argv[2]
    log = Log(board["log"])
    questions = read_questions(board["questions"])
    kind, _, mode = scenario.partition("-")
    runs = {"visit": scenario_visit, "pair": scenario_pair, "drop": scenario_drop,
            "charset": scenario_charset, "meet": scenario_meet}
    if mode == "server":
        runs.update(visit=scenario_server, drop=scenario_server_drop)
    if kind not in runs or mode not in COMMANDS:
        print("unknown scenario %s" % scenario)
        return 2
    return runs[kind](board, log, questions, mode)


if __name__ == "__main__":
    sys.exit(main())
