#!/usr/bin/python3
# Usage: bench/serve.py [BIN_DIR] [--callers N] [--idle-seconds S] [--quick]
"""The door server's figures, printed as rows "figure | measured | goal | plain program" for
bench/run (and readable alone). All on 127.0.0.1, every loop bounded:

- callers accepted a second, connect to the server's first byte, one caller after another;
- a telnet name to the door's first byte (the start of a door by the server);
- N callers (500) waiting at once at the door's ANSI question on one server: the server's CPU
  and wake-ups and resident memory, the sum of the doors' CPU and Pss, and a key to its echo
  through a socket the server handed to a door, beside a plain echo server (bench_plain_echo);
- the server alone with nothing to do: its CPU and wake-ups a second (goal: none at all);
- browsers (--web): a key to its echo through the WebSocket line beside the telnet line, both
  callers of one server at the door's answer prompt, keys in turn (goal: within 1.2x); and 200
  WebSocket callers (a client of our own, as a browser's page speaks) brought to the door's
  question at once: the server's CPU and memory while they come and while they wait.
"""

import argparse
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
import websocket_client  # noqa: E402
PROMPT = b"Your name: "
ANSI = b"ANSI/GRAPHICS"
GOAL_IDLE_WAKEUPS = 0
GOAL_WEB_KEY_RATIO = 1.2
ANSWER_PROMPT = b"]? "


def log(text):
    print(f"bench/serve.py: {text}", file=sys.stderr, flush=True)


def schedstat_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line.split()[1] for line in f if line.startswith(key + ":")))


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return int(next(line.split()[1] for line in f if line.startswith("Pss:")))
    except (OSError, StopIteration):
        return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def read_until(sock, wanted, seconds=10.0):
    data = b""
    end = time.monotonic() + seconds
    while wanted not in data:
        left = end - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            raise RuntimeError(f"no {wanted!r} within {seconds} s")
        got = sock.recv(65536)
        if not got:
            raise RuntimeError(f"closed before {wanted!r}")
        data += got
    return data


def answer_telnet(data, sock):
    """Agrees to nothing: WONT to every DO, DONT to every WILL (the server echoes anyway)."""
    i = 0
    while True:
        i = data.find(b"\xff", i)
        if i < 0 or i + 2 >= len(data):
            return
        if data[i + 1] in (0xFB, 0xFD):
            sock.sendall(bytes([0xFF, 0xFE if data[i + 1] == 0xFB else 0xFC, data[i + 2]]))
        i += 3 if data[i + 1] >= 0xFB else 2


