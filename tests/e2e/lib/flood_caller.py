"""A telnet caller that floods the door: caller.py's caller (same telnet, same pyte screen)
with a step that sends a large run of bytes as fast as the connection takes them while it
reads everything the door writes, so that the door is never held back by a caller who does
not read.

    flood_caller.py HOST PORT SCRIPT RAWLOG SCREEN

SCRIPT is a file of steps, one a line:
    wait TEXT             until TEXT shows on the caller's screen (10 s)
    wait-cursor TEXT      until the text left of the cursor ends with TEXT (10 s)
    send KEYS             keys with Python escapes (\\r, \\x01 ...)
    flood COUNT ALPHABET  COUNT bytes, ALPHABET (Python escapes) over and over; fails when
                          the door hangs up or takes no byte for 60 s
    wait-new SECONDS TEXT until TEXT comes in what the door wrote after the last flood or the
                          last wait-new, waiting up to SECONDS
    wait-closed SECONDS   until the door closes the connection
Exit code 0 when every step succeeded; the raw bytes go to RAWLOG and the screen's rows to
SCREEN either way. What the flood took is reported on standard error.
"""

import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import Caller, keys, play  # noqa: E402

STUCK_SECONDS = 60
CHUNK = 65536


def flood(caller, count, alphabet):
    """Sends count bytes of the alphabet; reads the door all the while. True when all went."""
    assert b"\xff" not in alphabet, "0xFF would go out doubled"
    block = (alphabet * (CHUNK // len(alphabet) + 1))[:CHUNK]
    sent = 0
    taken_at = time.monotonic()
    started = taken_at
    while sent < count and not caller.closed:
        ready, can_write, _ = select.select([caller.sock], [caller.sock], [], 1.0)
        if ready:
            caller.pump(0.005)
        if can_write:
            piece = block[: min(CHUNK, count - sent)]
            try:
                sent += caller.sock.send(piece)
                taken_at = time.monotonic()
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                caller.closed = True
        if time.monotonic() - taken_at > STUCK_SECONDS:
            print(f"flood: the door took no byte for {STUCK_SECONDS} s after {sent}", file=sys.stderr)
            return False
    print(f"flood: {sent} bytes in {time.monotonic() - started:.1f} s", file=sys.stderr)
    return sent == count


def main():
    host, port, script, rawlog, screenlog = sys.argv[1:6]
    caller = Caller(host, int(port))
    mark = 0

    def more(verb, arg):
        nonlocal mark
        if verb == "flood":
            count, _, alphabet = arg.partition(" ")
            ok = flood(caller, int(count), keys(alphabet))
            mark = len(caller.raw)
            return ok
        if verb == "wait-new":
            seconds, _, text = arg.partition(" ")
            wanted = text.encode("cp437")
            ok = caller.until(lambda: caller.raw.find(wanted, mark) >= 0, float(seconds))
            if ok:
                mark = caller.raw.find(wanted, mark) + len(wanted)
            return ok
        return False

    play(caller, script, rawlog, screenlog, "flood_caller", more)


if __name__ == "__main__":
    main()
