# Usage: /usr/bin/python3 bench/serial_line.py [BIN_DIR] [--keys N] [--gap-ms MS] [--idle-seconds S] [--launches N]   (BIN_DIR: build/bin)
"""The door with a caller on a real line, beside a plain blocking-read echo on the same kind
of connection (loopback TCP): key to echo, the CPU and the wake-ups of a door waiting with a
caller on line, resident memory, launch to the first byte, a screenful unpaced, and the
received rate of a line paced at 2400 bps. Prints one table and the machine it ran on.

Builds nothing: it runs the door (sfvorlex), the reference echo (bench_plain_echo) and the
timed caller (bench_serial_line_probe) from BIN_DIR, which `cmake --build build` makes.
Every connection is to 127.0.0.1. The figures are printed, never judged by a test.
"""

import argparse
import math
import os
import platform
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

GOAL_KEY_MS = 0.1
GOAL_KEY_RATIO = 2.0
GOAL_CPU = 0.0005
GOAL_MEMORY_KIB = 2048
GOAL_LAUNCH_MS = 3.0
# The character-set probe (charset=auto): what it may add to the launch to the ANSI question
# where the caller's terminal answers; where it never does, its wait's ceiling of 300 ms and
# the same 1 ms for the rest.
GOAL_PROBE_ANSWERED_MS = 1.0
GOAL_PROBE_SILENT_MS = 301.0
PACE_BPS = 2400
PACE_BYTES_PER_SECOND = PACE_BPS / 10  # a start bit, 8 data bits, a stop bit
GOAL_PACE_PERCENT = 1.0

