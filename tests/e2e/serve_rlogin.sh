#!/usr/bin/env bash
# Callers from other BBSes over rlogin, served by vorlex-serve as a sysop runs it: two callers of
# two BBSes play whole visits at once and stand in the one top ten with their tags; Debian's own
# rlogin client in a terminal gets its window size into the log, and a new window size later
# is no key; a wrong key, an unlisted tag
# and a BBS over its bound are refused with one line each, and the log never holds a key;
# SIGHUP reads BBSES again; a BBS's accepted callers do not count against its address.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/server.sh"
: "${VORLEX_SRC:?}" "${VORLEX_BIN:?}"
make_work rlogin
command -v rlogin >/dev/null || { echo "serve_rlogin needs rlogin (scripts/setup installs rsh-client)" >&2; exit 1; }

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Rlogin question %d" ';' Right Wrong "Wrong too" "Not this" 1
printf '# BBSes whose callers come here\nDOVE dove-key 20\nSYNC sync-key 25 127.0.0.1\n' > "$home/BBSES"
chmod 600 "$home/BBSES"
start_server "$home" --per-bbs 1 --per-address 1 -- /D5
log=$home/vorlex.log
caller_py=$VORLEX_SRC/tests/e2e/lib/rlogin_caller.py

# A whole visit: ANSI off, 20 right answers, the table, back to the BBS.
write_top_ten_visit "$WORK/visit.steps"
rlogin_visit() {  # NAME KEY SERVER_USER
  timeout 120 /usr/bin/python3 "$caller_py" 127.0.0.1 "$RLOGIN_PORT" "$2" "$3" "$WORK/visit.steps" \
    "$WORK/$1.raw" "$WORK/$1.screen" 30x100
}
rlogin_visit ann dove-key '[DOVE]Ann' &
ann=$!
wait_until 10 grep -q 'node 1: Ann@DOVE from 127.0.0.1' "$log" || fail "Ann's visit did not start: $(cat "$log")"
rlogin_visit bob sync-key 'Bob' &
bob=$!
wait "$ann" || fail "Ann's visit did not go through: $(cat "$WORK/ann.screen")"
wait "$bob" || fail "Bob's visit did not go through: $(cat "$WORK/bob.screen")"
grep -qF 'node 1: Ann@DOVE from 127.0.0.1' "$log" && grep -qF '(rlogin [DOVE], terminal ansi/38400, 100x30)' "$log" ||
  fail "the log lacks Ann's visit with her terminal: $(cat "$log")"
grep -qF 'node 2: Bob@SYNC from 127.0.0.1' "$log" || fail "the key alone did not name Bob's BBS: $(cat "$log")"
wait_until 5 grep -q "Bob@SYNC's door pid [0-9]* exit code 0" "$log" || fail "Bob's door did not end with 0: $(cat "$log")"
grep -q "Ann@DOVE's door pid [0-9]* exit code 0" "$log" || fail "Ann's door did not end with 0: $(cat "$log")"
for entry in ANN@DOVE BOB@SYNC; do
  grep -qaE "^100% \.+$entry\.\." "$home/SFVORLEX.BBS" || fail "the top ten lacks \"$entry\": $(cat "$home/SFVORLEX.BBS" 2>&1)"
done

# Debian's rlogin in an 80x25 terminal: the window size and terminal reach the log. The pane is
# the caller's screen, all 25 rows of it.
caller_at() { [ "$(pane | grep -v '^ *$' | tail -1)" = "$1" ]; }
start_tmux rlogin
tmux -L "$SOCKET" send-keys -t door -l "rlogin -8 -E -i dove-key -l '[DOVE]Cleo' -p $RLOGIN_PORT 127.0.0.1"
tmux -L "$SOCKET" send-keys -t door Enter
wait_until 10 caller_at "$ANSI_PROMPT" || fail "rlogin did not reach the ANSI question: $(pane)"
grep -qF 'Cleo@DOVE from 127.0.0.1:' "$log" || fail "the log lacks rlogin's caller: $(cat "$log")"
grep -qF '(rlogin [DOVE], terminal tmux-256color/38400, 80x25)' "$log" ||
  fail "the log lacks rlogin's terminal and window: $(grep Cleo "$log")"
