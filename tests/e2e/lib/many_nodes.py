"""Many nodes of the door on one machine, each a door of its own on a loopback telnet line
(VORLEX_COM1=listen:127.0.0.1:PORT,telnet) in a node folder of its own, all sharing one home:
its question file and its top-ten bulletins (/P HOME/SFVORLEX). Every caller is a caller.py
Caller (raw socket, telnet, a pyte screen), each played by a thread of this one process.

    many_nodes.py table BULLETIN DAY
    many_nodes.py run DOOR HOME PLAN RESULTS
    many_nodes.py launch LAUNCHER HOME PLAN RESULTS WHO
    many_nodes.py check BULLETIN COLOUR PLAN RESULTS DAY RUN_DAY...
    many_nodes.py check-log LOG PLAN

table writes the plain bulletin the runs start from: four entries of the day DAY (95, 90, 87
and 30 percent) and six default lines.

run plays the visits. PLAN holds one caller a line: the caller's name, a tab, the answers as
keys ("1" or "2"). Each caller declines ANSI, gives every answer but the last, and waits until
every caller stands at its last question; then the last answers of all go out in one loop, and
once every caller stands at the question after it, so do their Qs: every node places its entry
in the shared top ten within the same moment. A caller then waits for the table (a node may
wait long for the table's lock while the others write), presses Enter and waits until the door
hangs up. RESULTS receives one line per caller: name, tab, the door's exit code, tab, "entered"
when the door congratulated the caller on a top-ten place, else "out". Exit code 0 when every
caller got through every step; the screen of a caller that did not goes to standard error.

launch plays the same visits through the launcher (vorlex-door), as a BBS runs it: one BBS
thread per caller takes the caller's telnet connection, writes DOOR32.SYS for node N (the
caller's line number in PLAN) with the socket as its comm handle and the caller's name as the
alias, and runs LAUNCHER --home HOME on it, the socket passed on. While every caller stands at
its last question, `LAUNCHER --who --home HOME` runs once; its output goes to WHO.

check-log reads the home's log after a launch: exit code 1 unless it holds exactly one visit's
start and one end per caller of PLAN, each a whole line for its node, under one process for
the two, the end saying the caller quit with its score; other lines (the UART message) are
passed over. It prints the number of visit lines.

check compares the bulletins with the ten best of all finishes: the starting table's entries
and one entry per caller of PLAN at its score, dated one of the RUN_DAYs, in the door's order
(by score, an entry that was there first above a new one of the same score). It prints how many
of the ten best the plain bulletin lacks, and exits 1 when the plain bulletin is not exactly
the ten best, the colour bulletin not its colour form, or a caller in the table was not
congratulated.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import Caller  # noqa: E402

STEP_SECONDS = 30        # one step of one caller (a screen to come), generous under load
TABLE_SECONDS = 240      # the table after Q: the node may wait its turn behind every other
GATHER_SECONDS = 240     # every caller at the same point
START_SECONDS = 30       # a door from its start to listening
LISTENING = "COM1: waiting for a caller on 127.0.0.1:"
PORT_TAKEN = "Address already in use"
PORT_TRIES = 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_drop_file(folder, name, minutes=60):
    """SFDOORS.DAT as scripts/serve writes it: a caller at 38400 bps on COM1."""
    lines = ["0", name, "", "", "38400", "1", "0", "0", "", "TRUE", "10", "0", "0", str(minutes),
             "0", "0", "", "", "TRUE", "38400"]
    with open(os.path.join(folder, "SFDOORS.DAT"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("latin-1"))


class Node:
    """One door in its own node folder, listening on a loopback port of its own. A port that
    another program took between our look and the door's bind is given up for another."""

    def __init__(self, door, folder, args):
        self.door = door
        self.folder = folder
        self.args = list(args)
        self.err = os.path.join(folder, "door.err")
        self.process = None
        self.port = None

    def start(self):
        self.port = free_port()
        env = dict(os.environ, VORLEX_COM1=f"listen:127.0.0.1:{self.port},telnet", VORLEX_SCREEN="none")
        env.pop("VORLEX_SCREEN_DUMP", None)
        with open(self.err, "wb") as err:
            self.process = subprocess.Popen([self.door, *self.args], cwd=self.folder, env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)

    def messages(self):
        with open(self.err, encoding="latin-1") as f:
            return f.read()

    def wait_listening(self):
        """Until the door says it listens on its port; raises when it never does."""
        for _ in range(PORT_TRIES):
            deadline = time.monotonic() + START_SECONDS
            while time.monotonic() < deadline:
                if f"{LISTENING}{self.port}\n" in self.messages():
                    return
                if self.process.poll() is not None:
                    break
                time.sleep(0.01)
            else:
                raise RuntimeError(f"{self.folder}: the door does not listen: {self.messages()!r}")
            if PORT_TAKEN not in self.messages():
                raise RuntimeError(f"{self.folder}: the door ended with {self.process.returncode}: "
                                   f"{self.messages()!r}")
            self.start()
        raise RuntimeError(f"{self.folder}: no free port in {PORT_TRIES} tries")

    def end(self, seconds):
        """The door's exit code; a door still running after the seconds given is stopped (None)."""
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


