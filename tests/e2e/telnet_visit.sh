#!/usr/bin/env bash
# A caller over telnet, served by scripts/serve (vorlex-serve) as a sysop would run it: a raw-socket caller
# whose screen a terminal emulator library renders plays a whole visit of 20 answers, sees
# the door's screens with their exact bytes, never the sysop's messages, and enters the
# shared top ten; the door ends with exit code 0. A second caller drops the connection in
# the middle of a question: that door ends with exit code 0 within a second.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}" "${VORLEX_SRC:?}"
find_door
make_work telnet

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() { /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1).close()" 2>/dev/null; }

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Telnet question %d" ';' Right Wrong "Wrong too" "Not this" 1
port=$(free_port)
VORLEX_BIN=$VORLEX_BIN VORLEX_HOME=$home "$VORLEX_SRC/scripts/serve" "$port" -- /D2 2>"$WORK/serve.err" &
serve=$!
trap 'stop_child "$serve"; cleanup' EXIT
wait_until 10 listening "$port" || fail "scripts/serve does not listen on $port: $(cat "$WORK/serve.err")"

# The whole visit: a name, ANSI on, one answer left to time out, 19 right, then Q, Enter.
{
  echo "wait Your name:"
  echo "send Tess Tester\r\n"
  echo "wait ANSI/GRAPHICS"
  echo "send y"
  echo "wait-cursor ]?"
  echo "wait Timed Out!"
  echo "wait-cursor ]?"
  for ((i = 0; i < 19; i++)); do echo "answer 1"; done
  echo "send q"
  echo "wait ENTER"
  echo "send \r"
  echo "wait Returning to SPITFIRE.  Please stand by..."
  echo "wait-closed"
} > "$WORK/visit.steps"
if ! timeout 120 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$port" \
    "$WORK/visit.steps" "$WORK/visit.raw" "$WORK/visit.screen"; then
  fail "the visit did not go through; the caller's screen: $(cat "$WORK/visit.screen")"
fi

raw=$WORK/visit.raw
# The bytes the caller got: the coloured timeout line exactly, CR LF line ends, never a
# sysop message or a bare LF.
grep -qaF $'\e[31;40;1mTimed Out!\r\n\e[00;40m' "$raw" || fail "no 30-byte coloured \"Timed Out!\" line"
grep -qaF 'UART detected' "$raw" && fail "the sysop's UART message reached the caller"
/usr/bin/python3 - "$raw" <<'PY' || fail "the caller got a line feed without its carriage return"
import sys
data = open(sys.argv[1], "rb").read()
assert all(data[i - 1:i] == b"\r" for i in range(len(data)) if data[i:i + 1] == b"\n" and i > 0), "bare LF"
PY
log=$home/vorlex.log
grep -qF 'UART detected.' "$log" || fail "the sysop's log lacks the UART message: $(cat "$log")"
grep -qF 'node 1: Tess Tester from 127.0.0.1:' "$log" || fail "the log lacks the visit's start: $(cat "$log")"
wait_until 5 grep -q "Tess Tester's door pid [0-9]* exit code 0" "$log" || fail "the visit did not end with exit code 0: $(cat "$log")"
grep -qa 'TESS TESTER' "$home/SFVORLEX.BBS" || fail "the shared top ten lacks the entry: $(cat "$home/SFVORLEX.BBS" 2>&1)"

# A caller who hangs up in the middle of a question.
{
  echo "wait Your name:"
  echo "send Quick Quitter\r\n"
  echo "wait ANSI/GRAPHICS"
  echo "send n"
  echo "wait-cursor ]?"
  echo "close"
} > "$WORK/drop.steps"
timeout 30 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$port" \
  "$WORK/drop.steps" "$WORK/drop.raw" "$WORK/drop.screen" || fail "the dropping caller did not reach a question"
wait_until 1 grep -q "Quick Quitter's door pid [0-9]* exit code 0" "$log" ||
  fail "the door of a caller who hung up did not end with 0 within a second: $(cat "$log")"
for pid in $(sed -n 's/.* door pid \([0-9]*\) in .*/\1/p' "$log"); do
  kill -0 "$pid" 2>/dev/null && fail "the door pid $pid is left behind"
done

finish telnet_visit