ANSI_PROMPT = "[y/n] "
ANSWER_PROMPT = "]? "
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def percentile(values, fraction):
    """Nearest rank: the smallest value with at least that fraction of the values at or below it."""
    ordered = sorted(values)
    rank = max(1, math.ceil(fraction * len(ordered)))
    return ordered[min(rank, len(ordered)) - 1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_drop_file(folder, rate):
    # SFDOORS.DAT: 20 lines; 5 the caller's rate, 6 the COM port, 10 ANSI, 14 minutes,
    # 19 TRUE for a port run at the caller's rate, 20 the port's own speed.
    lines = ["0", "Bench Caller", "", "", str(rate), "1", "0", "0", "", "TRUE",
             "10", "0", "0", "60", "0", "0", "", "", "TRUE", str(rate)]
    with open(os.path.join(folder, "SFDOORS.DAT"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())


def make_node(work, name, rate, questions):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    shutil.copy(questions, os.path.join(folder, "SFVORLEX.DAT"))
    write_drop_file(folder, rate)
    return folder


def probe_rows(launch):
    """The launch to the ANSI question with charset=auto beside the same without the probe, as
    ((figure, measured, reference), goal) rows: where the terminal answers, and where it never
    does."""
    plain = statistics.median(launch["door"][1])
    rows = []
    for who, label, goal in (("door+probe", "charset=auto, the terminal answers", GOAL_PROBE_ANSWERED_MS),
                             ("door+probe silent", "charset=auto, the terminal never answers", GOAL_PROBE_SILENT_MS)):
        reached = launch[who][1]
        median = statistics.median(reached)
        more = median - plain
        met = "met" if more <= goal else f"MISSED by {more - goal:.3f} ms"
        rows.append(((f"launch -> ANSI question, {label}, median of {len(reached)}",
                      f"{median:.3f} ms (+{more:.3f})", f"no probe {plain:.3f} ms"),
                     f"<= +{goal:g} ms: {met}"))
    return rows


def door_env(line):
    env = dict(os.environ, VORLEX_COM1=line, VORLEX_SCREEN="none")
    env.pop("VORLEX_SCREEN_DUMP", None)
    return env


def start_door(bin_dir, folder, line):
    err = open(os.path.join(folder, "door.err"), "wb")
    return subprocess.Popen([os.path.join(bin_dir, "sfvorlex"), "/D600"], cwd=folder, env=door_env(line),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)


def start_echo(bin_dir):
    echo = subprocess.Popen([os.path.join(bin_dir, "bench_plain_echo"), "0"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, text=True)
    word, port = echo.stdout.readline().split()
    assert word == "listening"
    return echo, int(port)


def end_process(process, seconds=5):
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.terminate()
        return process.wait(seconds)


def write_script(work, name, steps):
    path = os.path.join(work, name)
    with open(path, "w", encoding="latin-1") as f:
        f.write("\n".join(steps) + "\n")
    return path


def parse_probe(lines):
    """The probe's lines as tuples: verb, connection, numbers."""
    events = []
    for line in lines:
        parts = line.split()
        if not parts or parts[0] == "holding":
            continue
        events.append((parts[0], parts[1], [int(x) for x in parts[2:]]))
    return events


def bursts_of(events, name):
    """Per burst on a connection: (start, chunks, end, wire bytes). A burst starts at the
    connection or at a key sent and ends with the last piece before the prompt's quiet; its
    pieces are those read between, taken by their time stamps (the probe prints a key's
    first piece before the key's own line)."""
    spans = []
    chunks = []
    start = None
    for verb, who, numbers in events:
        if who != name:
            continue
        if verb in ("connected", "key"):
            start = numbers[0]
        elif verb == "chunk":
            chunks.append(numbers)
        elif verb == "prompt":
            spans.append((start, numbers[0], numbers[1]))
    return [(begin, [c for c in chunks if begin <= c[0] <= end], end, wire) for begin, end, wire in spans]


def from_first_text(chunks):
    """The pieces from the first that carries the door's text on (telnet negotiation before it left out)."""
    for i, chunk in enumerate(chunks):
        if chunk[2] > 0:
            return chunks[i:]
    return chunks


def rss_by_mapping(pid):
    """Resident KiB per mapped file (its base name), with [heap], [stack] and anonymous memory."""
    totals = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if not fields[0].endswith(":"):
                    path = fields[5] if len(fields) > 5 else "anonymous"
                    name = os.path.basename(path) if path.startswith("/") else path
                elif fields[0] == "Rss:":
                    totals[name] = totals.get(name, 0) + int(fields[1])
    except OSError:
        pass
    return totals


def proc_figures(pid):
    figures = {}
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    figures["ticks"] = int(fields[11]) + int(fields[12])  # utime, stime
    with open(f"/proc/{pid}/schedstat") as f:
        figures["run_ns"] = int(f.read().split()[0])
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == "voluntary_ctxt_switches":
                figures[key] = int(value)
            elif key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0])
    figures["rss_by_mapping"] = rss_by_mapping(pid)
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Pss", "Pss_Anon", "Pss_File", "Private_Dirty"):
                    figures[key] = int(value.split()[0])
    except OSError:
        pass
    return figures


def print_table(header, rows, load_before, load_after):
    """The figures as a table, then the machine, its load average and the date."""
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: " | ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(header))
    print("-+-".join("-" * w for w in widths))
    for row in rows:
        print(line(row))
    print()
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    print(f"machine: nproc {len(os.sched_getaffinity(0))}, {cpu}, Linux {platform.release()}")
    print(f"load average: {' '.join(f'{x:.2f}' for x in load_before)} before, "
          f"{' '.join(f'{x:.2f}' for x in load_after)} after")
    print(f"date: {time.strftime('%Y-%m-%d %H:%M:%S %Z')}")


def idle_figures(pids, seconds):
    before = {pid: proc_figures(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    result = {}
    for pid in pids:
        after = proc_figures(pid)
        b = before[pid]
        result[pid] = {
            "cpu": (after["run_ns"] - b["run_ns"]) * 1e-9 / wall,
            "cpu_ticks": (after["ticks"] - b["ticks"]) / CLOCK_TICKS / wall,
            "wakeups": (after["voluntary_ctxt_switches"] - b["voluntary_ctxt_switches"]) / wall,
            "memory": after,
            "wall": wall,
        }
    return result


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin_dir)
        self.probe = os.path.join(self.bin, "bench_serial_line_probe")
        self.work = tempfile.mkdtemp(prefix="vorlex-bench-line.")
        self.rows = []
        self.notes = []

    def run_probe(self, script, hold=None):
        """Runs a probe script; with hold, calls hold() once the probe holds its lines open."""
        probe = subprocess.Popen([self.probe, "script", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        lines = []
        for line in probe.stdout:
            lines.append(line)
            if line.startswith("holding") and hold is not None:
                hold()
                probe.stdin.close()
        if probe.stdin and not probe.stdin.closed:
            probe.stdin.close()
        if probe.wait() != 0:
            raise RuntimeError("the timed caller broke off (its message is above)")
        return parse_probe(lines)

    def questions(self):
        bundled = os.path.join(self.bin, "..", "data", "SFVORLEX.DAT")
        if os.path.exists(bundled):
            return bundled
        built = os.path.join(self.work, "SFVORLEX.DAT")
        subprocess.run([os.path.join(self.bin, "vorlex-questions"), "build",
                        os.path.join(ROOT, "data", "questions.txt"), "-o", built], check=True,
                       stdout=subprocess.DEVNULL)
        return built

    # 1, 2, 3, 5: one door and one echo, keys in turn, then both left waiting with the caller on line.
    def line_visit(self, questions):
        args = self.args
        node = make_node(self.work, "node-fast", 38400, questions)
        door_port = free_port()
        door = start_door(self.bin, node, f"listen:127.0.0.1:{door_port},telnet")
        echo, echo_port = start_echo(self.bin)
        steps = [f"connect door {door_port}", "telnet", "log", "quiet 5", f"prompt {ANSI_PROMPT}",
                 f"sleep {args.gap_ms}", "key y", f"prompt {ANSWER_PROMPT}", f"connect echo {echo_port}"]
        for _ in range(args.keys):
            steps += ["use echo", f"sleep {args.gap_ms}", "key 1",
                      "use door", f"sleep {args.gap_ms}", "key 1", f"prompt {ANSWER_PROMPT}"]
        steps.append("hold")
        idle = {}

        def hold():
            time.sleep(1.0)  # both settle into waiting
            idle.update(idle_figures([door.pid, echo.pid], args.idle_seconds))

        try:
            events = self.run_probe(write_script(self.work, "visit.steps", steps), hold)
        finally:
            end_process(echo)
            code = end_process(door)
        if code != 0:
            self.notes.append(f"the door of the timed visit ended with exit code {code}")

        keys = {"door": [], "echo": []}
        for verb, who, numbers in events:
            if verb == "key":
                keys[who].append((numbers[1] - numbers[0]) / 1e6)
        keys["door"] = keys["door"][1:]  # the ANSI answer is not an answer key
        bursts = bursts_of(events, "door")
        opening, answers = bursts[0], bursts[2:]  # burst 1: the ANSI answer
        return keys, opening, answers, idle[door.pid], idle[echo.pid]

    def echo_blocks(self, sizes, rounds=21):
        echo, port = start_echo(self.bin)
        steps = [f"connect echo {port}"]
        for size in sizes:
            steps += [f"sleep {self.args.gap_ms}", f"block {size}"] * rounds
        try:
            events = self.run_probe(write_script(self.work, "blocks.steps", steps))
        finally:
            end_process(echo)
        times = {}
        blocks = [numbers for verb, _, numbers in events if verb == "block"]
        for i, size in enumerate(sizes):
            chosen = blocks[i * rounds:(i + 1) * rounds]
            times[size] = statistics.median((b[2] - b[0]) / 1e6 for b in chosen)
        return times

    def door_libraries(self):
        """The shared libraries the door loads beyond the C library, as the loader finds them."""
        found = subprocess.run(["ldd", os.path.join(self.bin, "sfvorlex")], stdout=subprocess.PIPE, text=True).stdout
        paths = []
        for line in found.splitlines():
            parts = line.split()
            if "=>" in parts and len(parts) > parts.index("=>") + 1:
                path = parts[parts.index("=>") + 1]
                if os.path.isabs(path) and not os.path.basename(path).startswith("libc.so"):
                    paths.append(path)
        return paths

    def launches(self, questions, others=()):
        """Launches in rounds, the door and the references in turn, so that a busy spell of the
        machine falls on all of them alike. others: more programs for the same rounds, each
        (name, text to read up to, "telnet" or "raw", argv, environment, folder); one that
        breaks off leaves the rounds, with its error in the result's "broke off"."""
        count = self.args.launches
        node = make_node(self.work, "node-launch", 38400, questions)
        echo = [os.path.join(self.bin, "bench_plain_echo"), "--fd", "3", "--hello"]
        preloaded = dict(os.environ, LD_PRELOAD=" ".join(self.door_libraries()))
        door = [os.path.join(self.bin, "sfvorlex"), "/D600"]
        # The door as the launcher starts it, asking the terminal its character set: a caller
        # whose terminal answers the position requests (as a UTF-8 one), and one that never does.
        kinds = [("echo", "-", "raw", echo, os.environ, node),
                 ("echo+libs", "-", "raw", echo, preloaded, node),
                 ("door", ANSI_PROMPT, "telnet", door, door_env("fd:3,telnet"), node),
                 ("door+probe", ANSI_PROMPT, "telnet+answer", door, door_env("fd:3,telnet,charset=auto"), node),
                 ("door+probe silent", ANSI_PROMPT, "telnet", door, door_env("fd:3,telnet,charset=auto"), node)]
        own = len(kinds)
        kinds += list(others)
        per_round = 5
        results = {who: ([], [], 0) for who, *_ in kinds}
        broke_off = {}
        for round_number in range(1 + -(-count // per_round)):
            for index, (who, until, mode, program, env, folder) in enumerate(kinds):
                if who in broke_off:
                    continue
                # The door's messages for the sysop go to standard error: kept, shown only on a failure.
                run = subprocess.run([self.probe, "launch", str(per_round), folder, until, mode, *program], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                if run.returncode != 0:
                    if index >= own:
                        broke_off[who] = run.stderr.strip()
                        continue
                    sys.stderr.write(run.stderr)
                    raise RuntimeError(f"the launches of {who} broke off")
                if round_number == 0:
                    continue  # the first round warms the caches
                first, reached, _ = results[who]
                for line in run.stdout.splitlines():
                    if line.startswith("launch"):
                        numbers = [int(x) for x in line.split()[1:]]
                        first.append(numbers[0] / 1e6)
                        reached.append(numbers[1] / 1e6)
                        results[who] = (first, reached, numbers[2])
        done = {who: (first[:count], reached[:count], wire) for who, (first, reached, wire) in results.items()
                if who not in broke_off}
        done["broke off"] = broke_off
        return done

    def paced(self, questions):
        node = make_node(self.work, "node-pace", PACE_BPS, questions)
        port = free_port()
        door = start_door(self.bin, node, f"listen:127.0.0.1:{port},telnet,pace")
        steps = [f"connect door {port}", "telnet", "log", "quiet 300", f"prompt {ANSI_PROMPT}",
                 "key y", f"prompt {ANSWER_PROMPT}", "key 1", f"prompt {ANSWER_PROMPT}", "key 1",
                 f"prompt {ANSWER_PROMPT}"]
        try:
            events = self.run_probe(write_script(self.work, "pace.steps", steps))
        finally:
            code = end_process(door)
        if code != 0:
            self.notes.append(f"the paced door ended with exit code {code}")
        per_burst = []
        bursts = bursts_of(events, "door")
        for _, chunks, _, _ in bursts:
            # The rate between the first piece of text and the last piece: the bytes after the
            # first over the time they took.
            chunks = from_first_text(chunks)
            wire_after = sum(c[1] for c in chunks[1:])
            text_after = sum(c[2] for c in chunks[1:])
            span = (chunks[-1][0] - chunks[0][0]) / 1e9
            per_burst.append((wire_after, text_after, span, len(chunks), sum(c[1] for c in chunks)))
        return per_burst, bursts

    def add(self, figure, measured, goal="", reference=""):
        self.rows.append((figure, measured, goal, reference))

    def run(self):
        for program in ("sfvorlex", "bench_plain_echo", "bench_serial_line_probe"):
            if not os.access(os.path.join(self.bin, program), os.X_OK):
                sys.exit(f"{self.bin}/{program} is missing: build first (cmake --build build)")
        load_before = os.getloadavg()
        questions = self.questions()

        keys, opening, answers, door_idle, echo_idle = self.line_visit(questions)
        answer_bytes = int(statistics.median(a[3] for a in answers))
        opening_bytes = opening[3]
        block_ms = self.echo_blocks([opening_bytes, answer_bytes])
        launch = self.launches(questions)
        pace, pace_bursts = self.paced(questions)
        load_after = os.getloadavg()

        # 1. Key to echo.
        door_median, echo_median = statistics.median(keys["door"]), statistics.median(keys["echo"])
        door_p99, echo_p99 = percentile(keys["door"], 0.99), percentile(keys["echo"], 0.99)
        ratio = door_median / echo_median
        time_goal = "met" if door_median <= GOAL_KEY_MS else f"MISSED by {door_median - GOAL_KEY_MS:.4f} ms"
        ratio_goal = "met" if ratio <= GOAL_KEY_RATIO else "MISSED"
        self.add(f"1 key -> echo, median ({len(keys['door'])} keys, telnet)", f"{door_median:.4f} ms ({ratio:.2f}x echo)",
                 f"<= {GOAL_KEY_MS} ms: {time_goal}; <= {GOAL_KEY_RATIO:g}x echo: {ratio_goal}",
                 f"{echo_median:.4f} ms")
        self.add("1 key -> echo, p99", f"{door_p99:.4f} ms", "", f"{echo_p99:.4f} ms")
        self.add("  key -> echo, min / max", f"{min(keys['door']):.4f} / {max(keys['door']):.4f} ms", "",
                 f"{min(keys['echo']):.4f} / {max(keys['echo']):.4f} ms")

        # 2. Waiting with a caller on line.
        cpu = door_idle["cpu"]
        cpu_goal = "met" if cpu <= GOAL_CPU else f"MISSED ({cpu / GOAL_CPU:.1f}x)"
        self.add(f"2 CPU waiting at the answer prompt ({door_idle['wall']:.0f} s)", f"{cpu:.6f} s/s",
                 f"<= {GOAL_CPU} s/s: {cpu_goal}",
                 f"{echo_idle['cpu']:.6f} s/s")
        self.add("2 same from utime+stime (10 ms ticks)", f"{door_idle['cpu_ticks']:.6f} s/s", "",
                 f"{echo_idle['cpu_ticks']:.6f} s/s")
        self.add("2 wake-ups (voluntary switches)", f"{door_idle['wakeups']:.2f} /s",
                 "", f"{echo_idle['wakeups']:.2f} /s")

        # 3. Memory.
        mem, echo_mem = door_idle["memory"], echo_idle["memory"]
        def memory_goal(kib):
            if kib <= GOAL_MEMORY_KIB:
                return "<= 2 MiB: met"
            return f"<= 2 MiB: MISSED by {(kib - GOAL_MEMORY_KIB) / 1024:.2f} MiB ({kib / GOAL_MEMORY_KIB:.1f}x)"

        self.add("3 VmRSS, headless, caller on line", f"{mem['VmRSS'] / 1024:.2f} MiB", memory_goal(mem["VmRSS"]),
                 f"{echo_mem['VmRSS'] / 1024:.2f} MiB")
        if "Pss" in mem:
            self.add("3 Pss (smaps_rollup)", f"{mem['Pss'] / 1024:.2f} MiB", memory_goal(mem["Pss"]),
                     f"{echo_mem.get('Pss', 0) / 1024:.2f} MiB")
            parts = sorted(mem["rss_by_mapping"].items(), key=lambda item: -item[1])
            shown = ", ".join(f"{name.split('.so')[0]} {kib / 1024:.2f}" for name, kib in parts[:6] if kib > 0)
            self.add("3   VmRSS by mapping, MiB", shown, "", "")
            self.add("3   Pss anonymous / file-backed",
                     f"{mem['Pss_Anon'] / 1024:.2f} / {mem['Pss_File'] / 1024:.2f} MiB", "",
                     f"{echo_mem['Pss_Anon'] / 1024:.2f} / {echo_mem['Pss_File'] / 1024:.2f} MiB")

        # 4. Launch.
        first, prompt, wire = launch["door"]
        echo_first = launch["echo"][0]
        libs_first = launch["echo+libs"][0]
        launch_median = statistics.median(first)
        launch_goal = "met" if launch_median <= GOAL_LAUNCH_MS else \
            f"MISSED by {launch_median - GOAL_LAUNCH_MS:.2f} ms"
        self.add(f"4 launch -> first byte (telnet offer), median of {len(first)}", f"{launch_median:.3f} ms",
                 f"<= {GOAL_LAUNCH_MS} ms: {launch_goal}", f"{statistics.median(echo_first):.3f} ms (fd:3)")
        self.add("4 launch -> first byte, p10 / p90",
                 f"{percentile(first, 0.1):.3f} / {percentile(first, 0.9):.3f} ms", "",
                 f"{percentile(echo_first, 0.1):.3f} / {percentile(echo_first, 0.9):.3f} ms")
        self.add("4   echo with the door's shared libraries preloaded", "", "",
                 f"{statistics.median(libs_first):.3f} ms")
        self.add(f"4 launch -> ANSI prompt ({wire} bytes)", f"{statistics.median(prompt):.3f} ms", "", "")
        for row, goal in probe_rows(launch):
            self.add(f"4   {row[0]}", row[1], goal, row[2])

        # 5. A screenful unpaced.
        start, chunks, end, size = opening
        self.add(f"5 opening screen (title box + top ten), {size} bytes",
                 f"{(end - from_first_text(chunks)[0][0]) / 1e6:.3f} ms first->last byte", "report",
                 f"{block_ms[opening_bytes]:.3f} ms echo of {opening_bytes} B")
        self.add("5 same, from the caller's connect", f"{(end - start) / 1e6:.3f} ms", "", "")
        delivery = [p - f for f, p in zip(first, prompt)]
        self.add(f"5 same over fd:3, first byte -> prompt (median of {len(delivery)} launches)",
                 f"{statistics.median(delivery):.3f} ms", "", "")
        answer_ms = [(a[2] - a[0]) / 1e6 for a in answers]
        self.add(f"5 answer key -> end of next question, {answer_bytes} bytes (median)",
                 f"{statistics.median(answer_ms):.3f} ms (p99 {percentile(answer_ms, 0.99):.3f})", "report",
                 f"{block_ms[answer_bytes]:.3f} ms echo of {answer_bytes} B")

        # 6. Paced at 2400 bps.
        wire_after = sum(p[0] for p in pace)
        text_after = sum(p[1] for p in pace)
        span = sum(p[2] for p in pace)
        total = sum(p[4] for p in pace)
        rate = wire_after / span
        off = (rate / PACE_BYTES_PER_SECOND - 1) * 100
        self.add(f"6 paced 2400 bps, received rate ({total} bytes, {len(pace)} bursts)",
                 f"{rate:.2f} B/s ({off:+.2f} %)",
                 f"{PACE_BYTES_PER_SECOND:g} B/s +-{GOAL_PACE_PERCENT:g} %: {'met' if abs(off) <= GOAL_PACE_PERCENT else 'MISSED'}",
                 "")
        self.add("6 same, telnet commands left out", f"{text_after / span:.2f} B/s", "", "")
        echo_delays = [(chunks[0][0] - start) / 1e6 for start, chunks, _, _ in pace_bursts[1:]]
        self.add("6 paced: key -> first byte back (median)", f"{statistics.median(echo_delays):.1f} ms",
                 "", f"{1000 / PACE_BYTES_PER_SECOND:.2f} ms a byte")
        self.add("6 per burst (bytes, B/s)", " ".join(f"{p[4]}:{p[0] / p[2]:.1f}" for p in pace if p[2] > 0), "",
                 "")

        self.print_table(load_before, load_after)

    def print_table(self, load_before, load_after):
        print_table(("figure", "measured", "goal", "reference (plain echo)"), self.rows, load_before, load_after)
        print(f"door: {os.path.join(self.bin, 'sfvorlex')}; door and echo take keys in turn, each key "
              f"{self.args.gap_ms} ms after the last burst; the caller blocks in poll() for the first byte")
        for note in self.notes:
            print(f"note: {note}")

def main():
    parser = argparse.ArgumentParser(description="The door on a loopback telnet line beside a plain echo.")
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--keys", type=int, default=300)
    parser.add_argument("--gap-ms", type=int, default=20)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--launches", type=int, default=50)
    bench = Bench(parser.parse_args())
    try:
        bench.run()
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    main()
