#!/usr/bin/env bash
# The game played in a real terminal (a tmux pane): 20 answers with 15 right put the caller
# first in the top-ten table and write the plain and the colour bulletin, in the node folder
# or, with /P, at the display path (a Linux path in lower case, which the door upper-cases);
# 19 answers leave both bulletins as they were.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work topten

ENTER_PROMPT='     Press your ENTER key to continue'
TITLE='>>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<'
REVIEW='             - Top Ten Review -'
DEFAULT='  0% .................YOUR NAME COULD BE HERE'

# A node folder: five questions whose correct answer is 1, and a local caller's drop file.
make_node() {
  mkdir -p "$1"
  write_questions "$1/SFVORLEX.DAT" 5 "Test question %d" ';' Right Wrong "Wrong too" "Not this" 1
  write_drop_file "$1" "Ann Miller" 555-0100 Springfield secret 30
}

# The answer prompt stands under a score block that counts $1 answers.
at_question() {
  [ "$(last_line)" = "$PROMPT" ] || return 1
  [ "$(pane | grep -E '^RIGHT: [0-9]+ +WRONG: [0-9]+$' | tail -1 | awk '{print $2 + $4}')" = "$1" ]
}
# Waits up to 10 seconds for the question after $1 answers.
wait_question() { wait_until 10 at_question "$1"; }

start_tmux topten

# One visit in node $1 with the door's parameters $3...: the answers in $2 (one character
# each), then Q; an ENTER when the table is shown after an entry. Leaves $1.exit, $1.dump
# (the last screen) and, after an entry, $1.table (the screen at the ENTER prompt).
play() {
  local node=$1 answers=$2
  shift 2
  rm -f "$node.table"
  start_visit "$node" 120 "'$DOOR'" /D30 "$@" || return 1
  local n
  for ((n = 0; n < ${#answers}; n++)); do
    wait_question "$n" || { fail "$node: question $((n + 1)) did not come"; return 1; }
    tmux -L "$SOCKET" send-keys -t door -l "${answers:n:1}"
  done
  wait_question "${#answers}" || { fail "$node: the question after the last answer did not come"; return 1; }
  tmux -L "$SOCKET" send-keys -t door q
  if [ "${#answers}" -ge 20 ]; then
    wait_prompt "$ENTER_PROMPT" 10 || { fail "$node: no ENTER prompt after the entry"; return 1; }
    pane > "$node.table"
    tmux -L "$SOCKET" send-keys -t door Enter
  fi
  wait_file "$node.exit" 20 || { fail "$node: the door did not end"; return 1; }
  [ "$(cat "$node.exit")" = 0 ] || fail "$node: exit code $(cat "$node.exit"), expected 0"
  return 0
}

# The plain bulletin with the caller first at 75% on the date $1.
expected_plain() {
  printf '%s\r\n' "$TITLE" "$REVIEW" " 75% ....................ANN MILLER..$1"
  for ((i = 0; i < 9; i++)); do printf '%s\r\n' "$DEFAULT"; done
}

# Checks a plain bulletin $1 byte for byte and its colour copy $2 line by line.
check_bulletins() {
  local plain=$1 colour=$2 day
  [ -f "$plain" ] || { fail "no plain bulletin $plain"; return; }
  [ -f "$colour" ] || { fail "no colour bulletin $colour"; return; }
  local matched=no
  for day in "$DAY_BEFORE" "$DAY_AFTER"; do
    cmp -s "$plain" <(expected_plain "$day") && matched=yes
  done
  [ $matched = yes ] || fail "$plain differs: $(od -c "$plain" | head -20)"
  /usr/bin/python3 - "$plain" "$colour" <<'EOF' || fail "$colour is not the colour form of $plain"
import re, sys
plain = open(sys.argv[1], "rb").read().split(b"\r\n")
colour = open(sys.argv[2], "rb").read().split(b"\r\n")
assert plain[-1] == b"" and colour[-1] == b"", "both end with a line end"
assert len(colour) == len(plain) == 13, "twelve lines each: %d %d" % (len(plain), len(colour))
form = re.compile(rb"\x1b\[(3[1-7]);40;1m(.*)\x1b\[0;40m")
for number, (p, c) in enumerate(zip(plain, colour)):
    if number == 12:
        break
    m = form.fullmatch(c)
    assert m, "line %d: %r" % (number + 1, c)
    assert m.group(2) == p, "line %d: %r against %r" % (number + 1, m.group(2), p)
EOF
}

ANSWERS=11211121112111211121  # 20 answers, 15 of them "1", the right one
DAY_BEFORE=$(date +%m-%d-%y)

# Without /P: SFVORLEX.TOP and SFVORLEX.CLR in the node folder.
make_node "$WORK/plain"
if play "$WORK/plain" "$ANSWERS"; then
  DAY_AFTER=$(date +%m-%d-%y)
  check_bulletins "$WORK/plain/SFVORLEX.TOP" "$WORK/plain/SFVORLEX.CLR"
  grep -qxF "CONGRATULATIONS... You have entered the TOP TEN WINNERS!" "$WORK/plain.table" ||
    fail "plain: no congratulations"
  [ "$(grep -A2 -xF "$TITLE" "$WORK/plain.table" | tail -1)" = " 75% ....................ANN MILLER..$DAY_AFTER" ] ||
    fail "plain: the new table does not show the entry first: $(cat "$WORK/plain.table")"
fi

# With /P and a path in lower case: the given base with .BBS and .CLR, nothing in the node.
make_node "$WORK/path"
mkdir -p "$WORK/display"
if play "$WORK/path" "$ANSWERS" /P "$WORK/display/dorbul1"; then
  DAY_AFTER=$(date +%m-%d-%y)
  bbs=$(find "$WORK/display" -maxdepth 1 -iname dorbul1.bbs)
  clr=$(find "$WORK/display" -maxdepth 1 -iname dorbul1.clr)
  [ "$(find "$WORK/display" -type f | wc -l)" = 2 ] || fail "path: display folder holds $(ls "$WORK/display")"
  check_bulletins "$bbs" "$clr"
  for f in SFVORLEX.TOP SFVORLEX.CLR SFVORLEX.BBS; do
    [ -e "$WORK/path/$f" ] && fail "path: $f written in the node folder"
  done
fi

# 19 answers: no entry, both bulletins exactly as they were.
make_node "$WORK/short"
printf '%s\r\n' "$TITLE" "$REVIEW" " 10% ........................EARLIER..01-02-03" > "$WORK/short/SFVORLEX.TOP"
printf 'colour copy as it was\r\n' > "$WORK/short/SFVORLEX.CLR"
cp "$WORK/short/SFVORLEX.TOP" "$WORK/short.top"
cp "$WORK/short/SFVORLEX.CLR" "$WORK/short.clr"
if play "$WORK/short" "${ANSWERS:0:19}"; then
  cmp -s "$WORK/short/SFVORLEX.TOP" "$WORK/short.top" || fail "short: SFVORLEX.TOP changed after 19 answers"
  cmp -s "$WORK/short/SFVORLEX.CLR" "$WORK/short.clr" || fail "short: SFVORLEX.CLR changed after 19 answers"
  grep -qF "CONGRATULATIONS" "$WORK/short.dump" && fail "short: congratulated after 19 answers"
  grep -qF "Thank you for playing Vorlex!" "$WORK/short.dump" || fail "short: no goodbye on the last screen"
fi

finish game_top_ten
