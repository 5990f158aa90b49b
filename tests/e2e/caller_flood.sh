#!/usr/bin/env bash
# A caller floods the door over telnet: at the first answer prompt the caller sends 10 MB of
# keys that answer nothing (no answer digit, no Q, no stop key, no CR, no telnet IAC) as fast
# as the connection takes them, reading the door all the while. The door plays on through the
# flood (each flooded prompt is judged wrong and the next question is written), takes every
# byte, then waits at a prompt where nothing comes and times it out; the caller quits there
# and the door ends the visit with exit code 0. A door that hangs or stops taking bytes fails
# the generous waits.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work flood

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

FLOOD_BYTES=$((10 * 1000 * 1000))
# Letters and digits the answer prompt ignores: 1 to 4 answer and Q quits; space, Ctrl-C and
# Ctrl-K stop output; 0xFF starts a telnet command.
FLOOD_KEYS=abcdefghijklmnoprstuvwxyzABCDEFGHIJKLMNOPRSTUVWXYZ056789

node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 5 "Flood question %d" ';' Right Wrong "Wrong too" "Not this" 1
# A remote caller on COM1 at 38400 bps, ANSI on, 30 minutes.
printf '%s\r\n' 0 "Flo Flooder" "" "" 38400 1 0 0 "" TRUE 10 0 0 30 0 0 "" "" TRUE 38400 > "$node/SFDOORS.DAT"

port=$(free_port)
(cd "$node" && exec env VORLEX_COM1=listen:127.0.0.1:$port,telnet VORLEX_SCREEN=none \
  timeout 300 "$DOOR" /D3) >"$WORK/door.out" 2>"$WORK/door.err" &
door=$!
trap 'stop_child "$door"; cleanup' EXIT
wait_until 10 grep -q "COM1: waiting for a caller on 127.0.0.1:$port" "$WORK/door.err" ||
  fail "the door does not wait for a caller: $(cat "$WORK/door.err")"

{
  echo "wait ANSI/GRAPHICS"
  echo "send n"
  echo "wait-cursor ]?"
  echo "flood $FLOOD_BYTES $FLOOD_KEYS"
  # Whatever of the flood was still on its way is taken before a prompt can time out.
  echo "wait-new 240 Timed Out!"
  echo "wait-new 30 ]? "
  echo "send q"
  # With 20 answers or more the door shows the top ten again and asks about ANSI for 45 s.
  echo "wait-new 75 Returning to SPITFIRE.  Please stand by..."
  echo "wait-closed 30"
} >"$WORK/flood.steps"
if ! timeout 280 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/flood_caller.py" 127.0.0.1 "$port" \
    "$WORK/flood.steps" "$WORK/flood.raw" "$WORK/flood.screen" 2>"$WORK/flood.err"; then
  fail "the flooded visit did not go through: $(cat "$WORK/flood.err"); the caller's screen: $(cat "$WORK/flood.screen")"
fi
cat "$WORK/flood.err" >&2

door_ended() { ! kill -0 "$door" 2>/dev/null; }
wait_until 30 door_ended || fail "the door did not end after the visit"
code=0
door_ended && { wait "$door" || code=$?; }
[ "$code" = 0 ] || fail "the door ended with $code, not 0: $(cat "$WORK/door.err")"

raw=$WORK/flood.raw
# Every prompt the flood met was judged, never answered: no "right", and the flood's keys
# echoed only as themselves.
grep -qaF 'You are right!' "$raw" && fail "a flooded prompt counted as a right answer"
/usr/bin/python3 - "$raw" "$FLOOD_KEYS" <<'PY' || fail "the door's answers to the flood are not what the prompts allow"
import re, sys
data = open(sys.argv[1], "rb").read()
keys = sys.argv[2].encode()
prompt = b"Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]? "
# After each prompt the door echoes the key it took: a flood key, Q, or NUL for none.
answers = re.findall(re.escape(prompt) + rb"(?:\x1b\[[0-9;]*m)*(.)\r\n", data)
assert answers, "no prompt answered"
assert answers[-1] == b"Q", f"the visit did not end on Q: {answers[-1]!r}"
assert answers[-2] == b"\0", f"the prompt after the flood did not time out: {answers[-2]!r}"
assert all(a == b"\0" or a in keys for a in answers[:-1]), f"unexpected keys {answers!r}"
print(f"caller_flood: {sum(a in keys for a in answers)} prompts judged on a flooded key", file=sys.stderr)
PY

finish caller_flood
