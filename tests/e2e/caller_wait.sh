#!/usr/bin/env bash
# The callers the end-to-end and BBS tests play (tests/e2e/lib/caller.py, the BBS caller and
# the ENiGMA½ caller built on it) against a scripted board on a loopback port. After the
# caller's ENTER the board sends, in one write, a door's goodbye, a clear screen and its menu
# drawn anew, as a board does the moment a door ends: a wait for the goodbye sees it among
# the bytes although no look at the screen ever shows it. A text that came and was wiped
# before the last wait ended is not taken for a new one: that wait runs out.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
make_work callerwait
SRC=${VORLEX_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
PY=/usr/bin/python3
GOODBYE='Returning to SPITFIRE.  Please stand by...'

# The board: each connection gets its first screen, and after a carriage return the goodbye,
# the clear screen and the menu in one sendall; it hangs up at Q or when the caller does.
cat > "$WORK/board.py" <<'EOF'
import socket, sys, threading
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
open(sys.argv[1], "w").write(str(listener.getsockname()[1]))

def serve(conn):
    with conn:
        conn.sendall(b"Stale words\r\n\x1b[2J\x1b[HPress ENTER:")
        got = b""
        while b"\r" not in got:
            data = conn.recv(64)
            if not data:
                return
            got += data
        conn.sendall(b"\r\nReturning to SPITFIRE.  Please stand by...\r\n"
                     b"\x1b[2J\x1b[H\x1b[1;37mGames External Programs:\r\n\r\n[Q]uit: ")
        while True:
            data = conn.recv(64)
            if not data or b"q" in data:
                return

while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
$PY "$WORK/board.py" "$WORK/port" &
board=$!
trap 'stop_child "$board"; cleanup' EXIT
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
[ -s "$WORK/port" ] || { echo "FAIL: the scripted board did not start" >&2; exit 1; }
PORT=$(cat "$WORK/port")

# The end-to-end caller.
printf '%s\n' "wait Press ENTER:" 'send \r' "wait $GOODBYE" "wait-cursor uit:" "send q" "wait-closed" \
  > "$WORK/e2e.steps"
$PY "$SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$PORT" "$WORK/e2e.steps" "$WORK/e2e.raw" "$WORK/e2e.screen" ||
  fail "caller.py missed the goodbye that came with a clear screen in one read"
grep -q "Games External Programs:" "$WORK/e2e.screen" 2>/dev/null ||
  fail "caller.py's screen does not end at the redrawn menu: $(cat "$WORK/e2e.screen" 2>/dev/null)"

# The BBS caller: the same, then a wait for the words wiped before the first wait ended.
printf '%s\n' "timeout 5" "wait Press ENTER:" 'send \r' "wait $GOODBYE" "wait-cursor uit:" "send q" \
  "wait-closed" > "$WORK/bbs.steps"
$PY "$SRC/tests/bbs/lib/bbs_caller.py" 127.0.0.1 "$PORT" "$WORK/bbs.steps" "$WORK/bbs" 2>"$WORK/bbs.err" ||
  fail "bbs_caller.py missed the goodbye that came with a clear screen in one read: $(cat "$WORK/bbs.err")"
printf '%s\n' "timeout 1" "wait Press ENTER:" "wait Stale words" > "$WORK/stale.steps"
if $PY "$SRC/tests/bbs/lib/bbs_caller.py" 127.0.0.1 "$PORT" "$WORK/stale.steps" "$WORK/stale" 2>"$WORK/stale.err"; then
  fail "bbs_caller.py took words wiped before its last wait for new ones"
fi
grep -q "step 3 failed: wait Stale words" "$WORK/stale.err" ||
  fail "bbs_caller.py did not fail where expected: $(cat "$WORK/stale.err")"

# The ENiGMA½ caller's expect and expect_any.
$PY - "$SRC/tests/bbs/lib" "$PORT" "$GOODBYE" <<'EOF' || fail "the ENiGMA½ caller's waits failed (above)"
import sys
sys.path.insert(0, sys.argv[1])
from enigma_caller import BoardCaller, Failure
port, goodbye = int(sys.argv[2]), sys.argv[3]
c = BoardCaller("127.0.0.1", port, name="enigma")
c.expect("Press ENTER:", 5, "the first screen")
try:
    c.expect("Stale words", 1, "the wiped words")
    sys.exit("expect took words wiped before its last wait for new ones")
except Failure:
    pass
c.type("\r")
found = c.expect_any(["no such text", goodbye], 5, "the goodbye")
assert found == goodbye, found
c.expect("[Q]uit:", 5, "the redrawn menu")
EOF

finish caller_wait
