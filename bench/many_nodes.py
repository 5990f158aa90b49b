# Usage: /usr/bin/python3 bench/many_nodes.py [BIN_DIR] [--nodes N] [--idle-seconds S] [--keys-per-node K] [--gap-ms MS] [--pin-probe CPU]   (BIN_DIR: build/bin)
"""Many nodes on one machine: N doors (200), each headless in a node folder of its own on a
loopback telnet line of its own, all sharing one home, each with a caller on line waiting at
the answer prompt. Figures: the doors' total CPU while they all wait, their wake-ups, the key
to its echo with the keys sent one node at a time (round after round over every node), and
the proportional set size of each door while all of them run. Prints one table and the
machine it ran on.

Builds nothing: it runs the door (sfvorlex) and the timed caller (bench_serial_line_probe)
from BIN_DIR, which `cmake --build build` makes; one probe plays every caller. The figures
are printed, never judged by a test.
"""

import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import serial_line  # noqa: E402
from serial_line import ANSI_PROMPT, ANSWER_PROMPT, CLOCK_TICKS, percentile  # noqa: E402

# The nodes are started as the end-to-end test of many nodes starts them (its driver shares
# this file's name, so it is loaded by its path).
_spec = importlib.util.spec_from_file_location("node_driver", os.path.join(ROOT, "tests", "e2e", "lib", "many_nodes.py"))
node_driver = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(node_driver)
start_nodes = node_driver.start_nodes

GOAL_CPU_CORES = 0.02  # all nodes together, of one core
GOAL_KEY_MS = 1.0


