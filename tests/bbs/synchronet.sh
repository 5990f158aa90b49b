#!/usr/bin/env bash
# Vorlex as a door of a real Synchronet BBS: callers log in over telnet, pick Vorlex from the
# external programs menu, play, and come back to the board. The board's entries are the
# README's, with the door installed under VORLEX_PREFIX in the place of /usr: the door on the
# board's nodes (SFDOORS.DAT on standard I/O, DOOR32.SYS with the socket), and the door server
# vorlex-serve reached through Synchronet's rlogin module. Callers come with a CP437 terminal
# (a BBS terminal), a UTF-8 one (today's terminal emulators) and one without ANSI.
#
# Environment:
#   VORLEX_SYNCHRONET  a Synchronet tree built as its own documentation says (its ctrl/,
#                      text/, exec/ and node1/ folders, its programs in
#                      src/sbbs3/gcc.linux.ARCH.exe.release/); this script builds nothing
#                      of it
#   VORLEX_PREFIX      Vorlex installed (PREFIX/bin/vorlex-door, PREFIX/share/vorlex/), as
#                      scripts/bbs-test installs it
#   VORLEX_SRC         the repository (default: two folders above this script)
#   VORLEX_SERVE_HOME, VORLEX_SERVE_RLOGIN, VORLEX_SERVE_KEY, VORLEX_MEET
#                      (from tests/bbs/both.sh) a door server started already: its home, its
#                      rlogin address, the key of this board's line in its BBSES; then only
#                      the visit through it is played, its caller meeting the other board's
#                      at the first question through files in VORLEX_MEET
#
# Each run makes a fresh board (ctrl, data, node folders) under build/peers/synchronet/run/
# (build/peers/both/synchronet/run/ for both.sh) from that tree, starts it in the foreground
# on a free loopback port with telnet alone, and stops it by its PID at the end.
set -euo pipefail

