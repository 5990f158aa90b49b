#!/usr/bin/env bash
# vorlex-serve stopped as a sysop or systemd stops it: the first SIGTERM stops taking callers
# while the visit under way goes on, the second hangs it up (its door ends with exit code 0),
# and the server ends with 0; the log follows a rotation; systemd's sockets (socket activation,
# named telnet and rlogin) are taken in place of listeners of its own.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/server.sh"
: "${VORLEX_SRC:?}" "${VORLEX_BIN:?}"
make_work signals

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Signal question %d" ';' Right Wrong "Wrong too" "Not this" 1
start_server "$home" -- /D60
log=$home/vorlex.log

# A caller who reaches a question, answers one more when told, and waits for the hang-up.
coproc CALLER {
  /usr/bin/python3 - "$VORLEX_SRC/tests/e2e/lib" "$TELNET_PORT" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import caller
c = caller.Caller("127.0.0.1", int(sys.argv[2]))
prompt = lambda: c.until(lambda: c.left_of_cursor().endswith("]?"))
ok = c.wait_text(["Your name:"]) and (c.send(b"Sig Nal\r"), c.wait_text(["ANSI/GRAPHICS"]))[1]
ok = ok and (c.send(b"n"), prompt())[1]
print("at-question" if ok else "lost", flush=True)
sys.stdin.readline()
before = len(c.raw)
c.send(b"1")
print("answered" if c.until(lambda: len(c.raw) > before + 40 and c.left_of_cursor().endswith("]?")) else "lost", flush=True)
print("closed" if c.until(lambda: c.closed, 20) else "open", flush=True)
PY
}
read -r -t 20 said <&"${CALLER[0]}" || said=""
[ "$said" = at-question ] || fail "the caller did not reach a question ($said): $(cat "$home.err")"
# The node the server started is on the launcher's list of who is on, with the door's process.
who=$("$VORLEX_BIN/vorlex-door" --who --home "$home" 2>&1) || fail "vorlex-door --who failed: $who"
grep -q 'Sig Nal' <<<"$who" || fail "--who does not list the server's caller: $who"
grep -q '(starting)' <<<"$who" && fail "--who still shows the node as starting: $who"
door=$(sed -n "s/.*: Sig Nal from .*, door pid \([0-9]*\) in .*/\1/p" "$log" | tail -1)
[ -n "$door" ] && [ "$(grep 'Sig Nal' <<<"$who" | awk '{ print $NF }')" = "$door" ] ||
  fail "--who does not give the door's process ($door), the one a sysop would stop: $who"

kill -TERM "$SERVER"
wait_until 5 grep -qF 'SIGTERM: no more callers; waiting for 1 visit(s) to end' "$log" || fail "no line for the first SIGTERM"
/usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$TELNET_PORT),2)" 2>/dev/null &&
  fail "a new caller was taken after SIGTERM"
echo go >&"${CALLER[1]}"
read -r -t 20 said <&"${CALLER[0]}" || said=""
[ "$said" = answered ] || fail "the visit did not go on after the first SIGTERM ($said)"
kill -0 "$SERVER" || fail "the server ended with a visit under way"

kill -TERM "$SERVER"
read -r -t 20 said <&"${CALLER[0]}" || said=""
[ "$said" = closed ] || fail "the second SIGTERM did not hang the caller up ($said)"
code=0
wait_until 10 ended "$SERVER" || fail "the server did not end after the visit"
wait "$SERVER" || code=$?
SERVER=""
[ "$code" = 0 ] || fail "the server ended with $code"
grep -qF 'SIGTERM again: hanging up 1 visit(s)' "$log" || fail "no line for the second SIGTERM"
grep -q "Sig Nal's door pid [0-9]* exit code 0" "$log" || fail "the hung-up door did not end with 0: $(tail -3 "$log")"
grep -qF 'stopped: every visit has ended' "$log" || fail "no line for the end"
grep -q 'visit start: caller "Sig Nal", drop file SFDOORS.DAT' "$log" || fail "the door logged no visit start: $(cat "$log")"
grep -q 'visit end: exit 0, ' "$log" || fail "the door logged no visit end: $(cat "$log")"

# The log rotated away: the next line goes to a new one.
start_server "$home"
mv "$log" "$log.1"
kill -HUP "$SERVER"
wait_until 5 grep -qF 'SIGHUP:' "$log" 2>/dev/null || fail "after a rotation and SIGHUP the log is not written anew"
kill -TERM "$SERVER"
wait_until 5 ended "$SERVER" || fail "an idle server did not end at SIGTERM"
SERVER=""

# Socket activation: systemd's sockets, named, from descriptor 3.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
telnet_port=$(free_port)
rlogin_port=$(free_port)
: > "$home.err"
systemd-socket-activate -l "127.0.0.1:$telnet_port" -l "127.0.0.1:$rlogin_port" --fdname=telnet:rlogin \
  "$VORLEX_BIN/vorlex-serve" --home "$home" 2>>"$home.err" &
SERVER=$!
printf 'wait Your name:\nsend Sock Et\\r\nwait ANSI/GRAPHICS\nclose\n' > "$WORK/steps"
wait_until 10 /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$telnet_port),1).close()" ||
  fail "systemd-socket-activate does not listen"
timeout 30 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$telnet_port" "$WORK/steps" \
  "$WORK/sock.raw" "$WORK/sock.screen" || fail "no visit through systemd's socket: $(cat "$home.err")"
grep -qF "vorlex-serve: telnet callers on 127.0.0.1:$telnet_port" "$home.err" || fail "the telnet socket was not taken"
grep -qF "vorlex-serve: rlogin callers on 127.0.0.1:$rlogin_port" "$home.err" || fail "the rlogin socket was not taken"
[ "$(grep -c 'callers on' "$home.err")" = 2 ] || fail "the server listened on sockets of its own too: $(grep 'callers on' "$home.err")"
finish serve_signals
