"""Visits of a BBS's callers through the real launcher and door, one after another, as the
league's end-to-end test plays them: for each, a socket pair over loopback, the BBS's
DOOR32.SYS naming the door's end as the comm handle, vorlex-door started on it in the home,
and a caller (caller.py's) on the other end who declines ANSI, answers the questions with the
keys given, quits, and takes the prompt that follows (ENTER after a top-ten entry, the ANSI
question again after none).

    league_visits.py LAUNCHER HOME NODE PLAN OUT

PLAN holds one visit a line, "NAME TAB KEYS" (1 is the right answer of every question the test
writes). OUT is a folder: visit-N.raw gets what the caller received. Exit code 0 when every
visit went through and every door ended with exit code 0.
"""

import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller as telnet_caller  # noqa: E402


def visit(launcher, home, node, drops, name, keys, raw_path):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = telnet_caller.Caller("127.0.0.1", listener.getsockname()[1])
        door_end, _ = listener.accept()
    with open(os.path.join(drops, "DOOR32.SYS"), "w", newline="") as f:
        f.write("\r\n".join(["2", str(door_end.fileno()), "38400", "League BBS", "1", name, name, "30", "60",
                             "1", str(node)]) + "\r\n")
    door = subprocess.Popen([launcher, "--home", home, drops, "/D30"], pass_fds=[door_end.fileno()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    door_end.close()
    failure = None
    try:
        if caller.wait_text(["ANSI/GRAPHICS"]) is None:
            failure = "no ANSI question"
        else:
            caller.send(b"n")
            since = 0
            for number, key in enumerate(keys + "q"):
                if not caller.until(lambda: caller.left_of_cursor().endswith("]?")):
                    failure = f"question {number + 1} did not come"
                    break
                since = len(caller.raw)
                caller.send(key.encode("ascii"))
                caller.until(lambda: len(caller.raw) > since + 2)
            if failure is None:
                ending = {b"Press your ENTER key": b"\r", b"ANSI/GRAPHICS": b"n"}
                if not caller.until(lambda: any(text in caller.raw[since:] for text in ending)):
                    failure = "no prompt after the round"
                else:
                    for text, answer in ending.items():
                        if text in caller.raw[since:]:
                            caller.send(answer)
                            break
                    if not caller.until(lambda: caller.closed, 20):
                        failure = "the door did not end"
    finally:
        caller.pump(0.05)
        with open(raw_path, "wb") as f:
            f.write(bytes(caller.raw))
        try:
            code = door.wait(timeout=20)
        except subprocess.TimeoutExpired:
            door.kill()
            code = door.wait()
    if failure is None and code != 0:
        failure = f"exit code {code}"
    return failure


def main():
    launcher, home, node, plan, out = sys.argv[1:6]
    drops = os.path.join(out, "drops")
    os.makedirs(drops, exist_ok=True)
    ok = True
    with open(plan, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for number, line in enumerate(lines, 1):
        name, keys = line.split("\t")
        failure = visit(launcher, home, int(node), drops, name, keys, os.path.join(out, f"visit-{number}.raw"))
        if failure:
            print(f"league_visits: visit {number} ({name}): {failure}", file=sys.stderr)
            ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