def start_nodes(door, home, names, door_args):
    """A node folder per name under HOME/nodes (the drop file, the home's questions linked in),
    every door started, then each waited for until it listens. When one never listens, every
    door started is stopped."""
    nodes = []
    for number, name in enumerate(names, 1):
        folder = os.path.join(home, "nodes", f"node{number:03d}")
        os.makedirs(folder)
        write_drop_file(folder, name)
        os.symlink(os.path.join(home, "SFVORLEX.DAT"), os.path.join(folder, "SFVORLEX.DAT"))
        nodes.append(Node(door, folder, door_args))
    try:
        for node in nodes:
            node.start()
        for node in nodes:
            node.wait_listening()
    except BaseException:
        stop_nodes(nodes)
        raise
    return nodes


def stop_nodes(nodes):
    for node in nodes:
        if node.process is not None and node.process.poll() is None:
            node.process.kill()
            node.process.wait()


class Visit:
    def __init__(self, name, answers, node):
        self.name = name
        self.answers = answers
        self.node = node
        self.caller = None
        self.key = ""
        self.before = 0
        self.entered = False
        self.failure = None
        self.failed_at = 0.0

    def expect(self, test, what):
        if not self.caller.until(test, STEP_SECONDS):
            raise RuntimeError(f"{self.name}: {what} did not come")

    def expect_text(self, text, what):
        if self.caller.wait_text([text], STEP_SECONDS) is None:
            raise RuntimeError(f"{self.name}: {what} did not come")

    def at_prompt(self):
        return self.caller.left_of_cursor().endswith("]?")

    def next_question(self, key):
        """After a key, the next question's prompt: more than the echo came and "]?" stands
        left of the cursor, as caller.py's answer step waits."""
        self.expect(lambda: len(self.caller.raw) > self.before + 40 and self.at_prompt(),
                    f"the question after {key!r}")

    def press(self, key):
        self.before = len(self.caller.raw)
        self.caller.send(key.encode("ascii"))

    def together(self, moment, key):
        """The key goes out with every other caller's, sent by the moment's action."""
        self.key = key
        moment.wait()

    def play(self, last_answer, quit_together):
        try:
            self.caller = Caller("127.0.0.1", self.node.port)
            self.expect_text("ANSI/GRAPHICS", "the ANSI question")
            self.caller.send(b"n")
            self.expect(self.at_prompt, "the first question")
            for key in self.answers[:-1]:
                self.press(key)
                self.next_question(key)
            self.together(last_answer, self.answers[-1])
            self.next_question(self.answers[-1])
            self.together(quit_together, "q")
            if not self.caller.until(lambda: self.caller.left_of_cursor().endswith(("continue", "[y/n]")),
                                     TABLE_SECONDS):
                raise RuntimeError(f"{self.name}: the table after Q did not come")
            self.entered = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!" in self.caller.text()
            self.caller.send(b"\r")
            self.expect_text("Returning to SPITFIRE.  Please stand by...", "the goodbye")
            self.expect(lambda: self.caller.closed, "the hang-up")
        except (threading.BrokenBarrierError, OSError, RuntimeError) as error:
            self.failure = str(error) or f"{self.name}: another caller broke off"
            self.failed_at = time.monotonic()
            last_answer.abort()
            quit_together.abort()
        finally:
            if self.caller is not None and not self.caller.closed:
                self.caller.sock.close()


