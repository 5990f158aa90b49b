"""Many telnet visits at once, each cut short at a chosen moment: the fault scripts run doors
on listening lines (VORLEX_COM1=listen:127.0.0.1:PORT,telnet), play them with the caller of
caller.py, and at the moment a visit's plan names hang up, signal the door, or kill it.

    crowd.py run PLAN RESULTS [PARALLEL]
        PLAN is a JSON list of visits; RESULTS receives one JSON object a line, in the
        plan's order. At most PARALLEL visits (8 by default) run at once.
    crowd.py bulletins BASE [OLD_PLAIN OLD_COLOUR]
        checks that BASE.BBS is a whole plain bulletin of the door (twelve lines ended by
        CR LF: title, review line, ten entry lines sorted by percentage) and BASE.CLR its
        colour form, line by line; or, given the old pair, that each file is the old one
        or a whole new one. Prints "old", "new" or "mixed" (a new plain bulletin beside
        the old colour one); exit code 1 and the faults on standard error otherwise.
    crowd.py table BASE
        writes a whole table as the door would, BASE.BBS and BASE.CLR: ten entries from 55%
        down to 10%, named EARLIER55 to EARLIER10 (names no caller of the scripts has).

A visit of the plan:
    name      a label for the results
    node      the node folder the door runs in
    argv      the door's command line (the door's path first)
    env       settings added to the environment (VORLEX_COM1 is set here)
    dump      VORLEX_SCREEN_DUMP, read back for the door's last screen line
    stderr    where the door's standard error goes
    answers   one key per question, in turn; when they are used up the caller quits with q
    ansi      the key for the ANSI question ("y" or "n"); a later ANSI question gets "n",
              the ENTER prompt after a top-ten entry gets CR
    think     the longest pause, in seconds, before each key (drawn at random, seed below)
    seed      the seed of that draw
    act       {"at": K, "after": SECONDS, "do": WHAT}: once the caller has sent its K-th key
              (0: right after connecting; -1: before connecting, once the door listens), it
              goes on reading for SECONDS and then does WHAT: "close" hangs up, "HUP",
              "TERM", "INT", "KILL" signal the door. No act: the visit plays to its end.
    attach    {"port": P, "pidfile": F, "exitfile": E}: the door is started by someone else
              (a tmux pane) listening on P, with its process number in F and its exit code
              written to E; argv, env, dump and stderr are then not used.

A result: name, exit (the exit code, or minus the signal that ended the door), acted (the act
came while the door still ran), took (seconds from the act to the door's end), keys (keys
sent), entered (the caller was told it entered the top ten), last (the last non-blank line
of the door's final screen), error (what went wrong on the caller's side, if anything).
"""

import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import Caller  # noqa: E402

PROMPTS = {
    b"Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]?": "question",
    b"Do you want ANSI/GRAPHICS? [y/n]": "ansi",
    b"Press your ENTER key to continue": "enter",
}
PROMPT_PATTERN = re.compile(b"|".join(re.escape(p) for p in PROMPTS))
LISTEN_WAIT = 20       # seconds for a door to listen
PROMPT_WAIT = 20       # seconds for the door's next prompt
END_WAIT = 70          # seconds for a door to end after the act (a 45-second wait fits)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether a socket on this machine listens on the TCP port (state 0A in /proc/net/tcp)."""
    wanted = ":%04X" % port
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[1].endswith(wanted) and fields[3] == "0A":
                return True
    return False


