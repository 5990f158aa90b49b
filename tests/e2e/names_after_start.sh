#!/usr/bin/env bash
# The door reads its node folder once in its start, for the names it lacks, and what it
# found there lasts only until its first wait: when another program puts the bulletin under
# a name in mixed case during the visit (one that only a reading of the folder finds), the
# door's top-ten entry goes into that bulletin at the end of the game.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work names

TITLE='>>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<'
REVIEW='             - Top Ten Review -'
DEFAULT='  0% .................YOUR NAME COULD BE HERE'
ENTER_PROMPT='     Press your ENTER key to continue'
ANSWERS=11211121112111211121  # 20 answers, 15 of them "1", the right one: 75%

# No time-limit file and no bulletin: the start looks both up, reading the folder.
node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 5 "Test question %d" ';' Right Wrong "Wrong too" "Not this" 1
write_drop_file "$node" "Ann Miller" 555-0100 Springfield secret 30
for ((i = 0; i < 50; i++)); do : >"$node/msg$i.txt"; done

at_question() {
  [ "$(last_line)" = "$PROMPT" ] || return 1
  [ "$(pane | grep -E '^RIGHT: [0-9]+ +WRONG: [0-9]+$' | tail -1 | awk '{print $2 + $4}')" = "$1" ]
}

start_tmux names
start_visit "$node" 120 "'$DOOR'" /D30 || { finish names_after_start; exit 1; }
# The door has made the bulletin it lacked, SFVORLEX.TOP, and waited for the ANSI answer;
# another program now puts the table under its own spelling of the name.
[ -f "$node/SFVORLEX.TOP" ] || fail "the door did not make the bulletin it lacked"
{
  printf '%s\r\n' "$TITLE" "$REVIEW" " 99% ....................OTHER NODE..01-02-03"
  for ((i = 0; i < 9; i++)); do printf '%s\r\n' "$DEFAULT"; done
} >"$node/SfVorlex.Top"
rm -f "$node/SFVORLEX.TOP"

for ((n = 0; n < ${#ANSWERS}; n++)); do
  wait_until 10 at_question "$n" || { fail "question $((n + 1)) did not come"; break; }
  tmux -L "$SOCKET" send-keys -t door -l "${ANSWERS:n:1}"
done
wait_until 10 at_question "${#ANSWERS}" || fail "the question after the last answer did not come"
tmux -L "$SOCKET" send-keys -t door q
wait_prompt "$ENTER_PROMPT" 10 || fail "no ENTER prompt after the entry"
tmux -L "$SOCKET" send-keys -t door Enter
wait_file "$node.exit" 20 || fail "the door did not end"
[ "$(cat "$node.exit" 2>/dev/null)" = 0 ] || fail "exit code $(cat "$node.exit" 2>/dev/null), expected 0"

bulletins=$(cd "$node" && ls | grep -i '^sfvorlex\.top$' || true)
[ "$bulletins" = "SfVorlex.Top" ] || fail "the plain bulletins in the node: $(echo $bulletins)"
[[ "$(sed -n 3p "$node/SfVorlex.Top")" == " 99% "*"OTHER NODE"* ]] &&
  [[ "$(sed -n 4p "$node/SfVorlex.Top")" == " 75% "*"ANN MILLER"* ]] ||
  fail "the bulletin does not hold both entries: $(tr -d '\r' <"$node/SfVorlex.Top")"

finish names_after_start
