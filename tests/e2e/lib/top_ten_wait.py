"""One case of top_ten_wait.sh: a caller over telnet qualifies for the top ten while another
node holds the table's lock; what the door does while it waits and after.

    top_ten_wait.py DOOR HOLDER BASE NODE CASE

BASE is the bulletins' base (BASE.BBS is written here), NODE the node folder (the questions
linked in), HOLDER the lock holder program, CASE one of wait, hang-up, SIGHUP, SIGTERM.
Prints one line of figures; exit code 0 when every check held, else 1 with the faults.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import Caller  # noqa: E402
from many_nodes import Node, entry, write_drop_file, write_table  # noqa: E402

ANSWERS = "11211121112111211121"  # 20 answers, 15 right: 75 %
NAME = "Wendy Waiter"
BUSY = "The top ten is busy; your entry waits its turn..."
CONGRATULATIONS = "CONGRATULATIONS... You have entered the TOP TEN WINNERS!"
EARLIER = "01-02-03"
STEP_SECONDS = 15     # a screen to come; the busy line comes once the platform's 5 s wait ran out
WATCH_SECONDS = 6     # the door still waits after the event, more than one round of that wait
STOP_SECONDS = 3      # SIGTERM ends the door within this


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    door, holder_program, base, folder, case = sys.argv[1:6]
    bulletin = base + ".BBS"
    write_table(bulletin, EARLIER)
    before = read(bulletin)
    write_drop_file(folder, NAME)
    node = Node(door, folder, ["/D600", "/P", base])
    node.start()
    node.wait_listening()
    faults = []
    holder = None
    try:
        caller = Caller("127.0.0.1", node.port)

        def expect(test, what, seconds=STEP_SECONDS):
            if not caller.until(test, seconds):
                raise RuntimeError(f"{what} did not come; the caller's screen:\n{caller.text()}")

        expect(lambda: "ANSI/GRAPHICS" in caller.text(), "the ANSI question")
        caller.send(b"n")
        expect(lambda: caller.left_of_cursor().endswith("]?"), "the first question")
        for key in ANSWERS:
            sent = len(caller.raw)
            caller.send(key.encode("ascii"))
            expect(lambda: len(caller.raw) > sent + 40 and caller.left_of_cursor().endswith("]?"),
                   f"the question after {key!r}")

        holder = subprocess.Popen([holder_program, bulletin], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if holder.stdout.readline() != b"held\n":
            raise RuntimeError("the lock holder did not get the lock")
        asked = time.monotonic()
        caller.send(b"q")
        expect(lambda: BUSY in caller.text(), "the busy line")
        told = time.monotonic() - asked

        if case == "hang-up":
            caller.sock.close()
            caller.closed = True
        elif case in ("SIGHUP", "SIGTERM"):
            node.process.send_signal(getattr(signal, case))
        sent_then = len(caller.raw)
        signalled = time.monotonic()

        if case == "SIGTERM":
            try:
                code = node.process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                code = None
            stopped = time.monotonic() - signalled
            if code != 1:
                faults.append(f"exit code {code} within {STOP_SECONDS} s of SIGTERM, not 1")
        else:
            end = time.monotonic() + WATCH_SECONDS
            while time.monotonic() < end and not faults:
                if node.process.poll() is not None:
                    faults.append(f"the door ended with {node.process.returncode} while the lock was held")
                if caller.closed:
                    time.sleep(0.05)
                else:
                    caller.pump(0.05)
        if read(bulletin) != before:
            faults.append("the bulletin changed while another node held the lock")

        holder.stdin.write(b"\n")
        holder.stdin.flush()
        if holder.stdout.readline() != b"released\n":
            faults.append("the lock holder did not let go")
        released = time.monotonic()

        if case == "wait":
            expect(lambda: CONGRATULATIONS in caller.text() and caller.left_of_cursor().endswith("continue"),
                   "the table after the entry")
            caller.send(b"\r")
            expect(lambda: caller.closed, "the hang-up")
        code = node.end(STEP_SECONDS) if case != "SIGTERM" else node.process.returncode
        took = time.monotonic() - released
        if case != "SIGTERM" and code != 0:
            faults.append(f"exit code {code}, not 0")

        if case in ("SIGHUP",):
            caller.until(lambda: caller.closed, STEP_SECONDS)
            if len(caller.raw) != sent_then:
                faults.append(f"the caller got {bytes(caller.raw[sent_then:])!r} after the hang-up")
        if bytes(caller.raw).count(BUSY.encode("ascii")) != 1:
            faults.append(f"the busy line came {bytes(caller.raw).count(BUSY.encode('ascii'))} times, not once")

        table = read(bulletin).split(b"\r\n")
        days = {time.strftime("%m-%d-%y", time.localtime(t)) for t in (asked, time.time())}
        ours = [entry(75, NAME, day) for day in days]
        if case == "SIGTERM":
            if read(bulletin) != before:
                faults.append("the bulletin changed after SIGTERM")
        elif len(table) != 13 or table[5] not in ours:
            faults.append(f"the entry is not fourth in the bulletin: {table}")
        when = (f"{stopped:.2f} s after SIGTERM" if case == "SIGTERM" else f"{took:.2f} s after the lock came free")
        print(f"top_ten_wait: {case}: busy line after {told:.1f} s, exit code {code} {when}")
    except (OSError, RuntimeError) as error:
        faults.append(str(error))
    finally:
        if holder is not None and holder.poll() is None:
            holder.kill()
            holder.wait()
        if node.process.poll() is None:
            node.process.kill()
            node.process.wait()
    for fault in faults:
        print(f"top_ten_wait: {case}: {fault}", file=sys.stderr)
    if faults:
        print(f"the door's messages: {node.messages()!r}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