def moment(visits, first=None):
    """A point every caller reaches before any goes on; the last to come runs first() if given,
    then sends every caller's key in one loop (threads woken one by one would spread them over a
    good part of a second)."""
    def send_every_key():
        if first is not None:
            first()
        for visit in visits:
            visit.press(visit.key)
    return threading.Barrier(len(visits), action=send_every_key, timeout=GATHER_SECONDS)


TITLE = b">>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<"
REVIEW = b"             - Top Ten Review -"
DEFAULT = b"  0% .................YOUR NAME COULD BE HERE"
EARLIER = [(95, "EARLY BIRD"), (90, "OLD HAND"), (87, "NIGHT OWL"), (30, "SLOW STARTER")]
CONGRATULATED = "entered"


def entry(score, name, day):
    """An entry line as the door writes one."""
    return b"%3d%% %s..%s" % (score, name.upper().encode("latin-1").rjust(30, b"."), day.encode("ascii"))


def write_table(path, day):
    lines = [TITLE, REVIEW] + [entry(score, name, day) for score, name in EARLIER] + [DEFAULT] * 6
    with open(path, "wb") as f:
        f.write(b"".join(line + b"\r\n" for line in lines))


def score_of(answers):
    return answers.count("1") * 100 // len(answers)


def check(plain_path, colour_path, plan, results, day, run_days):
    """Prints how many of the ten best the plain bulletin lacks; False when the bulletins are
    not exactly the ten best."""
    callers = [line.split("\t") for line in open(plan, encoding="utf-8").read().splitlines() if line]
    finishes = [(score, name, [day]) for score, name in EARLIER]
    finishes += [(score_of(answers), name, run_days) for name, answers in callers]
    finishes = [f for f in finishes if f[0] > 0]
    # A stable sort: the starting entries come first, so they stay above new ones they tie.
    best = sorted(finishes, key=lambda f: -f[0])[:10]
    scores = [score_of(answers) for _, answers in callers]
    assert len(set(scores)) == len(scores), "two callers of one score: the order between them is the nodes'"
    plain = open(plain_path, "rb").read().split(b"\r\n")
    table = plain[2:12]

    def holds(line, finish):
        return any(line == entry(finish[0], finish[1], d) for d in finish[2])
    lost = sum(1 for finish in best if not any(holds(line, finish) for line in table))
    print(lost)
    faults = []
    if len(plain) != 13 or plain[-1] != b"" or plain[:2] != [TITLE, REVIEW]:
        faults.append("the plain bulletin is not twelve lines under the two headings: %r" % plain)
    for place, finish in enumerate(best):
        if place >= len(table) or not holds(table[place], finish):
            faults.append("place %d: %r, not %d%% %s" % (place + 1, table[place] if place < len(table) else None,
                                                         finish[0], finish[1]))
    colour = open(colour_path, "rb").read().split(b"\r\n") if os.path.exists(colour_path) else []
    form = re.compile(rb"\x1b\[(3[1-7]);40;1m(.*)\x1b\[0;40m")
    if len(colour) != len(plain) or colour[-1] != b"":
        faults.append("the colour bulletin has %d lines for the plain one's %d" % (len(colour), len(plain)))
    else:
        for number, (p, c) in enumerate(zip(plain[:-1], colour), 1):
            m = form.fullmatch(c)
            if not (m and m.group(2) == p):
                faults.append("colour line %d: %r against %r" % (number, c, p))
    told = {name.upper(): how for name, _, how in
            (line.split("\t") for line in open(results, encoding="utf-8").read().splitlines())}
    for line in table:
        name = line.decode("latin-1")[5:35].lstrip(".")
        if told.get(name, CONGRATULATED) != CONGRATULATED:
            faults.append("%s is in the table but was not congratulated" % name)
    for fault in faults:
        print("many_nodes: " + fault, file=sys.stderr)
    return not faults


