# Helpers shared by the end-to-end scripts, which source this file after `set -euo pipefail`.
# The door runs in a private tmux server's pane named "door"; every script counts its failed
# checks with fail and ends with finish.

PROMPT='Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]?'
ANSI_PROMPT='     Do you want ANSI/GRAPHICS? [y/n]'

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Exits 1 when a check failed, else says that script $1 passed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
}

# DOOR: the built door by its full path, as the scripts run it from node folders.
find_door() {
  local bin=${VORLEX_BIN:?VORLEX_BIN must name the folder of the built programs}
  DOOR=$(cd "$bin" && pwd)/sfvorlex
  [ -x "$DOOR" ] || { echo "missing $DOOR" >&2; exit 1; }
}

SOCKET=""
cleanup() {
  if [ -n "$SOCKET" ]; then
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET"
  fi
  rm -rf "$WORK"
}

# Stops the script's child $1 (SIGTERM, SIGKILL after 5 s) and waits for it, so that nothing
# it writes on its way out lands in WORK while WORK is being removed.
stop_child() {
  local i
  kill "$1" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    { ! kill -0 "$1" || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; } 2>/dev/null && break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# WORK: a fresh folder for the run named $1, removed at exit with the tmux server, if any.
make_work() {
  WORK=$(mktemp -d "/tmp/vorlex-$1.XXXXXX")
  trap cleanup EXIT
}

# A tmux server of its own for the run named $1, with an 80x25 pane running a plain shell.
start_tmux() {
  SOCKET=vorlex-$1-$$
  tmux -L "$SOCKET" -f /dev/null new-session -d -s door -x 80 -y 25 \
    -e TERM=tmux-256color -e LANG=C.UTF-8 "env PS1='$ ' bash --norc --noprofile"
}

pane() { tmux -L "$SOCKET" capture-pane -p -t door "$@"; }
type_line() { tmux -L "$SOCKET" send-keys -t door -l "$1"; tmux -L "$SOCKET" send-keys -t door Enter; }
# The last line with text above the status line.
last_line() { pane | head -24 | grep -v '^ *$' | tail -1 || true; }

# Runs the command $2... every 50 ms until it succeeds, for up to $1 seconds.
wait_until() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# Whether the pane shows the whole line $1 (text, not a pattern).
shows_line() { grep -qxF -- "$1" <<<"$(pane)"; }
# Waits up to $2 seconds until the pane shows the whole line $1.
wait_line() { wait_until "$2" shows_line "$1"; }
# The pane's last line that matches the extended regular expression $1, its runs of blanks
# squeezed to one; nothing when none does.
pane_last() { grep -E -- "$1" <<<"$(pane)" | tail -1 | tr -s ' ' || true; }

at_prompt() { [ "$(last_line)" = "$1" ]; }
# Waits up to $2 seconds until the door waits at the prompt $1.
wait_prompt() { wait_until "$2" at_prompt "$1"; }
# Waits up to $2 seconds until the file $1 holds something.
wait_file() { wait_until "$2" test -s "$1"; }

# Types in the pane a visit in node folder $1: the command $3... (words as the shell reads
# them) under a limit of $2 seconds, which leaves the last screen in $1.dump and the exit
# code in $1.exit; then declines ANSI.
start_visit() {
  local node=$1 seconds=$2
  shift 2
  rm -f "$node.exit" "$node.dump"
  tmux -L "$SOCKET" send-keys -t door -l \
    "clear; cd '$node' && VORLEX_SCREEN_DUMP='$node.dump' timeout $seconds $*; echo \$? > '$node.exit'"
  tmux -L "$SOCKET" send-keys -t door Enter
  wait_prompt "$ANSI_PROMPT" 10 || { fail "$node: no ANSI question"; return 1; }
  tmux -L "$SOCKET" send-keys -t door n
}

# Writes $2 question records of 247 bytes to $1: question lines $3 and $4 (a "%d" in $3
# takes the record's number from 0), answers $5 to $8, the correct answer's digit $9.
write_questions() {
  /usr/bin/python3 - "$@" <<'EOF'
import sys
path, count, line1, line2, *answers, correct = sys.argv[1:]
assert len(answers) == 4 and len(correct) == 1, "four answers and one digit"
def field(text, size):
    data = text.encode("ascii")
    return bytes([len(data)]) + data.ljust(size, b" ")
with open(path, "wb") as f:
    for n in range(int(count)):
        record = (field(line1.replace("%d", str(n)), 60) + field(line2, 60)
                  + b"".join(field(answer, 30) for answer in answers) + correct.encode("ascii"))
        assert len(record) == 247, "a field is too long"
        f.write(record)
EOF
}

# Writes the drop file SFDOORS.DAT into folder $1 for a local caller of security level 10:
# name $2, phone $3, city $4, password $5, minutes allowed $6.
write_drop_file() {
  printf '%s\r\n' 0 "$2" "$3" "$4" 0 1 0 0 "$5" FALSE 10 0 0 "$6" 0 0 x y FALSE 2400 > "$1/SFDOORS.DAT"
}

# The fewest answers, 20 or more, that the door counts to $1 percent (right * 100 / all,
# rounded down): "1" is the right answer, "2" a wrong one.
answers_for() {
  local total right
  for ((total = 20; total <= 60; total++)); do
    for ((right = total; right >= 0; right--)); do
      if ((right * 100 / total == $1)); then
        printf '%*s' "$right" '' | tr ' ' 1
        printf '%*s\n' "$((total - right))" '' | tr ' ' 2
        return
      fi
    done
  done
  return 1
}

# Writes to $1 the steps of a visit that enters the top ten: no ANSI, 20 answers of "1", quit,
# ENTER at the table, and the door's goodbye; the caller then waits for the door to hang up.
write_top_ten_visit() {
  {
    echo "wait ANSI/GRAPHICS"
    echo "send n"
    echo "wait-cursor ]?"
    for ((i = 0; i < 20; i++)); do echo "answer 1"; done
    echo "send q"
    echo "wait ENTER"
    echo "send \r"
    echo "wait Returning to SPITFIRE.  Please stand by..."
    echo "wait-closed"
  } > "$1"
}
