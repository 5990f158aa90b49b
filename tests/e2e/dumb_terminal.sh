#!/usr/bin/env bash
# A terminal that cannot place the cursor: the door says so in one line and runs headless,
# leaving nothing of a screen on that terminal. SIGQUIT then ends it through the exit hooks
# like SIGTERM: exit code 1 and a whole final screen in the dump.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}"
find_door
make_work dumb
start_tmux dumb

node=$WORK/node
mkdir -p "$node"
cp "$VORLEX_DATA/SFVORLEX.DAT" "$node/"
tmux -L "$SOCKET" send-keys -t door -l \
  "clear; cd '$node' && TERM=dumb VORLEX_SCREEN_DUMP='$WORK/dump' sh -c 'echo \$\$ > $WORK/pid; exec $DOOR /L'; echo EXIT=\$?"
tmux -L "$SOCKET" send-keys -t door Enter

said() { pane | grep -qF 'Vorlex: terminal type "dumb" cannot place the cursor; no sysop'"'"'s screen'; }
wait_until 10 said || { pane >&2; fail "no line saying the terminal cannot place the cursor"; }

# Headless, the door now waits at the ANSI question with no screen to show it on.
wait_file "$WORK/pid" 5 || fail "the door did not start"
door_waits() { [ -d "/proc/$(cat "$WORK/pid")" ] && grep -q '^State:.*S' "/proc/$(cat "$WORK/pid")/status"; }
wait_until 5 door_waits || fail "the door is not waiting"
if pane | grep -qE 'User:|Security:|ANSI/GRAPHICS'; then fail "a screen reached the dumb terminal"; fi

kill -QUIT "$(cat "$WORK/pid")"
ended() { pane | grep -q '^EXIT='; }
wait_until 5 ended || fail "the door did not end on SIGQUIT"
pane | grep -qx 'EXIT=1' || fail "SIGQUIT: $(pane | grep '^EXIT='), expected EXIT=1"
[ "$(wc -l < "$WORK/dump")" = 25 ] || fail "the dump holds $(wc -l < "$WORK/dump") lines, expected 25"
grep -qF 'ANSI/GRAPHICS' "$WORK/dump" || fail "the dump lacks the ANSI question"

finish dumb_terminal
