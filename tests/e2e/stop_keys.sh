#!/usr/bin/env bash
# Stop keys never cost the status line: in a 25-row terminal, a six-answer visit with a
# space, Ctrl-K or Ctrl-C typed together with the answer (which suppresses the echo, the
# verdict and the next question) keeps the status line on row 25 after every answer, and
# the door comes back with the next prompt each time.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work stopkeys
start_tmux stopkeys

node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 1 "The only question" '\' One Two Three Four 2

# The door waits at a prompt again: the screen changed since $1, and the cursor stands right
# after the end of a prompt (a prompt written after a suppressed one wraps, so only its end
# is sure to stand on the cursor's row). Lines scrolled within rows 1-24 never reach tmux's
# history, so counting prompts there would miss them.
prompted_since() {
  local screen x y row
  screen=$(pane)
  [ "$screen" != "$1" ] || return 1
  read -r x y < <(tmux -L "$SOCKET" display -p -t door '#{cursor_x} #{cursor_y}')
  row=$(sed -n "$((y + 1))p" <<<"$screen")
  [[ ${#row} -lt $x && $row == *"]?" ]]
}
status_line() { pane | sed -n 25p; }

start_visit "$node" 60 "'$DOOR'" /L /D30 || { finish stop_keys; exit 1; }
wait_prompt "$PROMPT" 10 || fail "no first question"

# The answer, then what is typed with it.
answers=("2|" "2| " "3|" $'2|\x0b' $'1|\x03' "2| ")
n=0
for answer in "${answers[@]}"; do
  n=$((n + 1))
  IFS='|' read -r key extra <<<"$answer"
  before=$(pane)
  tmux -L "$SOCKET" send-keys -t door -l "$key$extra"
  wait_until 5 prompted_since "$before" || { pane >&2; fail "answer $n: no next prompt"; break; }
  line=$(status_line)
  [[ $line == "User: Local Usage"*"Security: 10"*"Baud: N/A"* ]] || fail "answer $n: row 25 reads \"$line\""
done

tmux -L "$SOCKET" send-keys -t door q
wait_file "$node.exit" 10 || fail "the door did not end on Q"
[ "$(cat "$node.exit" 2>/dev/null)" = 0 ] || fail "exit code $(cat "$node.exit" 2>/dev/null), expected 0"

finish stop_keys
