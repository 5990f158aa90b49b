#!/usr/bin/env bash
# The caller's character set asked of the terminal (charset=auto): a telnet caller whose
# terminal (pyte) speaks UTF-8, one whose terminal draws CP437, and a client that answers
# nothing. Each sees the title box with its corners and sides in the cells where they belong;
# the UTF-8 caller gets the box as UTF-8, the CP437 one as the PC's bytes, the silent one as
# the PC's bytes after the door gave up asking. Nothing of the probe stays on either screen.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work charset

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 5 "Charset question %d" ';' Right Wrong "Wrong too" "Not this" 1
printf '%s\r\n' 0 "Una Unicode" "" "" 38400 1 0 0 "" TRUE 10 0 0 30 0 0 "" "" TRUE 38400 > "$node/SFDOORS.DAT"

door=""
start_door() {  # start_door NAME: the door waits for one caller on a free port, PORT set
  port=$(free_port)
  (cd "$node" && exec env VORLEX_COM1=listen:127.0.0.1:$port,telnet,charset=auto VORLEX_SCREEN=none \
    timeout 60 "$DOOR" /D5) >"$WORK/$1.out" 2>"$WORK/$1.err" &
  door=$!
  wait_until 10 grep -q "waiting for a caller on 127.0.0.1:$port" "$WORK/$1.err" ||
    fail "$1: the door does not wait for a caller: $(cat "$WORK/$1.err")"
}
trap 'stop_child "$door"; cleanup' EXIT

# The box: 49 columns from the left edge, corners and sides of the PC's single-line frame, in
# the caller's bytes drawn again on a screen tall enough that nothing scrolls away.
check_box() {  # check_box NAME RAW CHARSET
  /usr/bin/python3 - "$@" <<'PY' || fail "$1: the title box is not where it belongs"
import sys
import pyte
name, path, charset = sys.argv[1:4]
screen = pyte.Screen(80, 60)
screen.set_mode(pyte.modes.LNM)
raw = open(path, "rb").read()
pyte.ByteStream(screen).feed(raw if charset == "utf8" else raw.decode("cp437").encode("utf-8"))
rows = screen.display
top = next((i for i, r in enumerate(rows) if r.startswith("┌")), None)
bottom = next((i for i, r in enumerate(rows) if r.startswith("└")), None)
ok = top is not None and bottom is not None and bottom - top == 7
if ok:
    ok = rows[top][:49] == "┌" + "─" * 47 + "┐" and rows[bottom][:49] == "└" + "─" * 47 + "┘"
    ok = ok and all(rows[r][0] == "│" and rows[r][48] == "│" for r in range(top + 1, bottom))
    ok = ok and not any("é" in r or "├⌐" in r for r in rows)
if not ok:
    print(f"{name}: the screen:\n" + "\n".join(r.rstrip() for r in rows), file=sys.stderr)
sys.exit(0 if ok else 1)
PY
}

steps=$WORK/visit.steps
printf "%s\n" "wait ANSI/GRAPHICS" "close" > "$steps"
for terminal in utf8 cp437; do
  start_door "$terminal"
  timeout 60 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$port" "$steps" \
    "$WORK/$terminal.raw" "$WORK/$terminal.screen" "$terminal" 2>"$WORK/$terminal.caller" ||
    fail "$terminal: the visit did not go through: $(cat "$WORK/$terminal.caller")"
  check_box "$terminal" "$WORK/$terminal.raw" "$terminal"
  wait "$door" || fail "$terminal: the door's exit code is $?"
done
grep -qaF $'\xe2\x94\x8c' "$WORK/utf8.raw" || fail "utf8: the box did not come as UTF-8"
grep -qaF $'\xda' "$WORK/cp437.raw" || fail "cp437: the box did not come as CP437"
grep -qaF $'\xe2\x94\x8c' "$WORK/cp437.raw" && fail "cp437: the box came as UTF-8"

# A client that never answers: the door stops asking and sends the box as the PC's bytes.
start_door silent
/usr/bin/python3 - "$port" "$WORK/silent.raw" <<'PY' || fail "silent: $(cat "$WORK/silent.raw" | head -c 200)"
import socket, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
sock = socket.create_connection(("127.0.0.1", port), timeout=10)
got = bytearray()
start = time.monotonic()
while b"\xda" not in got and time.monotonic() - start < 10:
    data = sock.recv(65536)
    if not data:
        break
    got += data
open(out, "wb").write(bytes(got))
sock.close()
sys.exit(0 if b"\xda" in got and b"\xe2\x94\x8c" not in got else 1)
PY
wait "$door" || true

finish charset_probe