def report(visits, codes, results):
    """Writes each visit's name, exit code and outcome to results; tells the first failures.
    Whether every visit went through."""
    with open(results, "w", encoding="utf-8") as f:
        for visit, code in zip(visits, codes):
            f.write(f"{visit.name}\t{code}\t{CONGRATULATED if visit.entered else 'out'}\n")
    # A caller that broke off takes the others with it: the first failures tell the cause.
    failed = sorted((v for v in visits if v.failure), key=lambda v: v.failed_at)
    for visit in failed[:3]:
        print(f"many_nodes: {visit.failure}; the caller's screen:\n{visit.caller.text() if visit.caller else ''}",
              file=sys.stderr)
    return not failed


def run(door, home, plan, results):
    # Stopped from outside (a time limit), the doors still end with this process.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    home = os.path.abspath(home)
    callers = [line.split("\t") for line in open(plan, encoding="utf-8").read().splitlines() if line]
    nodes = start_nodes(door, home, [name for name, _ in callers], ["/D600", "/P", os.path.join(home, "SFVORLEX")])
    try:
        visits = [Visit(name, answers, node) for (name, answers), node in zip(callers, nodes)]
        last_answer, quit_together = moment(visits), moment(visits)
        threads = [threading.Thread(target=v.play, args=(last_answer, quit_together)) for v in visits]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        codes = [v.node.end(STEP_SECONDS) for v in visits]
    finally:
        stop_nodes(nodes)
    return report(visits, codes, results)


class LauncherNode:
    """A BBS's node for one caller: it listens on a loopback port, takes the one caller that
    comes, writes the caller's DOOR32.SYS with the socket as its comm handle, and runs the
    launcher on it."""

    def __init__(self, launcher, home, drops, number, name, door_args):
        self.launcher, self.home, self.drops = launcher, home, drops
        self.number, self.name, self.door_args = number, name, list(door_args)
        self.err = os.path.join(drops, "launcher.err")
        self.code = None
        self.process = None
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        self.server.settimeout(GATHER_SECONDS)
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        finally:
            self.server.close()
        handle = conn.fileno()
        with open(os.path.join(self.drops, "DOOR32.SYS"), "w", newline="") as f:
            f.write("\r\n".join(["2", str(handle), "38400", "Load BBS 1.0", "12", "Real " + self.name,
                                  self.name, "10", "60", "1", str(self.number)]) + "\r\n")
        env = dict(os.environ, VORLEX_SCREEN="none")
        env.pop("VORLEX_SCREEN_DUMP", None)
        env.pop("VORLEX_LOG", None)
        with open(self.err, "wb") as err:
            self.process = subprocess.Popen([self.launcher, "--home", self.home, self.drops, *self.door_args],
                                            pass_fds=[handle], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=err)
        conn.close()
        self.code = self.process.wait()

    def end(self, seconds):
        """The launcher's exit code (the door's); a door still running after the seconds given
        is stopped (None)."""
        self.thread.join(seconds)
        if self.thread.is_alive() and self.process is not None:
            self.process.kill()
            self.thread.join()
            return None
        return self.code

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        try:
            self.server.close()
        except OSError:
            pass


