#!/usr/bin/env bash
# A caller with the real telnet program, in a terminal that speaks UTF-8, plays a whole visit
# of 20 answers against a door waiting on a telnet port (COM1 listen, telnet, utf8) whose
# sysop's screen stands in a second terminal of 80 x 25. At the ANSI question, at the first
# and the last question and at the final top ten, rows 1 to 24 of the sysop's screen read as
# the caller's screen; the status line on row 25 and the UART message are the sysop's alone.
# The title box's CP437 frame reaches the caller as its Unicode box-drawing glyphs, the plain
# bulletin afterwards holds exactly this visit's entry, the door ends with exit code 0 and
# telnet tells the caller that the connection closed.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work telnetclient

ENTER_PROMPT='     Press your ENTER key to continue'
TITLE='>>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<'
REVIEW='             - Top Ten Review -'
DEFAULT='  0% .................YOUR NAME COULD BE HERE'
STATUS='User: Tess Tester Security: 10 Baud: 2400'
ANSWERS=11211121112111211121  # 20 answers, 15 of them "1", the right one: 75%

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 5 "Telnet question %d" ';' Right Wrong "Wrong too" "Not this" 1
# A remote caller at 2400 bps on COM1.
printf '%s\r\n' 0 "Tess Tester" 555-0100 Springfield 2400 1 0 0 secret FALSE 10 0 0 30 0 0 "" "" FALSE 2400 \
  > "$node/SFDOORS.DAT"

# The sysop's terminal is the pane "door" (80 x 25). The caller's is 80 x 24, the rows the
# door's text scrolls in above the status line, so that both scroll alike.
start_tmux telnetclient
tmux -L "$SOCKET" new-session -d -s caller -x 80 -y 24 \
  -e TERM=tmux-256color -e LANG=C.UTF-8 "env PS1='$ ' bash --norc --noprofile"
# Every byte each terminal is given, for what never stays on a screen long enough to read it.
tmux -L "$SOCKET" pipe-pane -t door "cat >> '$WORK/sysop.stream'"
tmux -L "$SOCKET" pipe-pane -t caller "cat >> '$WORK/caller.stream'"

caller_pane() { tmux -L "$SOCKET" capture-pane -p -t caller; }
caller_last() { caller_pane | grep -v '^ *$' | tail -1 || true; }
caller_at() { [ "$(caller_last)" = "$1" ]; }
caller_shows() { grep -qxF -- "$1" <<<"$(caller_pane)"; }
sysop_rows() { pane | sed -n 1,24p; }
same_screens() { [ "$(sysop_rows)" = "$(caller_pane)" ]; }
status_shown() { [ "$(pane | sed -n 25p | tr -s ' ')" = "$STATUS" ]; }

# The caller's screen and rows 1-24 of the sysop's come to read the same at the moment $1.
# The sysop's screen is drawn apart from the line, so it may lag the caller's a little.
compare_screens() {
  wait_until 10 same_screens && return 0
  fail "$1: rows 1-24 of the sysop's screen differ from the caller's:
$(diff <(sysop_rows) <(caller_pane) || true)"
}

# The caller waits at the answer prompt under a score block that counts $1 answers.
caller_at_question() {
  caller_at "$PROMPT" || return 1
  [ "$(caller_pane | grep -E '^RIGHT: [0-9]+ +WRONG: [0-9]+$' | tail -1 | awk '{print $2 + $4}')" = "$1" ]
}

# The plain bulletin with the caller first at 75% on the date $1.
expected_plain() {
  printf '%s\r\n' "$TITLE" "$REVIEW" " 75% ...................TESS TESTER..$1"
  for ((i = 0; i < 9; i++)); do printf '%s\r\n' "$DEFAULT"; done
}

# The visit, as a BBS would start the door on this node: it waits for the telnet caller.
port=$(free_port)
tmux -L "$SOCKET" send-keys -t door -l \
  "clear; cd '$node' && VORLEX_COM1=listen:127.0.0.1:$port,telnet,utf8 timeout 240 '$DOOR' /D30; echo \$? > '$node.exit'"
tmux -L "$SOCKET" send-keys -t door Enter
sysop_told() { grep -qF -- "$1" <<<"$(pane)"; }
wait_until 10 sysop_told "COM1: waiting for a caller on 127.0.0.1:$port" ||
  { fail "the door does not wait for a caller: $(pane)"; finish telnet_client; }

