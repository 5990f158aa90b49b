#!/usr/bin/env bash
# A Linux BBS's native door, as such a BBS runs it: the door on a pty's slave as standard
# input and output, a remote caller's drop file, no settings. The pty's master (the BBS's
# side, the caller) gets only the door's bytes to the caller, unchanged: no sysop's screen
# or terminal set-up, CR LF as CR LF. While the door runs the pty is raw (no echo, no line
# editing, 8 bits, no signals); afterwards its settings are as before.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}"
find_door
make_work nativepty

node=$WORK/node
mkdir -p "$node"
cp "$VORLEX_DATA/SFVORLEX.DAT" "$node/"
printf '%s\r\n' 0 "Pat Native" "" "" 19200 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 19200 > "$node/SFDOORS.DAT"

# Twice: with standard error a pipe of the BBS's (its log), and with standard error the pty
# too, as ENiGMA½ hands a native door one pty for all three: the sysop's messages then go
# nowhere, and never to the caller.
for stderr in pipe pty; do
/usr/bin/python3 - "$DOOR" "$node" "$WORK" "$stderr" <<'PY' || fail "the native door on a pty, standard error a $stderr, misbehaved (see above)"
import os, pty, select, subprocess, sys, termios, time
door, node, work, stderr_kind = sys.argv[1:5]
master, slave = pty.openpty()
before = termios.tcgetattr(slave)
env = {k: v for k, v in os.environ.items() if not k.startswith("VORLEX_")}
env["TERM"] = "xterm-256color"
proc = subprocess.Popen([door], cwd=node, stdin=slave, stdout=slave,
                        stderr=subprocess.PIPE if stderr_kind == "pipe" else slave, env=env)
got = bytearray()

def read_for(seconds, until=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                got.extend(os.read(master, 65536))
            except OSError:
                return
        if until is not None and until in got:
            return

read_for(10, b"ANSI/GRAPHICS? [y/n]")
problems = []
if b"ANSI/GRAPHICS" not in got:
    problems.append("no ANSI question reached the caller")
during = termios.tcgetattr(slave)
iflag, oflag, cflag, lflag = during[0], during[1], during[2], during[3]
if lflag & (termios.ECHO | termios.ICANON | termios.ISIG):
    problems.append("the pty still echoes, edits lines or makes signals")
if oflag & termios.OPOST:
    problems.append("the pty still translates output")
if iflag & (termios.ISTRIP | termios.ICRNL | termios.IXON):
    problems.append("the pty still strips or translates input")
if cflag & termios.CSIZE != termios.CS8:
    problems.append("the pty is not 8 bits")
mark = len(got)
os.write(master, b"\xff\xe9")
read_for(0.5)
if b"\xff" in got[mark:] or b"\xe9" in got[mark:]:
    problems.append("typed bytes were echoed back by the pty")
os.write(master, b"n")
read_for(10, b"]? ")
os.write(master, b"Q")
read_for(10, b"Returning to SPITFIRE.  Please stand by...")
try:
    proc.wait(10)
except subprocess.TimeoutExpired:
    proc.kill()
    problems.append("the door did not end after Q")
read_for(0.3)
err = proc.stderr.read().decode("utf-8", "replace") if proc.stderr else ""
after = termios.tcgetattr(slave)
if after != before:
    problems.append("the pty's settings differ after the door")
if proc.returncode != 0:
    problems.append(f"exit code {proc.returncode}, expected 0")
if b"\r\r\n" in got:
    problems.append("CR CR LF reached the caller")
if b"\n" in got.replace(b"\r\n", b""):
    problems.append("a bare LF reached the caller")
for sysop in (b"\x1b[?1049h", b"User:", b"UART detected", "\u25a0".encode(), b"Security:"):
    if sysop in got:
        problems.append(f"the sysop's screen reached the caller: {sysop!r}")
if stderr_kind == "pipe" and "UART detected." not in err:
    problems.append(f"the sysop's UART message is not on standard error: {err!r}")
open(os.path.join(work, f"caller-{stderr_kind}.raw"), "wb").write(bytes(got))
for p in problems:
    print(f"native door, standard error a {stderr_kind}:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
done

finish native_door_pty
