#!/usr/bin/env bash
# The caller's time in a real terminal (a tmux pane): the minutes allowed settle from the
# drop file, the time-limit file and the default of 10; with 3 minutes, questions come only
# in the first 59 seconds and the goodbye says the time is used up; a visit started at
# 23:59:30 counts its minutes across midnight. libfaketime runs the door's clock ten times
# faster, so that minutes pass in seconds.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
command -v faketime >/dev/null || { echo "faketime is missing (scripts/setup installs it)" >&2; exit 1; }
make_work time

USED_UP='You have used all your allotted time!'

# A node folder with questions, and a drop file when minutes ($2) are given: a local
# caller of security level 10.
make_node() {
  mkdir -p "$1"
  write_questions "$1/SFVORLEX.DAT" 4 "Clock question %d" ';' North South East West 2
  [ -z "${2-}" ] || write_drop_file "$1" "Tim Keeper" 555-0199 Clocktown pw "$2"
}

start_tmux time

# Quits at the answer prompt and waits for the door's end with exit code 0.
quit() {
  local node=$1
  tmux -L "$SOCKET" send-keys -t door q
  wait_file "$node.exit" 20 || { fail "$node: the door did not end"; return 1; }
  [ "$(cat "$node.exit")" = 0 ] || fail "$node: exit code $(cat "$node.exit"), expected 0"
}

playing_line() { pane | grep -E '^You have been playing ' | tail -1 || true; }
playing_is() { [ "$(playing_line)" = "$1" ]; }

# Adds the playing-time and score lines the pane shows to the file $1.
note_lines() { grep -E '^(You have been playing |RIGHT: )' <<<"$(pane)" >>"$1" || true; }
# The most wrong answers a score block in the file $1 counts.
most_wrong() { grep '^RIGHT: ' "$1" | awk '{print $4}' | sort -n | tail -1; }

# The minutes allowed as the first question shows them: drop-file minutes, time-limit
# file (or "-" for none), parameters, expected line.
settle() {
  local name=$1 minutes=$2 lmt=$3 params=$4 expected=$5
  local node=$WORK/settle-$name
  make_node "$node" "$minutes"
  [ "$lmt" = - ] || printf '%b' "$lmt" > "$node/SFVORLEX.LMT"
  start_visit "$node" 90 "'$DOOR'" $params || return
  if wait_prompt "$PROMPT" 10; then
    [ "$(playing_line)" = "$expected" ] || fail "settle $name: \"$(playing_line)\", expected \"$expected\""
    quit "$node"
  else
    fail "settle $name: no question"
  fi
}

settle zero-limit 0 '10,0\r\n' /D30 "You have been playing 0 minutes with 10 remaining."
settle limit-file 30 '20,5\r\n 10, 45 \r\n10,50\r\n' /D30 "You have been playing 0 minutes with 45 remaining."
settle other-level 30 '20,5\r\n' /D30 "You have been playing 0 minutes with 30 remaining."
settle no-drop-file "" - "/L /D30" "You have been playing 0 minutes with 20 remaining."

# Negative minutes: no question at all, and the goodbye says the time is used up.
make_node "$WORK/overdrawn" -3
if start_visit "$WORK/overdrawn" 90 "'$DOOR'" /D30; then
  if wait_file "$WORK/overdrawn.exit" 10; then
    [ "$(cat "$WORK/overdrawn.exit")" = 0 ] || fail "overdrawn: exit code $(cat "$WORK/overdrawn.exit")"
    grep -qxF "$USED_UP" "$WORK/overdrawn.dump" || fail "overdrawn: no \"$USED_UP\""
    grep -qF "QUESTION:" "$WORK/overdrawn.dump" && fail "overdrawn: a question was asked"
  else
    fail "overdrawn: the door did not end"
  fi
fi

# Three minutes at ten times the speed, every answer left to time out after 5 seconds:
# questions are asked while less than a minute has passed, then the time is used up. A score
# block stands for half a second: the script waits for the fifth timeout's, then for the
# door's end, noting every playing-time line that shows meanwhile.
make_node "$WORK/three" 3
three_ended() { [ -s "$WORK/three.exit" ]; }
fifth_timeout_or_ended() { note_lines "$1"; [ "$(most_wrong "$1")" -ge 5 ] 2>/dev/null || three_ended; }
noted_until_ended() { note_lines "$1"; three_ended; }
if start_visit "$WORK/three" 90 faketime -f "'@2026-12-22 12:00:00 x10'" "'$DOOR'" /D5; then
  seen=$WORK/three.seen
  : > "$seen"
  wait_until 30 fifth_timeout_or_ended "$seen" || true
  wait_until 30 noted_until_ended "$seen" || true
  if wait_file "$WORK/three.exit" 20; then
    [ "$(cat "$WORK/three.exit")" = 0 ] || fail "three: exit code $(cat "$WORK/three.exit")"
    lines=$(grep '^You have been playing' "$seen" | sort -u)
    [ "$lines" = "You have been playing 0 minutes with 3 remaining." ] ||
      fail "three: a question came after the first minute: $lines"
    asked=$(most_wrong "$seen")
    [ "${asked:-0}" -ge 5 ] || fail "three: only ${asked:-0} answers timed out before the time ran out"
    grep -qxF "$USED_UP" "$WORK/three.dump" || fail "three: no \"$USED_UP\" in the goodbye"
    grep -qF "Try again when you have time" "$WORK/three.dump" && fail "three: ended by timeouts, not by the time"
  else
    fail "three: the door did not end"
  fi
fi

# Started at 23:59:30 at ten times the speed: two minutes later the clock reads 00:01:30
# and the door counts 2 minutes played, which its questions show for six seconds.
make_node "$WORK/midnight" 10
two_minutes="You have been playing 2 minutes with 8 remaining."
two_minutes_or_ended() { playing_is "$two_minutes" || [ -s "$WORK/midnight.exit" ]; }
if start_visit "$WORK/midnight" 90 faketime -f "'@2026-12-22 23:59:30 x10'" "'$DOOR'" /D20; then
  wait_until 30 two_minutes_or_ended || true
  playing_is "$two_minutes" || fail "midnight: never \"2 minutes with 8 remaining\"; last: $(playing_line)"
  if wait_prompt "$PROMPT" 10; then
    quit "$WORK/midnight"
    grep -qF "$USED_UP" "$WORK/midnight.dump" && fail "midnight: the time counted as used up"
  else
    fail "midnight: no prompt to quit at"
  fi
fi

finish game_time_limit