# Plain "telnet HOST PORT", no -8 and no "set binary": the door offers WILL and DO BINARY at
# once and inetutils telnet agrees to both, so the line is 8 bits wide both ways and Enter
# goes as CR alone. (Outside BINARY this telnet still passes 8-bit bytes unmasked; only Enter
# would go as CR NUL.)
DAY_BEFORE=$(date +%m-%d-%y)
tmux -L "$SOCKET" send-keys -t caller -l "clear; telnet 127.0.0.1 $port"
tmux -L "$SOCKET" send-keys -t caller Enter
wait_until 20 caller_at "$ANSI_PROMPT" ||
  { fail "no ANSI question on the caller's screen: $(caller_pane)"; finish telnet_client; }
compare_screens "the ANSI question"
caller_shows "└$(printf '─%.0s' {1..47})┘" || fail "the caller's screen lacks the title box's bottom rule"
status_shown || fail "at the ANSI question, row 25 of the sysop's screen reads \"$(pane | sed -n 25p)\""
tmux -L "$SOCKET" send-keys -t caller y

for ((n = 0; n < ${#ANSWERS}; n++)); do
  wait_until 20 caller_at_question "$n" ||
    { fail "question $((n + 1)) did not come: $(caller_pane)"; finish telnet_client; }
  if [ "$n" = 0 ] || [ "$n" = 19 ]; then compare_screens "question $((n + 1))"; fi
  tmux -L "$SOCKET" send-keys -t caller -l "${ANSWERS:n:1}"
done
wait_until 20 caller_at_question "${#ANSWERS}" || fail "the question after the last answer did not come"
tmux -L "$SOCKET" send-keys -t caller q

wait_until 20 caller_at "$ENTER_PROMPT" ||
  { fail "no top ten with an ENTER prompt: $(caller_pane)"; finish telnet_client; }
compare_screens "the final top ten"
status_shown || fail "at the final top ten, row 25 of the sysop's screen reads \"$(pane | sed -n 25p)\""
table=$(caller_pane)
tmux -L "$SOCKET" send-keys -t caller Enter

wait_until 20 caller_shows 'Connection closed by foreign host.' || fail "telnet does not show the connection closed: $(caller_pane)"
wait_file "$node.exit" 20 || fail "the door did not end"
[ "$(cat "$node.exit" 2>/dev/null)" = 0 ] || fail "exit code $(cat "$node.exit" 2>/dev/null), expected 0"
DAY_AFTER=$(date +%m-%d-%y)

# The entry the caller saw and the bulletin written: the same line, on one of the visit's days.
entry=$(grep -A2 -xF "$TITLE" <<<"$table" | tail -1)
bulletin=no
for day in "$DAY_BEFORE" "$DAY_AFTER"; do
  [ "$entry" = " 75% ...................TESS TESTER..$day" ] || continue
  cmp -s "$node/SFVORLEX.TOP" <(expected_plain "$day") && bulletin=yes
done
[ $bulletin = yes ] || fail "the caller saw \"$entry\"; SFVORLEX.TOP: $(od -c "$node/SFVORLEX.TOP" 2>&1 | head -20)"

# What each terminal was given. The UART message stands on row 1 of the sysop's screen only
# until the title box is drawn over it, so it is looked for in the bytes.
wait_until 5 grep -qF 'Connection closed by foreign host.' "$WORK/caller.stream" ||
  fail "the caller's stream lacks telnet's closing line"
/usr/bin/python3 - "$WORK/caller.stream" "$WORK/sysop.stream" <<'PY' || fail "the terminals were given the wrong bytes (see above)"
import sys
caller_bytes, sysop_bytes = (open(path, "rb").read() for path in sys.argv[1:3])
problems = []
try:
    caller = caller_bytes.decode("utf-8")
except UnicodeDecodeError as e:
    caller = ""
    problems.append(f"the caller's terminal got bytes that are not UTF-8: {e}")
# The frame is CP437 0xDA 0xC4 0xBF, 0xB3, 0xC0 0xD9 on the PC: on the caller's terminal, its
# Unicode glyphs; the second box comes in colour, after ANSI was chosen.
rule = "\u2500" * 47
frame = ["\u250c" + rule + "\u2510\r\n",
         "\u2502     >>>>>>>>>> VORLEX <<<<<<<<<<              \u2502\r\n",
         "\u2514" + rule + "\u2518\r\n"]
for line in frame:
    count = caller.count(line)
    if count != 2:
        problems.append(f"the caller got {line!r} {count} times, expected twice")
for sysop in ("UART detected", "User:", "Security:", "waiting for a caller"):
    if sysop in caller:
        problems.append(f"the sysop's {sysop!r} reached the caller")
if "\u25a0 16550 UART detected.".encode() not in sysop_bytes:
    problems.append("the sysop's terminal never got \"\u25a0 16550 UART detected.\"")
for p in problems:
    print("telnet client:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

finish telnet_client
