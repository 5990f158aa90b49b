#!/usr/bin/env bash
# How a round ends, in a real terminal (a tmux pane): thirteen answers in a row left to time
# out end it with "Try again when you have time to play the game!" and exit code 0; the
# sysop's Shift-F1 during a question ends the door with exit code 1, whether tmux sends the
# key by name or as its raw escape sequence.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work roundend

# A node folder with three questions and no drop file: the visits run with /L.
make_node() {
  mkdir -p "$1"
  write_questions "$1/SFVORLEX.DAT" 3 "Round question %d" '\' Alpha Beta Gamma Delta 3
}

start_tmux roundend

# Keeps in last_score the score block the pane shows last, its blanks squeezed.
last_score=""
note_score() {
  local shown
  shown=$(pane_last '^RIGHT: ')
  [ -z "$shown" ] || last_score=$shown
}
ended() { [ -s "$WORK/timeouts.exit" ]; }
score_is_or_ended() { note_score; [ "$last_score" = "$1" ] || ended; }
score_is_not_or_ended() { note_score; [ "$last_score" != "$1" ] || ended; }

# Thirteen timeouts in a row, one answer second each. A score block stands for about a
# second before the next question's: the script waits for the one before the thirteenth
# question, then for the door's end, watching that no other score block follows.
make_node "$WORK/timeouts"
if start_visit "$WORK/timeouts" 60 "'$DOOR'" /L /D0; then
  wait_line "Timed Out!" 10 || fail "timeouts: \"Timed Out!\" never showed"
  wait_until 30 score_is_or_ended "RIGHT: 0 WRONG: 12" || true
  ended || wait_until 30 score_is_not_or_ended "RIGHT: 0 WRONG: 12" || true
  if wait_file "$WORK/timeouts.exit" 30; then
    [ "$(cat "$WORK/timeouts.exit")" = 0 ] || fail "timeouts: exit code $(cat "$WORK/timeouts.exit"), expected 0"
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
  start_visit "$WORK/shift-$how" 60 "'$DOOR'" /L /D30 || continue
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

finish game_round_end