class Process:
    """A door process: started here, or found through its pid file. ended is the monotonic
    time of its end, taken by a thread of its own that waits on a pidfd, so that the time
    does not depend on what the caller does meanwhile."""

    def __init__(self, pid, popen=None):
        self.pid = pid
        self.popen = popen
        self.ended = None
        self.status = None
        self._done = threading.Event()
        self._fd = os.pidfd_open(pid)
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        select.select([self._fd], [], [])
        self.ended = time.monotonic()
        os.close(self._fd)
        if self.popen is not None:
            self.status = self.popen.wait()
        self._done.set()

    def running(self, seconds=0.0):
        return not self._done.wait(seconds)

    def wait(self, seconds):
        return self._done.wait(seconds)

    def signal(self, number):
        if self.popen is not None:
            self.popen.send_signal(number)
        else:
            os.kill(self.pid, number)

    def kill(self):
        if self.ended is None:
            try:
                self.signal(signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait(10)


def start_door(visit):
    """Starts the door on a free port and waits until it listens; tries again on another
    port when one was taken meanwhile."""
    for _ in range(5):
        port = free_port()
        env = dict(os.environ)
        env.update(visit.get("env", {}))
        env["VORLEX_COM1"] = "listen:127.0.0.1:%d,telnet" % port
        env.setdefault("VORLEX_SCREEN", "none")
        if visit.get("dump"):
            env["VORLEX_SCREEN_DUMP"] = visit["dump"]
        with open(visit["stderr"], "wb") as err:
            popen = subprocess.Popen(visit["argv"], cwd=visit["node"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err)
        door = Process(popen.pid, popen)
        end = time.monotonic() + LISTEN_WAIT
        while door.running(0.005) and time.monotonic() < end:
            if listening(port):
                return door, port
        if door.running():
            door.kill()
            raise RuntimeError("the door did not listen within %d s" % LISTEN_WAIT)
        if b"in use" not in open(visit["stderr"], "rb").read():
            return door, port  # it ended by itself: the result says how
    raise RuntimeError("no free port")


def attach_door(attach):
    end = time.monotonic() + LISTEN_WAIT
    while time.monotonic() < end:
        try:
            pid = int(open(attach["pidfile"]).read().strip())
            break
        except (OSError, ValueError):
            time.sleep(0.01)
    else:
        raise RuntimeError("no pid file %s" % attach["pidfile"])
    door = Process(pid)
    while door.running(0.005) and not listening(attach["port"]):
        if time.monotonic() > end:
            raise RuntimeError("the door did not listen within %d s" % LISTEN_WAIT)
    return door, attach["port"]


class Play:
    """The caller's side of one visit."""

    def __init__(self, visit, door, port):
        self.visit = visit
        self.door = door
        self.port = port
        self.caller = None
        self.keys = 0
        self.prompts = 0
        self.answers = list(visit.get("answers", ""))
        self.ansi_asked = False
        self.random = random.Random(visit.get("seed", 0))
        self.act = visit.get("act")
        self.acted_at = None

    def pump(self, seconds):
        """Reads what the door sends for that long, as a caller does while it thinks."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0 or self.caller.closed:
                return
            self.caller.pump(min(left, 0.02))

    def next_prompt(self):
        """Waits for a prompt the caller has not answered yet; its kind, or None when the
        door ended the call first."""
        end = time.monotonic() + PROMPT_WAIT
        while time.monotonic() < end:
            found = PROMPT_PATTERN.findall(bytes(self.caller.raw))
            if len(found) > self.prompts:
                self.prompts = len(found)
                return PROMPTS[found[-1]]
            if self.caller.closed:
                return None
            self.caller.pump(0.02)
        raise RuntimeError("no prompt within %d s after %d keys" % (PROMPT_WAIT, self.keys))

    def key_for(self, kind):
        if kind == "question":
            return self.answers.pop(0) if self.answers else "q"
        if kind == "enter":
            return "\r"
        first = not self.ansi_asked
        self.ansi_asked = True
        return self.visit.get("ansi", "n") if first else "n"

    def do_act(self):
        """Hangs up or signals; acted_at is taken first, so that no end of the door the act
        caused can come before it."""
        if not self.door.running() or (self.caller is not None and self.caller.closed):
            return  # the door ended the call first
        self.acted_at = time.monotonic()
        if self.act["do"] == "close":
            self.caller.sock.close()
            self.caller.closed = True
        else:
            self.door.signal(getattr(signal, "SIG" + self.act["do"]))

    def acts_now(self):
        return self.act is not None and self.act["at"] == self.keys

    def run(self):
        if self.act is not None and self.act["at"] < 0:
            time.sleep(self.act["after"])
            self.do_act()
            return
        self.caller = Caller("127.0.0.1", self.port)
        think = self.visit.get("think", 0.0)
        while True:
            if self.acts_now():
                self.pump(self.act["after"])
                self.do_act()
                break
            kind = self.next_prompt()
            if kind is None:
                break
            self.pump(self.random.uniform(0, think))
            if self.caller.closed:
                break
            self.caller.send(self.key_for(kind).encode("latin-1"))
            self.keys += 1
        if self.caller is not None and not self.caller.closed:
            self.pump(0.05)  # what the door writes as it ends, for the record
            if self.act is not None and self.act["do"] == "KILL":
                return
            self.caller.until(lambda: self.caller.closed, PROMPT_WAIT)


def last_line(path):
    try:
        rows = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return None
    rows = [row for row in rows if row.strip()]
    return rows[-1].strip() if rows else ""


def exit_code(door, visit):
    if "attach" in visit:
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                return int(open(visit["attach"]["exitfile"]).read().strip())
            except (OSError, ValueError):
                time.sleep(0.01)
        return None
    return door.status


def run_visit(visit):
    result = {"name": visit["name"], "exit": None, "acted": False, "took": None, "keys": 0, "entered": False,
              "last": None, "error": None}
    door = None
    try:
        if "attach" in visit:
            door, port = attach_door(visit["attach"])
        else:
            door, port = start_door(visit)
        play = Play(visit, door, port)
        try:
            if door.running():
                play.run()
        finally:
            if play.caller is not None and not play.caller.closed:
                play.caller.until(lambda: not door.running(), END_WAIT)
                play.caller.sock.close()
        result["keys"] = play.keys
        result["entered"] = play.caller is not None and b"CONGRATULATIONS" in play.caller.raw
        if not door.wait(END_WAIT):
            result["error"] = "the door still runs %d s after the act" % END_WAIT
            door.kill()
        if play.acted_at is not None and door.ended > play.acted_at:
            result["acted"] = True
            result["took"] = round(door.ended - play.acted_at, 4)
        code = exit_code(door, visit)
        result["exit"] = code
        if visit.get("dump"):
            result["last"] = last_line(visit["dump"])
    except Exception as problem:  # noqa: BLE001 - every visit reports, whatever broke
        result["error"] = "%s: %s" % (type(problem).__name__, problem)
        if door is not None:
            door.kill()
    return result


def run(plan_path, results_path, parallel):
    # The threads that take the doors' ends get the interpreter soon after their pidfd wakes.
    sys.setswitchinterval(0.0005)
    plan = json.load(open(plan_path))
    results = [None] * len(plan)
    next_index = [0]
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                index = next_index[0]
                next_index[0] += 1
            if index >= len(plan):
                return
            results[index] = run_visit(plan[index])

    threads = [threading.Thread(target=worker) for _ in range(min(parallel, len(plan)))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    with open(results_path, "w") as out:
        for result in results:
            out.write(json.dumps(result) + "\n")


TITLE = b">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<"
REVIEW = b"             - Top Ten Review -"
ENTRY = re.compile(rb"([ \d]{2}\d)% \.*([^.][^\r\n]*)?\.\.\d\d-\d\d-\d\d")
DEFAULT = b"  0% .................YOUR NAME COULD BE HERE"
COLOUR = re.compile(rb"\x1b\[3[1-7];40;1m(.*)\x1b\[0;40m")


def plain_faults(data):
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        return ["the plain bulletin does not end with CR LF"]
    lines = lines[:-1]
    if len(lines) != 12:
        return ["the plain bulletin has %d lines, not 12" % len(lines)]
    faults = []
    if lines[0] != TITLE or lines[1] != REVIEW:
        faults.append("heading lines %r %r" % (lines[0], lines[1]))
    keys = []
    for number, line in enumerate(lines[2:], 3):
        m = ENTRY.fullmatch(line)
        if line == DEFAULT:
            keys.append(0)
        elif m and len(line) == 45:
            keys.append(int(m.group(1)))
        else:
            faults.append("line %d is no entry: %r" % (number, line))
    if keys != sorted(keys, reverse=True):
        faults.append("entries out of order: %s" % keys)
    return faults


def colour_faults(colour, plain):
    lines = colour.split(b"\r\n")
    plain_lines = plain.split(b"\r\n")
    if lines[-1] != b"" or len(lines) != len(plain_lines):
        return ["the colour bulletin has %d lines for the plain one's %d" % (len(lines) - 1, len(plain_lines) - 1)]
    faults = []
    for number, (c, p) in enumerate(zip(lines[:-1], plain_lines[:-1]), 1):
        m = COLOUR.fullmatch(c)
        if not m or m.group(1) != p:
            faults.append("colour line %d: %r against %r" % (number, c, p))
    return faults


def read(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return None


def bulletins(base, old_plain=None, old_colour=None):
    """The state of the pair at BASE: "old", "new" or "mixed"; raises ValueError with the
    faults when either file is torn or missing."""
    plain, colour = read(base + ".BBS"), read(base + ".CLR")
    if plain is None or colour is None:
        raise ValueError("missing %s" % ("plain bulletin" if plain is None else "colour bulletin"))
    old = old_plain is not None
    plain_is_old = old and plain == read(old_plain)
    colour_is_old = old and colour == read(old_colour)
    faults = [] if plain_is_old else plain_faults(plain)
    if not colour_is_old:
        if plain_is_old:
            faults.append("a new colour bulletin beside the old plain one")
        else:
            faults += colour_faults(colour, plain)
    if faults:
        raise ValueError("; ".join(faults))
    if plain_is_old:
        return "old"
    return "mixed" if colour_is_old else "new"


def table(base):
    lines = [TITLE, REVIEW] + [b"%3d%% %s..01-02-03" % (p, (b"EARLIER%02d" % p).rjust(30, b".")) for p in range(55, 5, -5)]
    with open(base + ".BBS", "wb") as plain:
        plain.write(b"".join(line + b"\r\n" for line in lines))
    with open(base + ".CLR", "wb") as colour:
        colour.write(b"".join(b"\x1b[3%d;40;1m%s\x1b[0;40m\r\n" % (1 + n % 7, line) for n, line in enumerate(lines)))


def main():
    command = sys.argv[1]
    if command == "run":
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 8)
    elif command == "bulletins":
        try:
            print(bulletins(*sys.argv[2:5]))
        except ValueError as faults:
            print("%s: %s" % (sys.argv[2], faults), file=sys.stderr)
            sys.exit(1)
    elif command == "table":
        table(sys.argv[2])
    else:
        sys.exit("crowd.py: unknown command %s" % command)


if __name__ == "__main__":
    main()