def run_probe(probe, script, hold, cpus=None):
    """Plays the probe's script, on the CPUs given if any; hold() runs while the probe holds
    every line open."""
    child = subprocess.Popen([probe, "script", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
    lines = []
    for line in child.stdout:
        lines.append(line)
        if line.startswith("holding"):
            hold()
            child.stdin.close()
    if not child.stdin.closed:
        child.stdin.close()
    if child.wait() != 0:
        raise RuntimeError("the timed caller broke off (its message is above)")
    return serial_line.parse_probe(lines)


def run_state(pids):
    """Per door: nanoseconds on a CPU (schedstat), utime + stime ticks, voluntary switches."""
    state = {}
    for pid in pids:
        with open(f"/proc/{pid}/schedstat") as f:
            run_ns = int(f.read().split()[0])
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open(f"/proc/{pid}/status") as f:
            switches = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
        state[pid] = (run_ns, int(fields[11]) + int(fields[12]), switches)
    return state


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin_dir)
        self.work = tempfile.mkdtemp(prefix="vorlex-bench-nodes.")
        self.rows = []
        self.notes = []

    def add(self, figure, measured, goal=""):
        self.rows.append((figure, measured, goal))

    def home(self):
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        bundled = os.path.join(self.bin, "..", "data", "SFVORLEX.DAT")
        if os.path.exists(bundled):
            shutil.copy(bundled, os.path.join(home, "SFVORLEX.DAT"))
        else:
            subprocess.run([os.path.join(self.bin, "vorlex-questions"), "build",
                            os.path.join(ROOT, "data", "questions.txt"), "-o", os.path.join(home, "SFVORLEX.DAT")],
                           check=True, stdout=subprocess.DEVNULL)
        return home

    def script(self, nodes):
        args = self.args
        steps = []
        for number, node in enumerate(nodes):
            steps += [f"connect n{number} {node.port}", "telnet", f"prompt {ANSI_PROMPT}", "key y",
                      f"prompt {ANSWER_PROMPT}"]
        steps.append("hold")
        for _ in range(args.keys_per_node):
            for number in range(len(nodes)):
                steps += [f"use n{number}", f"sleep {args.gap_ms}", "key 1", f"prompt {ANSWER_PROMPT}"]
        path = os.path.join(self.work, "callers.steps")
        with open(path, "w", encoding="latin-1") as f:
            f.write("\n".join(steps) + "\n")
        return path

    def run(self):
        args = self.args
        probe = os.path.join(self.bin, "bench_serial_line_probe")
        for program in (os.path.join(self.bin, "sfvorlex"), probe):
            if not os.access(program, os.X_OK):
                sys.exit(f"{program} is missing: build first (cmake --build build)")
        load_before = os.getloadavg()
        home = self.home()
        started = time.monotonic()
        names = [f"Bench Node {n:03d}" for n in range(1, args.nodes + 1)]
        nodes = start_nodes(os.path.join(self.bin, "sfvorlex"), home, names,
                            ["/D600", "/P", os.path.join(home, "SFVORLEX")])
        listening = time.monotonic() - started
        pids = [node.process.pid for node in nodes]
        probe_cpus = None
        if args.pin_probe is not None:
            probe_cpus = {args.pin_probe}
            for pid in pids:
                os.sched_setaffinity(pid, os.sched_getaffinity(0) - probe_cpus)
        idle = {}

        def hold():
            time.sleep(1.0)  # the last callers' doors settle into waiting
            before = run_state(pids)
            start = time.monotonic()
            time.sleep(args.idle_seconds)
            after = run_state(pids)
            idle["wall"] = time.monotonic() - start
            idle["before"], idle["after"] = before, after
            idle["memory"] = [serial_line.proc_figures(pid) for pid in pids]

        try:
            events = run_probe(probe, self.script(nodes), hold, probe_cpus)
        finally:
            codes = [serial_line.end_process(node.process) for node in nodes]
        load_after = os.getloadavg()
        odd = [(node.folder, code) for node, code in zip(nodes, codes) if code != 0]
        if odd:
            self.notes.append(f"{len(odd)} doors did not end with exit code 0, such as {odd[:3]}")

        # The CPU of every door over the same wall time.
        wall = idle["wall"]
        before, after = idle["before"], idle["after"]
        cpu = {pid: (after[pid][0] - before[pid][0]) * 1e-9 / wall for pid in pids}
        ticks = sum(after[pid][1] - before[pid][1] for pid in pids) / CLOCK_TICKS / wall
        wakeups = sum(after[pid][2] - before[pid][2] for pid in pids) / wall
        total = sum(cpu.values())
        cpu_goal = "met" if total <= GOAL_CPU_CORES else f"MISSED ({total / GOAL_CPU_CORES:.1f}x)"
        self.add(f"CPU of {len(pids)} waiting doors together ({wall:.0f} s)",
                 f"{total * 100:.3f} % of one core ({total:.5f} s/s)", f"<= {GOAL_CPU_CORES * 100:g} %: {cpu_goal}")
        self.add("  same from utime+stime (10 ms ticks)", f"{ticks * 100:.3f} % of one core", "")
        per_node = sorted(cpu.values())
        self.add("  per door: median / max", f"{statistics.median(per_node):.6f} / {per_node[-1]:.6f} s/s", "")
        self.add("  wake-ups (voluntary switches), all doors",
                 f"{wakeups:.1f} /s ({wakeups / len(pids):.2f} per door)", "")

        # Key to echo, one node at a time; the first key of each caller (the ANSI answer) left out.
        keys = [(numbers[1] - numbers[0]) / 1e6 for verb, _, numbers in events if verb == "key"][len(nodes):]
        worst = max(keys)
        key_goal = "met" if worst <= GOAL_KEY_MS else f"MISSED: {sum(k > GOAL_KEY_MS for k in keys)} keys over"
        self.add(f"key -> echo, {len(keys)} keys ({args.keys_per_node} per door, one door at a time)",
                 f"median {statistics.median(keys):.4f} ms, p99 {percentile(keys, 0.99):.4f} ms, max {worst:.4f} ms",
                 f"every key <= {GOAL_KEY_MS:g} ms: {key_goal}")
        by_node = {}
        for (verb, who, numbers) in events:
            if verb == "key":
                by_node.setdefault(who, []).append((numbers[1] - numbers[0]) / 1e6)
        medians = sorted(statistics.median(v[1:]) for v in by_node.values())
        self.add("  per door median: lowest / median / highest",
                 f"{medians[0]:.4f} / {statistics.median(medians):.4f} / {medians[-1]:.4f} ms", "")

        # Memory while all of them run.
        memory = idle["memory"]
        pss = [m["Pss"] for m in memory if "Pss" in m]
        if pss:
            self.add(f"Pss per door, {len(pids)} running, headless (smaps_rollup)",
                     f"mean {statistics.mean(pss) / 1024:.3f} MiB, min {min(pss) / 1024:.3f}, "
                     f"max {max(pss) / 1024:.3f}", "report")
            self.add("  Pss anonymous / file-backed, mean",
                     f"{statistics.mean(m['Pss_Anon'] for m in memory) / 1024:.3f} / "
                     f"{statistics.mean(m['Pss_File'] for m in memory) / 1024:.3f} MiB", "")
            self.add(f"  Pss of all {len(pss)} doors", f"{sum(pss) / 1024:.1f} MiB", "")
        self.add("  VmRSS per door, mean", f"{statistics.mean(m['VmRSS'] for m in memory) / 1024:.3f} MiB", "")
        self.add(f"{len(pids)} doors started until all listen", f"{listening:.2f} s", "")
        self.print_table(load_before, load_after)

    def print_table(self, load_before, load_after):
        serial_line.print_table(("figure", "measured", "goal"), list(self.rows), load_before, load_after)
        pinned = "" if self.args.pin_probe is None else f", the probe alone on CPU {self.args.pin_probe}"
        print(f"door: {os.path.join(self.bin, 'sfvorlex')}; {self.args.nodes} nodes, one probe plays every "
              f"caller{pinned}; each key {self.args.gap_ms} ms after the last door's prompt, the probe blocking in "
              f"poll() for the first byte back")
        for note in self.notes:
            print(f"note: {note}")


def main():
    parser = argparse.ArgumentParser(description="Many doors on one machine, each with a caller waiting.")
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--nodes", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--keys-per-node", type=int, default=5)
    parser.add_argument("--gap-ms", type=int, default=5)
    parser.add_argument("--pin-probe", type=int, metavar="CPU",
                        help="the probe alone on this CPU, the doors on the others (a woken caller then never "
                             "waits for a CPU a door is busy on)")
    bench = Bench(parser.parse_args())
    try:
        bench.run()
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    main()
