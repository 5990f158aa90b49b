"""A caller on a stdio line who stops reading, as a test plays one: the door's standard input
and output are FIFOs of 4 KiB that this script holds, the sysop's screen is a pty whose
output a terminal emulator library (pyte) renders, so the sysop's keys can be typed and the
local screen read.

    stall_caller.py DOOR NODE WORK HOW

The door runs in NODE with a remote drop file there. The caller declines ANSI and answers
questions while reading; then it stops reading and answers on, one key per prompt, until the
door's output is held: the local screen stays off a prompt with nothing written, the FIFO
full. HOW ends the stall:
    data     the caller types a key (data from the caller)
    key      the sysop presses a key on the local keyboard
    hangup   the caller closes both FIFOs
For data and key the local screen must move again and, with the caller reading once more,
the door must take a q at the next prompt (and ENTER after its top ten) and end with exit
code 0; for hangup the door must
end with exit code 0. Each within a generous bound; the figures are printed. Exit code 0
when all held.
"""

import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time

import pyte

F_SETPIPE_SZ = 1031
PIPE_BYTES = 4096
BOUND = 20.0          # seconds: what ends a stall takes effect by then (the rule gives about 5)
QUIET = 1.0           # seconds without local output off a prompt: the output is held
ANSWERS_READ = 5      # answers played while the caller reads


class Door:
    def __init__(self, door, node, work):
        fifo_in, fifo_out = os.path.join(work, "in"), os.path.join(work, "out")
        os.mkfifo(fifo_in)
        os.mkfifo(fifo_out)
        self.master, slave = pty.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.dump = os.path.join(work, "dump")
        env = dict(os.environ, VORLEX_COM1="stdio", VORLEX_SCREEN=os.ttyname(slave), VORLEX_SCREEN_DUMP=self.dump,
                   TERM="xterm-256color", LANG="C.UTF-8")
        # Held open both ways, so that the door's open of it never waits and its end of file
        # comes only when this script closes it.
        self.to_door = os.open(fifo_in, os.O_RDWR)
        self.err = open(os.path.join(work, "err"), "wb")
        self.proc = subprocess.Popen(["sh", "-c", 'exec "$0" /D30 <"$1" >"$2"', door, fifo_in, fifo_out],
                                     cwd=node, env=env, stderr=self.err)
        os.close(slave)
        self.from_door = os.open(fifo_out, os.O_RDONLY | os.O_NONBLOCK)
        for fd in (self.to_door, self.from_door):
            fcntl.fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES)
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.local_at = time.monotonic()  # when the local screen last changed
        self.key_at = 0.0                 # when the caller last typed
        self.reading = True

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            fds = [self.master] + ([self.from_door] if self.reading and self.from_door >= 0 else [])
            ready, _, _ = select.select(fds, [], [], left)
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if fd == self.master and data:
                    self.local_at = time.monotonic()
                    self.stream.feed(data)

    def until(self, test, seconds):
        end = time.monotonic() + seconds
        while not test():
            if time.monotonic() >= end or self.proc.poll() is not None:
                return test()
            self.pump(0.02)
        return True

    def at_prompt(self):
        row = self.screen.display[self.screen.cursor.y]
        return row[: self.screen.cursor.x].rstrip().endswith("]?")

    def shows(self, text):
        return any(text in row for row in self.screen.display)

    def unread(self):
        size = struct.unpack("i", fcntl.ioctl(self.from_door, termios.FIONREAD, b"\0\0\0\0"))[0]
        return size

    def at_next_prompt(self):
        """At the prompt that followed the last key."""
        return self.local_at > self.key_at and self.at_prompt()

    def held(self):
        """The door's output is held: its FIFO filled (up to the room a whole write needs), and
        no next prompt with nothing written on the sysop's screen for a while (the door writes
        there each byte it sends)."""
        return (not self.at_next_prompt() and time.monotonic() - self.local_at >= QUIET
                and self.unread() >= PIPE_BYTES // 2)

    def answer(self, key):
        """Types the key at a prompt; then waits for the next prompt or the held output, and
        says whether it came to the next prompt."""
        self.key_at = time.monotonic()
        os.write(self.to_door, key)
        return self.until(lambda: self.at_next_prompt() or self.held(), BOUND) and self.at_next_prompt()


def main():
    door_path, node, work, how = sys.argv[1:5]
    door = Door(door_path, node, work)
    faults = []
    try:
        if not door.until(lambda: door.shows("ANSI/GRAPHICS"), 10):
            raise SystemExit("no ANSI question on the sysop's screen")
        os.write(door.to_door, b"n")
        if not door.until(door.at_prompt, 10):
            raise SystemExit("no question after the ANSI answer")
        for _ in range(ANSWERS_READ):
            if not door.answer(b"1"):
                raise SystemExit("the door stopped while the caller read")
        door.reading = False
        answers = 0
        while door.answer(b"1"):
            answers += 1
            if answers > 200:
                raise SystemExit("the door never held its output for a caller who stopped reading")
        if not door.held():
            raise SystemExit("the door neither held its output nor wrote its next prompt")
        stalled = door.local_at
        ended = time.monotonic()
        print("stall_caller %s: output held after %d unread answers, for %.1f s when ended" %
              (how, answers, ended - stalled))
        if how == "hangup":
            os.close(door.to_door)
            os.close(door.from_door)
            door.from_door = -1
            try:
                code = door.proc.wait(BOUND)
                print("stall_caller hangup: the door ended %.2f s after the hang-up" % (time.monotonic() - ended))
                if code != 0:
                    faults.append("exit code %d after the hang-up" % code)
            except subprocess.TimeoutExpired:
                faults.append("the door still runs %.0f s after the hang-up" % BOUND)
        else:
            os.write(door.master if how == "key" else door.to_door, b"x")
            if door.until(lambda: door.local_at > ended, BOUND):
                print("stall_caller %s: the local screen moved %.2f s after the %s" %
                      (how, door.local_at - ended, "sysop's key" if how == "key" else "caller's key"))
            else:
                faults.append("the local screen did not move within %.0f s of the key" % BOUND)
            door.reading = True
            if not door.until(door.at_prompt, BOUND):
                faults.append("no prompt after the stall: %s" % "\n".join(door.screen.display))
            else:
                # More than 20 right answers: the door shows its top ten and waits for ENTER.
                os.write(door.to_door, b"q")
                if door.until(lambda: door.shows("Press your ENTER key"), BOUND):
                    os.write(door.to_door, b"\r")
                try:
                    code = door.proc.wait(BOUND)
                    if code != 0:
                        faults.append("exit code %d after q" % code)
                except subprocess.TimeoutExpired:
                    faults.append("the door did not end after q")
                last = open(door.dump, encoding="utf-8").read() if os.path.exists(door.dump) else ""
                if "Thank you for playing Vorlex!" not in last:
                    faults.append("no goodbye on the door's last screen: %s" % last)
    finally:
        if door.proc.poll() is None:
            door.proc.kill()
            door.proc.wait()
    for fault in faults:
        print("FAIL: %s: %s" % (how, fault), file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