class Bench:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin_dir)
        self.args = args
        self.work = tempfile.mkdtemp(prefix="vorlex-bench-serve.")
        self.rows = []
        self.server = None

    def add(self, figure, measured, goal="", plain=""):
        self.rows.append((figure, measured, goal, plain))

    def start(self, *options):
        home = os.path.join(self.work, f"home{len(self.rows)}-{time.monotonic_ns()}")
        os.makedirs(home)
        err = open(os.path.join(home, "err"), "w+")
        self.server = subprocess.Popen([os.path.join(self.bin, "vorlex-serve"), "--home", home,
                                        "--telnet", "127.0.0.1:0", *options],
                                       stderr=err, stdin=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            err.seek(0)
            text = err.read()
            if "vorlex-serve: home " in text:
                port = int(text.split("telnet callers on 127.0.0.1:")[1].split()[0])
                if "web callers on 127.0.0.1:" in text:
                    self.web_port = int(text.split("web callers on 127.0.0.1:")[1].split()[0])
                return port
            time.sleep(0.02)
        raise RuntimeError("the server did not start")

    def stop(self):
        if self.server is None:
            return
        self.server.terminate()
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.terminate()
            self.server.wait(10)
        self.server = None

    # -- accepted a second -----------------------------------------------------------------------

    def accepted(self):
        port = self.start("--charset", "cp437", "--per-address", "64")
        count = self.args.accepts
        times = []
        started = time.monotonic()
        for _ in range(count):
            t = time.monotonic()
            s = socket.create_connection(("127.0.0.1", port))
            select.select([s], [], [], 5)
            s.recv(1)
            times.append((time.monotonic() - t) * 1000)
            s.close()
        elapsed = time.monotonic() - started
        self.add(f"server: callers accepted a second, connect -> first byte, {count} one after another",
                 f"{count / elapsed:.0f} /s (median {statistics.median(times):.3f} ms, "
                 f"p99 {sorted(times)[int(len(times) * 0.99) - 1]:.3f} ms)")
        starts = []
        for _ in range(self.args.starts):
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            answer_telnet(read_until(s, PROMPT), s)
            t = time.monotonic()
            s.sendall(b"Bench Caller\r")
            data = read_until(s, b"\r\n")
            after = data[data.find(b"\r\n") + 2:]
            if not after:
                select.select([s], [], [], 5)
                s.recv(1)
            starts.append((time.monotonic() - t) * 1000)
            s.close()
            time.sleep(0.02)
        self.add(f"server: a name's Enter -> the door's first byte, median of {len(starts)}",
                 f"{statistics.median(starts):.3f} ms (p99 {max(starts):.3f})")
        self.stop()

    # -- many callers waiting ----------------------------------------------------------------

    def many(self):
        n = self.args.callers
        port = self.start("--charset", "cp437", "--nodes", str(n + 10), "--per-address", str(n + 10))
        socks = []
        for i in range(n):
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            answer_telnet(read_until(s, PROMPT), s)
            s.sendall(f"Waiter {i}\r".encode())
            socks.append(s)
        for s in socks:
            data = read_until(s, ANSI, 30)
            answer_telnet(data, s)
        time.sleep(1)
        for s in socks:  # what came meanwhile
            while select.select([s], [], [], 0)[0] and s.recv(65536):
                pass
        server = self.server.pid
        doors = children(server)
        seconds = self.args.idle_seconds
        cpu0, wake0 = schedstat_ns(server), status(server, "voluntary_ctxt_switches")
        doors0 = sum(schedstat_ns(p) for p in doors)
        time.sleep(seconds)
        cpu1, wake1 = schedstat_ns(server), status(server, "voluntary_ctxt_switches")
        doors1 = sum(schedstat_ns(p) for p in doors)
        rss = status(server, "VmRSS")
        pss = sum(pss_kib(p) for p in doors)
        self.add(f"server, {n} callers waiting at the door's question: its CPU, wake-ups, resident",
                 f"{(cpu1 - cpu0) / 1e9 / seconds:.6f} s/s, {(wake1 - wake0) / seconds:.2f} /s, {rss / 1024:.2f} MiB",
                 f"no wake-up: {'met' if wake1 == wake0 else 'MISSED'}")
        self.add(f"  the {len(doors)} doors together: CPU, Pss",
                 f"{(doors1 - doors0) / 1e9 / seconds * 100:.3f} % of one core, {pss / 1024:.1f} MiB "
                 f"({pss / max(1, len(doors)) / 1024:.3f} MiB each)")
        keys = []
        for s in socks[: self.args.keys]:
            t = time.monotonic()
            s.sendall(b"n")
            select.select([s], [], [], 5)
            s.recv(65536)
            keys.append((time.monotonic() - t) * 1000)
        echo = self.plain_echo()
        self.add(f"  key -> first byte back, through a socket the server handed over, {len(keys)} doors",
                 f"median {statistics.median(keys):.3f} ms, p99 {sorted(keys)[int(len(keys) * 0.99) - 1]:.3f} ms",
                 "", f"plain echo server: median {echo:.3f} ms")
        for s in socks:
            s.close()
        self.stop()

    def plain_echo(self):
        echo = subprocess.Popen([os.path.join(self.bin, "bench_plain_echo"), "0"], stdout=subprocess.PIPE, text=True)
        port = int(echo.stdout.readline().split()[1])
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        times = []
        for _ in range(self.args.keys):
            t = time.monotonic()
            s.sendall(b"n")
            s.recv(16)
            times.append((time.monotonic() - t) * 1000)
            time.sleep(0.005)
        s.close()
        echo.wait(5)
        return statistics.median(times)

    # -- idle ------------------------------------------------------------------------------------

    def idle(self):
        self.start()
        time.sleep(0.5)
        pid = self.server.pid
        seconds = self.args.idle_seconds
        cpu0, wake0 = schedstat_ns(pid), status(pid, "voluntary_ctxt_switches")
        time.sleep(seconds)
        cpu1, wake1 = schedstat_ns(pid), status(pid, "voluntary_ctxt_switches")
        wakeups = (wake1 - wake0) / seconds
        self.add(f"server alone, nothing happening ({seconds:g} s): CPU, wake-ups",
                 f"{(cpu1 - cpu0) / 1e9 / seconds:.7f} s/s, {wakeups:.2f} /s",
                 f"no wake-up: {'met' if wakeups <= GOAL_IDLE_WAKEUPS else 'MISSED'}")
        self.stop()

    # -- browsers --------------------------------------------------------------------------------

    def web_caller(self, name):
        """A WebSocket caller through the server, at the door's first answer prompt."""
        c = websocket_client.Client("127.0.0.1", self.web_port, timeout=30)
        status, head = c.handshake(host=f"127.0.0.1:{self.web_port}")
        if status != 101:
            raise RuntimeError(f"the WebSocket handshake got {status}")
        c.until_text("Your name: ")
        c.send(websocket_client.text(name + "\r"))
        return c

    def web_keys(self):
        """Key -> first byte back, the answer key "1" at the door's prompt: a WebSocket caller
        and a telnet caller of the same server, in turn."""
        port = self.start("--charset", "cp437", "--web", "127.0.0.1:0", "--", "/D600")
        t = socket.create_connection(("127.0.0.1", port))
        t.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        answer_telnet(read_until(t, PROMPT), t)
        t.sendall(b"Telnet Caller\r")
        answer_telnet(read_until(t, ANSI, 30), t)
        t.sendall(b"n")
        read_until(t, ANSWER_PROMPT, 30)
        w = self.web_caller("Web Caller")
        w.until_text("ANSI/GRAPHICS", 30)
        w.send(websocket_client.text("n"))
        w.until_text("]? ", 30)
        telnet_ms, web_ms = [], []
        for _ in range(self.args.keys):
            time.sleep(0.02)
            started = time.monotonic()
            t.sendall(b"1")
            select.select([t], [], [], 10)
            telnet_ms.append((time.monotonic() - started) * 1000)
            read_until(t, ANSWER_PROMPT, 30)
            while select.select([t], [], [], 0.005)[0] and t.recv(65536):
                pass
            time.sleep(0.02)
            w.text = ""
            # Timed as the telnet caller's key: to the first byte back, before it is read.
            frame = websocket_client.text("1")
            started = time.monotonic()
            w.send(frame)
            select.select([w.sock], [], [], 10)
            web_ms.append((time.monotonic() - started) * 1000)
            w.until_text("]? ", 30)
            while select.select([w.sock], [], [], 0.005)[0]:  # the rest of the door's screen
                w.read_frame(1)
        ratio = statistics.median(web_ms) / statistics.median(telnet_ms)
        self.add(f"server, key -> echo through the WebSocket line, median of {len(web_ms)}",
                 f"{statistics.median(web_ms):.4f} ms ({ratio:.2f}x telnet; p99 {sorted(web_ms)[int(len(web_ms) * 0.99) - 1]:.4f})",
                 f"<= {GOAL_WEB_KEY_RATIO:g}x telnet: {'met' if ratio <= GOAL_WEB_KEY_RATIO else 'MISSED'}",
                 f"telnet line, same server: median {statistics.median(telnet_ms):.4f} ms")
        t.close()
        w.sock.close()
        self.stop()

    def web_many(self):
        """200 WebSocket callers brought to the door's question at once, then waiting there."""
        n = self.args.browsers
        self.start("--charset", "cp437", "--web", "127.0.0.1:0", "--nodes", str(n + 10),
                   "--per-address", str(n + 10))
        server = self.server.pid
        cpu0 = schedstat_ns(server)
        started = time.monotonic()
        callers = [self.web_caller(f"Browser {i}") for i in range(n)]
        for c in callers:
            c.until_text("ANSI/GRAPHICS", 60)
        arrived = time.monotonic() - started
        cpu1 = schedstat_ns(server)
        rss, peak = status(server, "VmRSS"), status(server, "VmHWM")
        self.add(f"server, {n} WebSocket callers to the door's question at once: its CPU, memory",
                 f"{(cpu1 - cpu0) / 1e6:.1f} ms CPU in {arrived:.2f} s ({(cpu1 - cpu0) / 1e6 / n:.3f} ms a caller), "
                 f"resident {rss / 1024:.2f} MiB (peak {peak / 1024:.2f})")
        time.sleep(1)
        seconds = self.args.idle_seconds
        cpu0, wake0 = schedstat_ns(server), status(server, "voluntary_ctxt_switches")
        time.sleep(seconds)
        cpu1, wake1 = schedstat_ns(server), status(server, "voluntary_ctxt_switches")
        self.add(f"  the same {n} waiting at the question: the server's CPU, wake-ups",
                 f"{(cpu1 - cpu0) / 1e9 / seconds:.6f} s/s, {(wake1 - wake0) / seconds:.2f} /s",
                 f"no wake-up: {'met' if wake1 == wake0 else 'MISSED'}")
        for c in callers:
            c.sock.close()
        self.stop()

    def run(self):
        try:
            for name, step in (("idle", self.idle), ("accepted", self.accepted), ("many callers", self.many),
                               ("browsers' keys", self.web_keys), ("many browsers", self.web_many)):
                log(name)
                try:
                    step()
                except Exception as error:  # one broken figure leaves the others standing
                    self.add(f"server: {name}", f"broke off: {error}")
                    self.stop()
        finally:
            self.stop()
            shutil.rmtree(self.work, ignore_errors=True)
        for row in self.rows:
            print(" | ".join(row))


def main():
    parser = argparse.ArgumentParser(description="The door server's figures.")
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--callers", type=int, default=500)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--accepts", type=int, default=1000)
    parser.add_argument("--starts", type=int, default=30)
    parser.add_argument("--keys", type=int, default=100)
    parser.add_argument("--browsers", type=int, default=200)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if args.quick:
        args.callers, args.idle_seconds, args.accepts, args.starts, args.keys, args.browsers = 50, 3, 200, 10, 20, 50
    Bench(args).run()


if __name__ == "__main__":
    main()
