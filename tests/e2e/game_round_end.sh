#!/usr/bin/env bash
# How a round ends, in a real terminal (a tmux pane): thirteen answers in a row left to time
# out end it with "Try again when you have time to play the game!" and exit code 0; the
# sysop's Shift-F1 during a question ends the door with exit code 1, whether tmux sends the
# key by name or as its raw escape sequence.
set -euo pipefail

BIN=${VORLEX_BIN:?VORLEX_BIN must name the folder of the built programs}
DOOR=$BIN/sfvorlex
[ -x "$DOOR" ] || { echo "missing $DOOR" >&2; exit 1; }
PY=/usr/bin/python3

WORK=$(mktemp -d /tmp/vorlex-roundend.XXXXXX)
SOCKET=vorlex-roundend-$$
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

PROMPT='Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]?'
ANSI_PROMPT='     Do you want ANSI/GRAPHICS? [y/n]'

# A node folder with three questions and no drop file: the visits run with /L.
make_node() {
  mkdir -p "$1"
  $PY - "$1/SFVORLEX.DAT" <<'EOF'
import sys
def field(text, size):
    data = text.encode("ascii")
    return bytes([len(data)]) + data.ljust(size, b" ")
with open(sys.argv[1], "wb") as f:
    for n in range(3):
        f.write(field("Round question %d" % n, 60) + field("\\", 60) + field("Alpha", 30)
                + field("Beta", 30) + field("Gamma", 30) + field("Delta", 30) + b"3")
EOF
}

pane() { tmux -L "$SOCKET" capture-pane -p -t door; }
last_line() { pane | head -24 | grep -v '^ *$' | tail -1 || true; }

wait_prompt() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    [ "$(last_line)" = "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

wait_file() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

tmux -L "$SOCKET" -f /dev/null new-session -d -s door -x 80 -y 25 \
  -e TERM=tmux-256color -e LANG=C.UTF-8 "env PS1='$ ' bash --norc --noprofile"

# Starts a visit in node $1 with the parameters $2..., and answers the ANSI question.
start() {
  local node=$1
  shift
  rm -f "$node.exit" "$node.dump"
  tmux -L "$SOCKET" send-keys -t door -l \
    "clear; cd '$node' && VORLEX_SCREEN_DUMP='$node.dump' timeout 60 '$DOOR' $*; echo \$? > '$node.exit'"
  tmux -L "$SOCKET" send-keys -t door Enter
  wait_prompt "$ANSI_PROMPT" 10 || { fail "$node: no ANSI question"; return 1; }
  tmux -L "$SOCKET" send-keys -t door n
}

# Thirteen timeouts in a row, one answer second each.
make_node "$WORK/timeouts"
if start "$WORK/timeouts" /L /D0; then
  saw_timeout=no
  last_score=""
  for ((i = 0; i < 600; i++)); do
    [ -s "$WORK/timeouts.exit" ] && break
    screen=$(pane)
    grep -qxF "Timed Out!" <<<"$screen" && saw_timeout=yes
    score=$(grep -E '^RIGHT: ' <<<"$screen" | tail -1 | tr -s ' ' || true)
    [ -n "$score" ] && last_score=$score
    sleep 0.05
  done
  if wait_file "$WORK/timeouts.exit" 30; then
    [ "$(cat "$WORK/timeouts.exit")" = 0 ] || fail "timeouts: exit code $(cat "$WORK/timeouts.exit"), expected 0"
    [ $saw_timeout = yes ] || fail "timeouts: \"Timed Out!\" never showed"
    dump=$WORK/timeouts.dump
    grep -qxF "Try again when you have time to play the game!" "$dump" || fail "timeouts: no \"Try again\" line: $(cat "$dump")"
    grep -qxF "Thank you for playing Vorlex!" "$dump" || fail "timeouts: no goodbye"
    grep -qF "You have used all your allotted time!" "$dump" && fail "timeouts: the time was not used up"
    grep -qF "Returning to SPITFIRE" "$dump" && fail "timeouts: \"Returning to SPITFIRE\" in a local visit"
    # The last score block stood before the thirteenth timeout.
    [ "$last_score" = "RIGHT: 0 WRONG: 12" ] || fail "timeouts: the last score shown was \"$last_score\""
  else
    fail "timeouts: the round did not end"
  fi
fi

# Shift-F1 at the answer prompt: by key name, then as the raw sequence.
for how in name raw; do
  make_node "$WORK/shift-$how"
  start "$WORK/shift-$how" /L /D30 || continue
  wait_prompt "$PROMPT" 10 || { fail "shift-$how: no question"; continue; }
  if [ $how = name ]; then
    tmux -L "$SOCKET" send-keys -t door S-F1
  else
    tmux -L "$SOCKET" send-keys -t door -l $'\e[1;2P'
  fi
  if wait_file "$WORK/shift-$how.exit" 10; then
    [ "$(cat "$WORK/shift-$how.exit")" = 1 ] || fail "shift-$how: exit code $(cat "$WORK/shift-$how.exit"), expected 1"
    grep -qF "Thank you for playing" "$WORK/shift-$how.dump" && fail "shift-$how: the goodbye was written"
  else
    fail "shift-$how: the door did not end"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "game_round_end: all checks passed"