started=$SECONDS
src=${VORLEX_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
src=$(cd "$src" && pwd)
out=$src/build/peers/synchronet
[ -z "${VORLEX_SERVE_HOME:-}" ] || out=$src/build/peers/both/synchronet
lib=$src/tests/bbs/lib
caller_py=$lib/bbs_caller.py
step="setting up"

die() {
  echo "FAIL [$step]: $*" >&2
  exit 1
}

say() { echo "== $*"; }

# ---------------------------------------------------------------------------------------
# What the board needs from outside.

need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The built Synchronet tree this run makes its board from.
check_synchronet() {
  step="checking VORLEX_SYNCHRONET"
  local want="Set VORLEX_SYNCHRONET to a Synchronet tree built as its documentation says: one
  with ctrl/, text/, exec/ and node1/, and its programs (sbbs, makeuser) in
  src/sbbs3/gcc.linux.ARCH.exe.release/"
  [ -n "${VORLEX_SYNCHRONET:-}" ] || die "VORLEX_SYNCHRONET is not set. $want"
  [ -d "$VORLEX_SYNCHRONET" ] || die "VORLEX_SYNCHRONET=$VORLEX_SYNCHRONET is no folder. $want"
  SBBS_TREE=$(cd "$VORLEX_SYNCHRONET" && pwd)
  SBBS_EXE=$SBBS_TREE/src/sbbs3/gcc.linux.$(uname -m | sed 's/x86_64/x64/').exe.release
  local need
  for need in ctrl text exec node1; do
    [ -d "$SBBS_TREE/$need" ] || die "$SBBS_TREE has no $need/. $want"
  done
  for need in sbbs makeuser; do
    [ -x "$SBBS_EXE/$need" ] || die "$SBBS_EXE/$need is missing: is the tree built? $want"
  done
}

# ---------------------------------------------------------------------------------------
# A fresh board for this run.

# ini_set FILE SECTION KEY VALUE...: sets KEY = VALUE in [SECTION] of a Synchronet .ini
# file (SECTION "" is the part before the first section), keeping the file's layout; a key
# the section lacks is added at its head.
ini_set() {
  /usr/bin/python3 - "$@" <<'PY'
import re, sys
path, section, *pairs = sys.argv[1:]
lines = open(path, encoding="latin-1").read().split("\n")
def bounds():
    if section == "":
        start = -1
    else:
        heads = [i for i, l in enumerate(lines) if re.match(r"\s*\[" + re.escape(section) + r"\]", l, re.I)]
        if not heads:
            lines.append("[" + section + "]")
            heads = [len(lines) - 1]
        start = heads[0]
    end = next((i for i in range(start + 1, len(lines)) if re.match(r"\s*\[", lines[i])), len(lines))
    return start, end
for key, value in zip(pairs[0::2], pairs[1::2]):
    start, end = bounds()
    for i in range(start + 1, end):
        m = re.match(r"(\s*)" + re.escape(key) + r"\s*=", lines[i], re.I)
        if m:
            lines[i] = m.group(1) + key + " = " + value
            break
    else:
        lines.insert(start + 1, "\t" + key + " = " + value)
open(path, "w", encoding="latin-1").write("\n".join(lines))
PY
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The users the callers log in as, with obviously made-up passwords (Synchronet writes the
# password into line 3 of SFDOORS.DAT).
USER1_NAME="Test Caller"
USER1_PASS=NOTREAL
USER2_NAME="Second Caller"
USER2_PASS=NOTREAL2

# An entry of ctrl/xtrn.ini as the README gives it to a sysop (the block starting with $1),
# with the swaps OLD=NEW that follow: the README's /usr/bin/ becomes PREFIX/bin/.
readme_entry() {
  /usr/bin/python3 "$lib/readme_block.py" "$src/README.md" "$@" || die "the README's entry $1 (above)"
}

# The key of this board's line in the door server's BBSES, made for the run.
make_key() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

make_board() {
  step="making the board"
  local sbbs=$SBBS_TREE stale
  BOARD=$out/run
  # A board an interrupted run left running is stopped by its recorded PID.
  stale=$(cat "$out/sbbs.pid" 2>/dev/null || true)
  if [ -n "$stale" ] && [ "$(readlink "/proc/$stale/exe" 2>/dev/null)" = "$SBBS_EXE/sbbs" ]; then
    kill -TERM "$stale" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do [ -d "/proc/$stale" ] || break; sleep 0.1; done
    kill -KILL "$stale" 2>/dev/null || true
  fi
  rm -f "$out/sbbs.pid"
  rm -rf "$BOARD"
  mkdir -p "$BOARD"/{data/user,mods,temp,xtrn/vorlex}
  local n
  for n in 1 2 3 4; do cp -r "$sbbs/node1" "$BOARD/node$n"; done
  cp -r "$sbbs/ctrl" "$BOARD/ctrl"
  cp -r "$sbbs/text" "$BOARD/text"
  ln -s "$sbbs/exec" "$BOARD/exec"
  PORT=$(free_port)
  local ini=$BOARD/ctrl/sbbs.ini server
  # Telnet on loopback alone, no other server, hostnames not looked up.
  ini_set "$ini" Global Interface 127.0.0.1 LoginAttemptDelay 0 LoginAttemptThrottle 0
  ini_set "$ini" BBS AutoStart true TelnetInterface 127.0.0.1 TelnetPort "$PORT" \
    FirstNode 1 LastNode 4 Options 'XTRN_MINIMIZED | NO_HOST_LOOKUP'
  for server in Mail FTP Web Services; do ini_set "$ini" "$server" AutoStart false; done
  ini_set "$BOARD/ctrl/sockopts.ini" tcp REUSEADDR TRUE
  # The door, as the README tells a sysop to set it up: the home xtrn/vorlex/ with the
  # installed questions in it, the entries in xtrn.ini naming the installed launcher. The
  # Games section's programs: 1 Minesweeper (the stock one), 2 Vorlex (SFDOORS.DAT), 3 Vorlex
  # (DOOR32.SYS), 4 Vorlex through the door server.
  HOME_DIR=$BOARD/xtrn/vorlex
  cp "$QUESTIONS" "$HOME_DIR/"
  { readme_entry "[prog:GAMES:VORLEX]" "/usr/bin/=$BIN/"
    readme_entry "[prog:GAMES:VORLEX32]" "/usr/bin/=$BIN/"
    readme_entry "[prog:GAMES:VORLEXNET]" "127.0.0.1:513=$SERVE_RLOGIN" "9f3c1e7d2b5a4c8e=$SERVE_KEY"
  } >> "$BOARD/ctrl/xtrn.ini"
  # Synchronet logs no exit code of a door; its post-execution module, told by
  # modopts.ini, puts the one the door ended with (bbs.errorlevel) into the log.
  local code
  for code in VORLEX VORLEX32; do
    printf '\n[xtrn:%s]\n\teval_after_exec = log(LOG_NOTICE, "Vorlex exit code " + bbs.errorlevel)\n' \
      "$code" >> "$BOARD/ctrl/modopts.ini"
  done
  export SBBSCTRL=$BOARD/ctrl
  unset SBBSNODE
  "$SBBS_EXE/makeuser" "$BOARD/ctrl" "$USER1_NAME" -P "$USER1_PASS" -R "$USER1_NAME" \
    -B 01/01/80 -G M -L Testville -N test.caller@example.invalid >"$BOARD/makeuser.log" 2>&1 ||
    die "makeuser failed: $(cat "$BOARD/makeuser.log")"
  "$SBBS_EXE/makeuser" "$BOARD/ctrl" "$USER2_NAME" -P "$USER2_PASS" -R "$USER2_NAME" \
    -B 02/02/82 -G F -L Testville -N second.caller@example.invalid >>"$BOARD/makeuser.log" 2>&1 ||
    die "makeuser failed: $(cat "$BOARD/makeuser.log")"
}

SBBS_PID=
stop_board() {
  [ -n "$SBBS_PID" ] || return 0
  if kill -0 "$SBBS_PID" 2>/dev/null; then
    kill -TERM "$SBBS_PID" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do kill -0 "$SBBS_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$SBBS_PID" 2>/dev/null || true
  fi
  wait "$SBBS_PID" 2>/dev/null || true
  SBBS_PID=
  rm -f "$out/sbbs.pid"
  # A door the board left running (it was the board's child) is ended too.
  local pid
  for pid in $(door_pids); do kill -KILL "$pid" 2>/dev/null || true; done
}

start_board() {
  step="starting the board"
  LOG=$BOARD/sbbs.log
  # In the foreground (nd), no timed events (ne), the terminal server alone (t!).
  (cd "$BOARD/ctrl" && exec "$SBBS_EXE/sbbs" nd ne nh t! </dev/null >"$LOG" 2>&1) &
  SBBS_PID=$!
  echo "$SBBS_PID" > "$out/sbbs.pid"
  local i
  for ((i = 0; i < 300; i++)); do
    grep -q "Telnet Server listening on socket 127.0.0.1 port $PORT" "$LOG" 2>/dev/null && return 0
    kill -0 "$SBBS_PID" 2>/dev/null || die "sbbs ended at start; its log: $(tail -30 "$LOG")"
    sleep 0.1
  done
  die "sbbs does not listen on 127.0.0.1:$PORT after 30 s; its log: $(tail -30 "$LOG")"
}

# ---------------------------------------------------------------------------------------
# The programs under test, installed.

find_programs() {
  step="finding the installed programs"
  [ -n "${VORLEX_PREFIX:-}" ] || die "VORLEX_PREFIX names no installed Vorlex (scripts/bbs-test installs one)"
  PREFIX=$(cd "$VORLEX_PREFIX" && pwd)
  BIN=$PREFIX/bin
  QUESTIONS=$PREFIX/share/vorlex/SFVORLEX.DAT
  local f
  for f in "$BIN/vorlex-door" "$BIN/sfvorlex" "$BIN/vorlex-serve"; do [ -x "$f" ] || die "missing $f"; done
  [ -f "$QUESTIONS" ] || die "missing $QUESTIONS"
}

# The door server the board's callers reach over rlogin: the one both.sh started, or one of
# this run's own on a free loopback port, its home holding nothing but BBSES (the server
# copies the installed questions there itself).
. "$src/tests/bbs/lib/serve.sh"
start_server() {
  step="starting the door server"
  if [ -n "${VORLEX_SERVE_HOME:-}" ]; then
    SERVE_HOME=$VORLEX_SERVE_HOME SERVE_RLOGIN=$VORLEX_SERVE_RLOGIN SERVE_KEY=$VORLEX_SERVE_KEY
    return 0
  fi
  SERVE_HOME=$out/serve
  rm -rf "$SERVE_HOME"
  mkdir -p "$SERVE_HOME"
  SERVE_KEY=$(make_key)
  printf '# TAG  KEY\nSBBS  %s\n' "$SERVE_KEY" > "$SERVE_HOME/BBSES"
  chmod 600 "$SERVE_HOME/BBSES"
  mkdir -p "$out"
  "$BIN/vorlex-serve" --home "$SERVE_HOME" --rlogin 127.0.0.1:0 2>"$out/serve.err" &
  SERVE_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q '^vorlex-serve: home ' "$out/serve.err" 2>/dev/null && break
    kill -0 "$SERVE_PID" 2>/dev/null || die "vorlex-serve ended at start: $(cat "$out/serve.err")"
    sleep 0.1
  done
  SERVE_RLOGIN=$(sed -n 's/^vorlex-serve: rlogin callers on \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$out/serve.err")
  [ -n "$SERVE_RLOGIN" ] || die "vorlex-serve does not say where it takes rlogin callers: $(cat "$out/serve.err")"
}

# ---------------------------------------------------------------------------------------
# Callers.

failures=0
fail() {
  echo "FAIL [$step]: $*" >&2
  failures=$((failures + 1))
}

# The caller's steps, written to standard output. Logging in as $1 with password $2 (and a
# terminal without ANSI when $3 is "plain"): the board's pauses and its bulletin menu may
# come or not; then X (external programs), 2 (Games), and the program: $4, by default 2
# (Vorlex; 3 is its DOOR32.SYS entry).
login_steps() {
  [ "${3:-}" != plain ] || echo plain-terminal
  cat <<EOF
timeout 20
on [Hit a key] => \r
on Enter number of bulletin or [ => q\r
wait Login:
send $1\r
wait Password:
send $2\r
timeout 60
wait External programs
send x
wait Select External Program Section:
wait-cursor ]:
send 2
wait Games External Programs:
wait-cursor uit:
off [Hit a key]
off Enter number of bulletin or [
mark door
send ${4:-2}
timeout 20
wait Do you want ANSI/GRAPHICS? [y/n]
EOF
}

# The door's ANSI question answered with $1 (none: already answered), then one answer for
# each letter of $2: r right, w wrong ($3: the door's question file, by default the home's).
answer_steps() {
  local n
  if [ -n "$1" ]; then
    echo "send $1"
    echo "wait-cursor ]?"
  fi
  echo "questions ${3:-$HOME_DIR/SFVORLEX.DAT}"
  for ((n = 0; n < ${#2}; n++)); do
    case ${2:n:1} in r) echo answer-right ;; w) echo answer-wrong ;; esac
  done
}

# Q after 20 answers or more: the entry in the top ten, the table (saved as
# OUT.table.screen), ENTER and the door's goodbye ($1: a step to take before Q, or none).
entry_steps() {
  [ -z "${1:-}" ] || echo "$1"
  cat <<'EOF'
send q
wait CONGRATULATIONS... You have entered the TOP TEN WINNERS!
wait-cursor Press your ENTER key to continue
save table
send \r
wait Returning to SPITFIRE.  Please stand by...
mark back
EOF
}

# Back at the board: the program menu, then quitting to the main menu and logging off.
logoff_steps() {
  cat <<'EOF'
timeout 30
wait-cursor uit:
on [Hit a key] => \r
send q
wait-cursor ]:
send q
wait-cursor Notices:
send o
wait Log off?
send y
wait-closed
EOF
}

# Plays the steps in file $2 as the caller named $1, leaving $CALLS/$1.{raw,screen,marks}.
call() {
  local who=$1 steps=$2
  if ! timeout 300 /usr/bin/python3 "$caller_py" 127.0.0.1 "$PORT" "$steps" "$CALLS/$who"; then
    fail "caller $who did not get through its steps (see its screen above); the board's log ends:
$(tail -15 "$LOG")"
    return 1
  fi
}

log_mark() { wc -l < "$LOG"; }
# The board's log from line $1 on.
log_since() { tail -n +"$(($1 + 1))" "$LOG"; }

# Waits up to $3 seconds until the log from line $1 on has a line matching the extended
# regular expression $2.
wait_log() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    log_since "$1" | grep -qE -- "$2" && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to 20 seconds until the board serves no call: it has had none, or its last word
# on node threads is that none remains and no call came after it.
wait_idle() {
  local i last
  for ((i = 0; i < 200; i++)); do
    last=$(grep -E "Attaching to Node|node threads remain" "$LOG" | tail -1 || true)
    [ -z "$last" ] && return 0
    [[ $last == *"(0 node threads remain"* ]] && return 0
    sleep 0.1
  done
  fail "the board still serves a call: $(tail -5 "$LOG")"
}

# The node on which the caller $2 ran Vorlex (the entry named $3, by default "Vorlex")
# according to the log from line $1 on.
door_node() {
  log_since "$1" | awk -v tail="<$2> Executing external program: ${3:-Vorlex}" '
    length($0) > length(tail) && substr($0, length($0) - length(tail) + 1) == tail {
      if (match($0, /Node [0-9]+ </)) node = substr($0, RSTART + 5, RLENGTH - 7)
    }
    END { print node }'
}

# The log from line $1 on tells of caller $2's visit to the door on node $3: the door's
# sysop message and its exit code 0.
check_log_visit() {
  local from=$1 who=$2 node=$3
  [ -n "$node" ] || { fail "$who: the log tells of no run of Vorlex"; return; }
  log_since "$from" | grep -qE "Node $node <$who> vorlex-door: .*16550 UART detected\.\$" ||
    fail "$who: the door's \"16550 UART detected.\" is not in the board's log: $(log_since "$from" | grep "Node $node " | tail -20)"
  wait_log "$from" "Node $node <$who> Vorlex exit code [0-9]+\$" 10 ||
    { fail "$who: the log tells of no exit code of the door"; return; }
  log_since "$from" | grep -qE "Node $node <$who> Vorlex exit code 0\$" ||
    fail "$who: $(log_since "$from" | grep -E "Node $node <$who> Vorlex exit code" | tail -1), expected 0"
}

# The bytes caller $1 got while in the door (from its mark "door" to its mark $2, or to the
# end): the door's own, CR LF line ends, no CR CR LF, no sysop's screen. "UART detected"
# never reached the caller at all.
check_door_bytes() {
  /usr/bin/python3 - "$CALLS/$1" "${2:-}" <<'PY' || fail "$1: the bytes the caller got during the door (above)"
import sys
out, end_mark = sys.argv[1], sys.argv[2]
raw = open(out + ".raw", "rb").read()
marks = dict(line.split() for line in open(out + ".marks"))
start = int(marks["door"])
end = int(marks[end_mark]) if end_mark else len(raw)
door = raw[start:end]
problems = []
if b"UART detected" in raw:
    problems.append("the sysop's 'UART detected' message reached the caller")
if b"\r\r\n" in door:
    at = door.index(b"\r\r\n")
    problems.append("CR CR LF reached the caller: %r" % door[max(0, at - 40):at + 3])
bare = [i for i in range(len(door)) if door[i:i + 1] == b"\n" and (i == 0 or door[i - 1:i] != b"\r")]
if bare:
    problems.append("%d line feeds without their carriage return, first: %r" % (len(bare), door[max(0, bare[0] - 40):bare[0] + 1]))
# A sysop's screen: the status line's labels, a terminal's set-up (alternate screen, keypad
# or cursor keys mode, window title).
for sysop in (b"User:", b"Security:", b"Baud:", b"\x1b[?1049h", b"\x1b[?1047h", b"\x1b[?47h",
              b"\x1b[?1h", b"\x1b=", b"\x1b]"):
    if sysop in door:
        problems.append("the sysop's screen reached the caller: %r" % sysop)
# Telnet commands shown to the caller as text: the door's negotiation passed on as data.
for command in (b"\xff\xfb", b"\xff\xfc", b"\xff\xfd", b"\xff\xfe"):
    if command in door:
        at = door.index(command)
        problems.append("telnet commands reached the caller as text: %r" % door[max(0, at - 20):at + 12])
        break
if b"VORLEX" not in door or b"Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]?" not in door:
    problems.append("the door's screens are not among the bytes")
for p in problems:
    print("  " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

# Caller $1's terminal has no ANSI (the board writes FALSE in SFDOORS.DAT's ANSI line):
# the door's bytes up to the ANSI question hold no escape sequence but its character-set
# probe (the launcher's charset=auto asks every caller's terminal: two position requests
# around two bytes, a carriage return and erase-line, the same to a terminal the drop file
# says has no ANSI); after it they hold colours when $2 is "colours" (the caller said y), none
# when $2 is "plain" (n).
check_ansi_answer() {
  /usr/bin/python3 - "$CALLS/$1" "$2" <<'PY' || fail "$1: the door's colours do not follow the ANSI answer ($2)"
import re, sys
out, want = sys.argv[1], sys.argv[2]
raw = open(out + ".raw", "rb").read()
marks = dict(line.split() for line in open(out + ".marks"))
door = raw[int(marks["door"]):int(marks.get("back", len(raw)))]
at = door.find(b"Do you want ANSI/GRAPHICS? [y/n]")
if at < 0:
    sys.exit("  no ANSI question among the bytes")
before, after = door[:at], door[at:]
before = before.replace(b"\x1b[6n\xc3\xa9\x1b[6n\r\x1b[K", b"", 1)
if b"\x1b" in before:
    sys.exit("  an escape sequence before the ANSI question: %r" % before[before.index(b"\x1b"):][:40])
coloured = re.search(rb"\x1b\[[0-9;]*m", after) is not None
if want == "plain" and b"\x1b" in after:
    sys.exit("  an escape sequence after the answer n: %r" % after[after.index(b"\x1b"):][:40])
if want == "colours" and not coloured:
    sys.exit("  no colour after the answer y")
PY
}

# The home's plain bulletin and its colour copy hold the line $1 (text, not a pattern).
check_bulletins() {
  local line=$1 f
  for f in SFVORLEX.BBS SFVORLEX.CLR; do
    [ -f "$HOME_DIR/$f" ] || { fail "no bulletin $HOME_DIR/$f"; continue; }
    grep -qaF -- "$line" "$HOME_DIR/$f" || fail "$f lacks \"$line\": $(cat -v "$HOME_DIR/$f")"
  done
}

# Caller $1's terminal, whose character set is $2 (utf8 or cp437), drew the door's title box
# with its corners and sides in the cells where they belong.
check_box() {
  /usr/bin/python3 "$lib/title_box.py" "$CALLS/$1" "$2" || fail "$1: the title box on a $2 terminal (above)"
}

# The number of lines the file $1 has now (0 when there is none): a mark for visit_start.
lines_of() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }

# The start line of caller $3's visit in the home's log $1 after its line $2 names the
# character set $4 and how it was found ("utf8 (terminal)", "cp437 (no answer)").
check_charset() {
  local started
  started=$(tail -n +"$(($2 + 1))" "$1" 2>/dev/null | grep -F ": visit start: caller \"$3\"" | tail -1)
  [ -n "$started" ] || { fail "$3: no visit start in $1"; return; }
  [[ $started == *", charset $4, "* ]] || fail "$3: the door chose another character set than $4: $started"
}

# Whether the table on the screen caller $1 saved at the ENTER prompt shows the line $2.
table_shows() { grep -qF -- "$2" "$CALLS/$1.table.screen" 2>/dev/null; }

# A line of the top ten: percentage $1, name $2 (upper case), today's date.
entry_line() {
  local dots
  dots=$(printf '%*s' $((30 - ${#2})) '' | tr ' ' .)
  printf '%3d%% %s%s..%s' "$1" "$dots" "$2" "$(date +%m-%d-%y)"
}

# The door processes now running in a node folder of the home $1 (the board's door home
# unless given): the installed door, its work folder under the home.
door_pids() {
  local p home=${1:-${HOME_DIR:-}}
  [ -n "$home" ] && [ -n "${BIN:-}" ] || return 0
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$BIN/sfvorlex" ] || continue
    case $(readlink "$p/cwd" 2>/dev/null) in "$home"/*) echo "${p#/proc/}" ;; esac
  done
  return 0
}

# 1. One caller on a CP437 terminal: the ANSI colours on, 20 right answers, the top ten,
# back to the board. The door's probe finds the terminal drawing CP437, and the box is right.
play_one() {
  step="one caller"
  say "$step"
  local from steps=$CALLS/one.steps node visits
  from=$(log_mark)
  visits=$(lines_of "$HOME_DIR/vorlex.log")
  { login_steps "$USER1_NAME" "$USER1_PASS"
    answer_steps y rrrrrrrrrrrrrrrrrrrr
    entry_steps
    logoff_steps; } > "$steps"
  call one "$steps" || return 0
  node=$(door_node "$from" "$USER1_NAME")
  check_log_visit "$from" "$USER1_NAME" "$node"
  check_door_bytes one back
  check_box one cp437
  check_charset "$HOME_DIR/vorlex.log" "$visits" "$USER1_NAME" "cp437 (terminal)"
  table_shows one "$(entry_line 100 "TEST CALLER")" ||
    fail "the table at the ENTER prompt does not show the caller's entry: $(cat "$CALLS/one.table.screen")"
  check_bulletins "$(entry_line 100 "TEST CALLER")"
  # The launcher keeps the caller's password (line 3 of Synchronet's SFDOORS.DAT) out of
  # the door's copy in its work folder.
  [ -n "$(find "$HOME_DIR" -name SFDOORS.DAT)" ] || fail "no SFDOORS.DAT in a work folder under the home"
  if grep -rqaF "$USER1_PASS" "$HOME_DIR"; then
    fail "the caller's password is in the home: $(grep -rlaF "$USER1_PASS" "$HOME_DIR")"
  fi
}

# 2. Two callers at once on two nodes: both in the door together (each waits at the door's
# ANSI question, which has no clock for the answer, until the other is at it), both entered
# in the one top ten; the second sees the first's entry in the table it is shown. The second
# caller's terminal has no ANSI and it declines the door's colours.
play_two() {
  step="two callers at once"
  say "$step"
  local from a=$CALLS/a.steps b=$CALLS/b.steps na nb visits
  wait_idle
  from=$(log_mark)
  visits=$(lines_of "$HOME_DIR/vorlex.log")
  { login_steps "$USER1_NAME" "$USER1_PASS"
    echo "touch $CALLS/a.in"
    echo "wait-file $CALLS/b.in"
    answer_steps y rrrrrrrrrrrrrrrwwwww
    entry_steps
    echo "touch $CALLS/a.entered"
    logoff_steps; } > "$a"
  { login_steps "$USER2_NAME" "$USER2_PASS" plain
    echo "touch $CALLS/b.in"
    echo "wait-file $CALLS/a.in"
    answer_steps n rrrrrrrrrrwwwwwwwwww
    echo "timeout 120"
    entry_steps "wait-file $CALLS/a.entered"
    logoff_steps; } > "$b"
  call a "$a" & local pa=$!
  call b "$b" & local pb=$!
  local ok=yes
  wait $pa || ok=no
  wait $pb || ok=no
  [ $ok = yes ] || { fail "a caller did not get through (see above)"; return 0; }
  na=$(door_node "$from" "$USER1_NAME")
  nb=$(door_node "$from" "$USER2_NAME")
  [ -n "$na" ] && [ -n "$nb" ] && [ "$na" != "$nb" ] || fail "the two callers did not run the door on two nodes: '$na' and '$nb'"
  check_log_visit "$from" "$USER1_NAME" "$na"
  check_log_visit "$from" "$USER2_NAME" "$nb"
  check_door_bytes a back
  check_door_bytes b back
  check_ansi_answer b plain
  # A terminal that answers no position request: the door waits out its probe and keeps CP437.
  check_box b cp437
  check_charset "$HOME_DIR/vorlex.log" "$visits" "$USER2_NAME" "cp437 (no answer)"
  check_bulletins "$(entry_line 75 "TEST CALLER")"
  check_bulletins "$(entry_line 50 "SECOND CALLER")"
  table_shows b "$(entry_line 75 "TEST CALLER")" && table_shows b "$(entry_line 50 "SECOND CALLER")" ||
    fail "the second caller's table lacks an entry: $(cat "$CALLS/b.table.screen")"
}

# 3. A caller who drops the connection while a question waits for the answer: the door
# process is gone within a second, with exit code 0, and the next login on that node plays.
play_drop() {
  step="a caller who drops the connection"
  say "$step"
  local from steps=$CALLS/drop.steps node pids pid i gone=
  wait_idle
  from=$(log_mark)
  { login_steps "$USER1_NAME" "$USER1_PASS"
    answer_steps n rrw
    echo "touch $CALLS/drop.ready"
    echo "wait-file $CALLS/drop.go"
    echo "close"; } > "$steps"
  call drop "$steps" & local pc=$!
  for ((i = 0; i < 1200; i++)); do
    [ -e "$CALLS/drop.ready" ] && break
    kill -0 $pc 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -e "$CALLS/drop.ready" ]; then
    wait $pc || true
    fail "the caller did not reach the question"
    return 0
  fi
  pids=$(door_pids)
  [ "$(echo "$pids" | wc -w)" = 1 ] || fail "expected one door process, found: '$pids'"
  # Synchronet reads a door killed by a signal as exit code 0 (WEXITSTATUS alone), so the
  # process's own end is watched through ptrace: strace tells "exited with N" or "killed
  # by SIG...".
  local tracer=
  if [ -n "$pids" ]; then
    strace -q -e trace=none -e signal=none -o "$CALLS/drop.strace" -p $pids 2>"$CALLS/drop.strace.err" &
    tracer=$!
    for ((i = 0; i < 50; i++)); do
      grep -q "TracerPid:[[:space:]]*$tracer\$" "/proc/$pids/status" 2>/dev/null && break
      sleep 0.05
    done
  fi
  local closed
  closed=$(date +%s%N)
  touch "$CALLS/drop.go"
  wait $pc || fail "the dropping caller's steps failed"
  for ((i = 0; i < 300; i++)); do
    gone=yes
    for pid in $pids; do [ -d "/proc/$pid" ] && gone=; done
    [ -n "$gone" ] && break
    sleep 0.01
  done
  local ms=$((($(date +%s%N) - closed) / 1000000))
  if [ -z "$gone" ]; then
    fail "the door process ($pids) still runs 3 s after the caller dropped"
  elif [ "$ms" -gt 1000 ]; then
    fail "the door process ended ${ms} ms after the caller dropped, more than a second"
  fi
  echo "   the door ended ${ms} ms after the caller dropped"
  if [ -n "$tracer" ]; then
    wait "$tracer" || true
    grep -qF "+++ exited with 0 +++" "$CALLS/drop.strace" ||
      fail "the door did not exit with 0 itself: $(cat "$CALLS/drop.strace" "$CALLS/drop.strace.err")"
  fi
  node=$(door_node "$from" "$USER1_NAME")
  check_log_visit "$from" "$USER1_NAME" "$node"
  check_door_bytes drop
  log_since "$from" | grep -qF "Node $node <$USER1_NAME> hung-up in external program" ||
    fail "the board did not see the hang-up in the door: $(log_since "$from" | tail -20)"
  # The next login, with the board idle again, lands on the node just freed (the lowest
  # free one) and runs the door there again: Q at the first question, no entry, back to
  # the board.
  wait_idle
  from=$(log_mark)
  { login_steps "$USER1_NAME" "$USER1_PASS" plain
    answer_steps y ""
    cat <<'EOF'
send q
wait Returning to SPITFIRE.  Please stand by...
mark back
EOF
    logoff_steps; } > "$CALLS/again.steps"
  call again "$CALLS/again.steps" || return 0
  local again
  again=$(door_node "$from" "$USER1_NAME")
  [ "$again" = "$node" ] || fail "the new login ran the door on node '$again', not on node $node"
  check_log_visit "$from" "$USER1_NAME" "$again"
  check_door_bytes again back
  check_ansi_answer again colours
}

# 4. The door through its DOOR32.SYS entry, the caller's connection handed over as a
# socket: the same screens, bytes and exit code as on standard I/O.
play_socket() {
  step="the DOOR32.SYS entry with a socket"
  say "$step"
  local from steps=$CALLS/socket.steps node
  wait_idle
  from=$(log_mark)
  { login_steps "$USER1_NAME" "$USER1_PASS" "" 3
    answer_steps y rw
    cat <<'EOF'
send q
wait Returning to SPITFIRE.  Please stand by...
mark back
EOF
    logoff_steps; } > "$steps"
  call socket "$steps" || return 0
  node=$(door_node "$from" "$USER1_NAME" "Vorlex (DOOR32.SYS)")
  check_log_visit "$from" "$USER1_NAME" "$node"
  check_door_bytes socket back
}

# The door's goodbye at Q on the first question, back at the board, logged off.
quit_steps() {
  cat <<'EOF'
send q
wait Returning to SPITFIRE.  Please stand by...
mark back
EOF
  logoff_steps
}

# 5. A caller on a UTF-8 terminal (as today's terminal emulators, saying xterm-256color):
# the board finds it UTF-8 by its own probe at login, and through the untranslated entry the
# door's probe finds it too, so the door sends its box as UTF-8 and it is drawn right.
play_utf8() {
  step="a caller on a UTF-8 terminal"
  say "$step"
  local from steps=$CALLS/utf8.steps node visits
  wait_idle
  from=$(log_mark)
  visits=$(lines_of "$HOME_DIR/vorlex.log")
  { echo "terminal xterm-256color utf8"
    login_steps "$USER2_NAME" "$USER2_PASS"
    answer_steps y rw
    quit_steps; } > "$steps"
  call utf8 "$steps" || return 0
  node=$(door_node "$from" "$USER2_NAME")
  log_since "$from" | grep -qE "Node $node terminal type: [0-9]+x[0-9]+ UTF-8 " ||
    fail "the board did not find the caller's terminal UTF-8: $(log_since "$from" | grep 'terminal type' | tail -1)"
  check_log_visit "$from" "$USER2_NAME" "$node"
  check_door_bytes utf8 back
  check_box utf8 utf8
  check_charset "$HOME_DIR/vorlex.log" "$visits" "$USER2_NAME" "utf8 (terminal)"
  /usr/bin/python3 - "$CALLS/utf8" <<'PY' || fail "utf8: the box did not come from the door as UTF-8"
import sys
raw = open(sys.argv[1] + ".raw", "rb").read()
marks = dict(line.split() for line in open(sys.argv[1] + ".marks"))
door = raw[int(marks["door"]):int(marks["back"])]
sys.exit(0 if "┌".encode() in door and b"\xda" not in door else 1)
PY
}

# The door server's lines about the caller $2 (ALIAS@TAG) from its log's line $1 on: that the
# caller came over rlogin from the board, and the door's pid (printed).
served_door_pid() {
  tail -n +"$(($1 + 1))" "$SERVE_HOME/vorlex.log" 2>/dev/null |
    sed -nE "s/.*vorlex-serve: node [0-9]+: $2 from 127\.0\.0\.1:[0-9]+ \(rlogin \[SBBS\].*door pid ([0-9]+) in .*/\1/p" | tail -1
}

# Waits up to $3 seconds for the door server's log (from line $1 on) to tell that the door
# of caller $2 ended with exit code 0.
wait_served_exit() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    tail -n +"$(($1 + 1))" "$SERVE_HOME/vorlex.log" | grep -qE "vorlex-serve: node [0-9]+: $2's door pid [0-9]+ exit code 0 " && return 0
    sleep 0.1
  done
  fail "the door server logged no exit code 0 for $2's door: $(tail -n +"$(($1 + 1))" "$SERVE_HOME/vorlex.log" | grep -F "$2" | tail -3)"
}

# 6. The door server over rlogin, from the README's entry with Synchronet's rlogin module: the
# caller plays as ALIAS@SBBS, 20 answers, into the server's top ten, and is back at the
# board's menu when the door ends. With $1 "meet", the caller meets the other board's caller
# (both.sh) at the first question, through files in VORLEX_MEET.
play_serve() {
  step="a caller through the door server (rlogin)"
  say "$step"
  local from steps=$CALLS/serve.steps served pid first=""
  wait_idle
  from=$(log_mark)
  served=$(lines_of "$SERVE_HOME/vorlex.log")
  [ "${1:-}" != meet ] || first="touch $VORLEX_MEET/synchronet.in
timeout 120
wait-file $VORLEX_MEET/enigma.in"
  { login_steps "$USER1_NAME" "$USER1_PASS" "" 4
    answer_steps y "" "$SERVE_HOME/SFVORLEX.DAT"
    [ -z "$first" ] || echo "$first"
    answer_steps "" rrrrrrrrrrrrrrrrwwww "$SERVE_HOME/SFVORLEX.DAT"
    entry_steps
    logoff_steps; } > "$steps"
  call serve "$steps" || return 0
  pid=$(served_door_pid "$served" "$USER1_NAME@SBBS")
  [ -n "$pid" ] || fail "the door server's log tells of no rlogin caller $USER1_NAME@SBBS: $(tail -n +"$((served + 1))" "$SERVE_HOME/vorlex.log" | grep vorlex-serve | tail -5)"
  wait_served_exit "$served" "$USER1_NAME@SBBS" 10
  check_door_bytes serve back
  check_box serve cp437
  check_charset "$SERVE_HOME/vorlex.log" "$served" "$USER1_NAME@SBBS" "cp437 (terminal)"
  table_shows serve "$(entry_line 80 "TEST CALLER@SBBS")" ||
    fail "the table at the ENTER prompt does not show the caller as TEST CALLER@SBBS: $(cat "$CALLS/serve.table.screen")"
  log_since "$from" | grep -qE "Node [0-9]+ RLogin gate to 127\.0\.0\.1 port ${SERVE_RLOGIN##*:} " ||
    fail "the board's log tells of no rlogin gate to the door server: $(log_since "$from" | tail -10)"
}

# 7. A caller of the door server on a UTF-8 terminal who drops the connection while a question
# waits: the gate passes the door's bytes untranslated, so the door's probe finds the terminal
# UTF-8; when the caller hangs up on the board, the board closes the gate and the door ends
# within a second, with exit code 0.
play_serve_drop() {
  step="a caller of the door server who drops the connection"
  say "$step"
  local steps=$CALLS/servedrop.steps served pid i closed ms
  wait_idle
  served=$(lines_of "$SERVE_HOME/vorlex.log")
  { echo "terminal xterm-256color utf8"
    login_steps "$USER2_NAME" "$USER2_PASS" "" 4
    answer_steps y rw "$SERVE_HOME/SFVORLEX.DAT"
    echo "touch $CALLS/servedrop.ready"
    echo "wait-file $CALLS/servedrop.go"
    echo "close"; } > "$steps"
  call servedrop "$steps" & local pc=$!
  for ((i = 0; i < 1200; i++)); do
    [ -e "$CALLS/servedrop.ready" ] && break
    kill -0 $pc 2>/dev/null || break
    sleep 0.1
  done
  pid=$(served_door_pid "$served" "$USER2_NAME@SBBS")
  if [ ! -e "$CALLS/servedrop.ready" ] || [ -z "$pid" ] || [ ! -d "/proc/$pid" ]; then
    touch "$CALLS/servedrop.go"
    wait $pc || true
    fail "the caller did not reach the question with its door running (door pid '$pid')"
    return 0
  fi
  closed=$(date +%s%N)
  touch "$CALLS/servedrop.go"
  wait $pc || fail "the dropping caller's steps failed"
  for ((i = 0; i < 300; i++)); do
    [ -d "/proc/$pid" ] || break
    sleep 0.01
  done
  ms=$((($(date +%s%N) - closed) / 1000000))
  if [ -d "/proc/$pid" ]; then
    fail "the door ($pid) still runs 3 s after the caller dropped"
  elif [ "$ms" -gt 1000 ]; then
    fail "the door ended ${ms} ms after the caller dropped, more than a second"
  fi
  echo "   the door server's door ended ${ms} ms after the caller dropped"
  wait_served_exit "$served" "$USER2_NAME@SBBS" 5
  check_box servedrop utf8
  check_charset "$SERVE_HOME/vorlex.log" "$served" "$USER2_NAME@SBBS" "utf8 (terminal)"
}

main() {
  find_programs
  check_synchronet
  step="installing what the callers need"
  # The caller's terminal emulator, and strace to watch a door process end.
  need_packages python3-pyte strace
  trap 'stop_board; stop_server' EXIT
  trap 'exit 130' INT TERM HUP
  start_server
  make_board
  start_board
  say "Synchronet $("$SBBS_EXE/sbbs" version 2>/dev/null | sed -nE 's/.*Terminal Server ([^ ]+) +Compiled ([^ ]+).*/\1 \2/p' | head -1) on 127.0.0.1:$PORT, pid $SBBS_PID; the door server's rlogin on $SERVE_RLOGIN"
  CALLS=$BOARD/calls
  mkdir -p "$CALLS"
  if [ -n "${VORLEX_SERVE_HOME:-}" ]; then
    play_serve meet
  else
    play_one
    play_two
    play_drop
    play_socket
    play_utf8
    play_serve
    play_serve_drop
  fi
  step="stopping the board"
  local left
  left=$(door_pids)
  [ -z "$left" ] || fail "door processes left running after the visits: $left"
  if [ -n "$SERVE_PID" ]; then
    left=$(door_pids "$SERVE_HOME")
    [ -z "$left" ] || fail "the door server's doors left running after the visits: $left"
  fi
  stop_board
  stop_server
  echo "synchronet: $((SECONDS - started)) s"
  if [ "$failures" -ne 0 ]; then
    echo "synchronet: $failures check(s) failed; the board's log: $LOG" >&2
    exit 1
  fi
  echo "synchronet: all checks passed"
}

main "$@"