def launch(launcher, home, plan, results, who_path):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    home = os.path.abspath(home)
    callers = [line.split("\t") for line in open(plan, encoding="utf-8").read().splitlines() if line]
    nodes = []
    for number, (name, _) in enumerate(callers, 1):
        drops = os.path.join(home, "..", "drops", f"node{number}")
        os.makedirs(drops)
        nodes.append(LauncherNode(launcher, home, drops, number, name, ["/D600"]))

    def who():
        run = subprocess.run([launcher, "--who", "--home", home], capture_output=True, text=True)
        with open(who_path, "w", encoding="utf-8") as f:
            f.write(run.stdout + run.stderr)

    try:
        visits = [Visit(name, answers, node) for (name, answers), node in zip(callers, nodes)]
        last_answer, quit_together = moment(visits, who), moment(visits)
        threads = [threading.Thread(target=v.play, args=(last_answer, quit_together)) for v in visits]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        codes = [v.node.end(STEP_SECONDS) for v in visits]
    finally:
        for node in nodes:
            node.stop()
    return report(visits, codes, results)


STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+) pid (\d+): "
VISIT_START = re.compile(STAMP + r'visit start: caller "(.*)", drop file DOOR32\.SYS, line telnet 127\.0\.0\.1:\d+, '
                         r"charset (cp437|utf8) \((telnet|terminal|no answer)\), 38400 bps, 60 minutes, Vorlex \S+")
VISIT_END = re.compile(STAMP + r"visit end: exit 0, quit, score (\d+)% \((\d+) of (\d+)\), "
                       r"(top ten place \d+|no top ten place)")


def check_log(log_path, plan):
    callers = [line.split("\t") for line in open(plan, encoding="utf-8").read().splitlines() if line]
    text = open(log_path, "rb").read().decode("utf-8")
    faults = []
    if not text.endswith("\n"):
        faults.append("the log does not end with a whole line")
    starts, ends = {}, {}
    visit_lines = 0
    for number, line in enumerate(text.splitlines(), 1):
        if not re.match(STAMP, line):
            faults.append(f"line {number} is not one whole line of the log: {line[:100]!r}")
            continue
        if ": visit " not in line:
            continue
        visit_lines += 1
        start, end = VISIT_START.fullmatch(line), VISIT_END.fullmatch(line)
        if start:
            starts.setdefault(int(start.group(1)), []).append((start.group(2), start.group(3)))
        elif end:
            ends.setdefault(int(end.group(1)), []).append((end.group(2), int(end.group(3))))
        else:
            faults.append(f"line {number} is no visit line of this run: {line[:160]!r}")
    for number, (name, answers) in enumerate(callers, 1):
        start, end = starts.get(number, []), ends.get(number, [])
        if len(start) != 1 or len(end) != 1:
            faults.append(f"node {number}: {len(start)} starts and {len(end)} ends")
            continue
        if start[0][1] != name:
            faults.append(f"node {number}: the start names {start[0][1]!r}, not {name!r}")
        if start[0][0] != end[0][0]:
            faults.append(f"node {number}: started under pid {start[0][0]}, ended under {end[0][0]}")
        if end[0][1] != score_of(answers):
            faults.append(f"node {number}: the end gives {end[0][1]}%, not {score_of(answers)}%")
    print(visit_lines)
    for fault in faults[:20]:
        print("many_nodes: " + fault, file=sys.stderr)
    return not faults and visit_lines == 2 * len(callers)


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "table":
        write_table(*args)
        ok = True
    elif command == "run":
        ok = run(*args)
    elif command == "launch":
        ok = launch(*args)
    elif command == "check":
        ok = check(*args[:5], args[5:])
    elif command == "check-log":
        ok = check_log(*args)
    else:
        raise SystemExit(f"many_nodes.py: no command {command!r}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