tmux -L "$SOCKET" send-keys -t door n
wait_until 10 caller_at "$PROMPT" || fail "rlogin's caller did not reach a question: $(pane)"
# The window grows to 49 rows and 81 columns: rlogin sends the size again, whose bytes hold a
# "1" and a "Q". The door takes no answer and does not quit; a key typed after it still counts.
tmux -L "$SOCKET" resize-window -t door -x 81 -y 49
answered() { pane | grep -qE 'You are right!|Sorry, you are wrong!'; }
sleep 1
! answered && caller_at "$PROMPT" || fail "the caller's new window size reached the door as keys: $(pane)"
! grep -q 'Cleo@DOVE.*exit code' "$log" || fail "the new window size ended the visit"
tmux -L "$SOCKET" send-keys -t door 3
wait_until 10 answered || fail "a key after the resize was not taken: $(pane)"
# The caller's rlogin goes away at once, as a client whose connection breaks. (Debian's rlogin,
# hung up by its terminal right after a resize, now and then locks up in its own signal
# handler and keeps the connection open: the door then rightly goes on.)
pkill -KILL -f "^rlogin .* -p $RLOGIN_PORT 127\.0\.0\.1\$" || fail "the caller's rlogin is not running"
tmux -L "$SOCKET" kill-server
SOCKET=""
wait_until 5 grep -q "Cleo@DOVE's door pid [0-9]* exit code 0" "$log" || fail "rlogin's hang-up did not end the door with 0"

# Refusals: one line to the caller, one to the log, no key anywhere.
refused() {  # NAME KEY SERVER_USER LINE LOGGED
  local code=0
  printf 'wait ANSI/GRAPHICS\n' > "$WORK/none.steps"
  timeout 20 /usr/bin/python3 "$caller_py" 127.0.0.1 "$RLOGIN_PORT" "$2" "$3" "$WORK/none.steps" \
    "$WORK/$1.raw" "$WORK/$1.screen" || code=$?
  [ "$code" = 3 ] || fail "$1: not refused (exit $code)"
  [ "$(cat "$WORK/$1.raw")" = $'\x01'"$4"$'\r' ] || fail "$1: the caller got \"$(cat -v "$WORK/$1.raw")\", not \"$4\""
  wait_until 5 grep -qF "$5" "$log" || fail "$1: the log lacks \"$5\": $(tail -3 "$log")"
}
refused wrong dove-kez '[DOVE]Dan' 'This BBS is not known here.' 'refused: [DOVE]: the key does not match'
refused unlisted dove-key '[NOPE]Dan' 'This BBS is not known here.' 'refused: a tag BBSES does not list'
refused keyless '' '[DOVE]Dan' 'This BBS is not known here.' 'refused: [DOVE]: no key'

# One DOVE caller at a time: a second is refused while the first plays, and taken once it left.
printf 'wait ANSI/GRAPHICS\nwait-closed 30\n' > "$WORK/hold.steps"
timeout 40 /usr/bin/python3 "$caller_py" 127.0.0.1 "$RLOGIN_PORT" dove-key '[DOVE]Eve' "$WORK/hold.steps" \
  "$WORK/eve.raw" "$WORK/eve.screen" &
eve=$!
wait_until 10 grep -q 'Eve@DOVE from' "$log" || fail "Eve's visit did not start"
refused busy dove-key '[DOVE]Fay' 'All nodes for your BBS are in use: please call again later.' \
  'refused: [DOVE]: every node for this BBS is in use'
kill "$eve"
wait "$eve" 2>/dev/null || true
wait_until 5 grep -q "Eve@DOVE's door pid [0-9]* exit code 0" "$log" || fail "Eve's door did not end with 0"
printf 'wait ANSI/GRAPHICS\n' > "$WORK/short.steps"
timeout 20 /usr/bin/python3 "$caller_py" 127.0.0.1 "$RLOGIN_PORT" dove-key '[DOVE]Gus' "$WORK/short.steps" \
  "$WORK/gus.raw" "$WORK/gus.screen" || fail "the BBS's place was not given back after Eve's visit"

# SIGHUP: a BBS added to BBSES is taken without a restart.
echo 'NEW new-key' >> "$home/BBSES"
kill -HUP "$SERVER"
wait_until 5 grep -qF "BBSES read again: 3 BBS(es)" "$log" || fail "SIGHUP did not read BBSES again: $(tail -2 "$log")"
timeout 20 /usr/bin/python3 "$caller_py" 127.0.0.1 "$RLOGIN_PORT" new-key '[NEW]Hal' "$WORK/short.steps" \
  "$WORK/hal.raw" "$WORK/hal.screen" || fail "the BBS added before SIGHUP was not taken"

! grep -qE 'dove-key|sync-key|new-key|dove-kez' "$log" "$home.err" || fail "a key is in the log or on standard error"
! grep -q 'UART detected' "$WORK"/*.raw || fail "a sysop's message reached a caller"
finish serve_rlogin
