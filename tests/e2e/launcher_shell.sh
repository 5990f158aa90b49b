#!/usr/bin/env bash
# The launcher and the door from a shell in a real terminal (a tmux pane), as a sysop tries
# them and as ENiGMA½ runs them. --help and --version answer on standard output with exit
# code 0 and start nothing; a line that cannot be opened is reported once, under the name it
# was given by. Then the launcher with the pane as the caller's one terminal for standard
# input, output and error, as ENiGMA½ hands a native door a pty: the caller plays and never
# sees the sysop's messages, which are in the home's log (in local time, with the node and
# the process); a door that stops at its start for a bad setting logs that too.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}"
find_door
make_work shell
LAUNCHER=$(dirname "$DOOR")/vorlex-door

in_history() { pane -S -300 | grep -qF -- "$1"; }
wait_pane() { wait_until "$2" in_history "$1"; }
# A line of the pane that is the text and nothing else: the output of an echo, not the typed
# command that holds it.
line_in_history() { pane -J -S -300 | grep -qxF -- "$1"; }
# The pane's text (with its history) after the command $2... typed in the shell has ended;
# the exit code in $WORK/$1.exit.
run_in_pane() {
  local name=$1
  shift
  tmux -L "$SOCKET" clear-history -t door
  type_line "clear; $*; echo \$? > $WORK/$name.exit; echo DONE-$name"
  wait_until 20 line_in_history "DONE-$name" || { fail "$name: the command did not end: $(pane)"; return 1; }
  # Joined: a line the 80 columns wrapped is one line again.
  pane -J -S -300 | grep -v -e "DONE-$name" -e '^\$' -e '^ *$' > "$WORK/$name.pane" || true
}
count_in() { grep -cF -- "$2" "$1" || true; }

start_tmux shell
home=$WORK/home
node=$WORK/node
drops=$WORK/drops
mkdir -p "$home" "$node" "$drops"
cp "$VORLEX_DATA/SFVORLEX.DAT" "$home/"
cp "$VORLEX_DATA/SFVORLEX.DAT" "$node/"
printf '%s\r\n' 0 "Pat Shell" "" "" 19200 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 19200 > "$node/SFDOORS.DAT"
# ENiGMA½'s DOOR32.SYS: telnet, handle -1 (standard input and output), node 1.
printf '%s\r\n' 2 -1 115200 "ENiGMA 0.5.0" 1 "Ann Miller" "Ann Miller" 30 546 1 1 > "$drops/door32.sys"

# --help and --version, on standard output alone.
for program in "$LAUNCHER" "$DOOR"; do
  name=$(basename "$program")
  (cd "$node" && "$program" --version) > "$WORK/version.out" 2> "$WORK/version.err" || fail "$name --version: exit code $?"
  [ "$(cat "$WORK/version.out")" = "$name 1.0.0" ] || fail "$name --version says \"$(cat "$WORK/version.out")\""
  [ -s "$WORK/version.err" ] && fail "$name --version wrote to standard error: $(cat "$WORK/version.err")"
  (cd "$node" && "$program" --help) > "$WORK/help.out" 2> "$WORK/help.err" || fail "$name --help: exit code $?"
  grep -q "^usage: $name " "$WORK/help.out" || fail "$name --help has no usage line: $(cat "$WORK/help.out")"
  [ -s "$WORK/help.err" ] && fail "$name --help wrote to standard error: $(cat "$WORK/help.err")"
done
ls "$node" | grep -qvx -e SFVORLEX.DAT -e SFDOORS.DAT && fail "--help or --version left files in the node folder: $(ls "$node")"

# In the pane: what the sysop reads after each command.
if run_in_pane help "$LAUNCHER -h"; then
  grep -q '^usage: vorlex-door ' "$WORK/help.pane" || fail "vorlex-door -h in the pane: $(cat "$WORK/help.pane")"
  grep -qi 'no such file' "$WORK/help.pane" && fail "vorlex-door -h took -h for a drop file"
  [ "$(cat "$WORK/help.exit")" = 0 ] || fail "vorlex-door -h: exit code $(cat "$WORK/help.exit")"
fi
if run_in_pane doorversion "cd $node && $DOOR --version && $DOOR /L --help | head -1"; then
  [ "$(head -2 "$WORK/doorversion.pane")" = "sfvorlex 1.0.0
usage: sfvorlex [/L] [/Dn] [/P PATH]" ] || fail "sfvorlex --version and /L --help in the pane: $(cat "$WORK/doorversion.pane")"
fi
# A line that cannot be opened: once, by the name it was given.
for spec in fd:77 tty:/dev/vorlex-none; do
  if run_in_pane door-line "cd $node && VORLEX_COM1=$spec $DOOR"; then
    [ "$(count_in "$WORK/door-line.pane" "$spec:")" = 1 ] || fail "sfvorlex, VORLEX_COM1=$spec: not reported once: $(cat "$WORK/door-line.pane")"
    [ "$(cat "$WORK/door-line.exit")" = 1 ] || fail "sfvorlex, VORLEX_COM1=$spec: exit code $(cat "$WORK/door-line.exit")"
  fi
  if run_in_pane launcher-line "$LAUNCHER --home $home --line $spec $drops"; then
    [ "$(count_in "$WORK/launcher-line.pane" "vorlex-door: --line $spec: ")" = 1 ] &&
      [ "$(wc -l < "$WORK/launcher-line.pane")" = 1 ] ||
      fail "vorlex-door --line $spec: not one line naming --line: $(cat "$WORK/launcher-line.pane")"
    grep -qF VORLEX_COM "$WORK/launcher-line.pane" && fail "vorlex-door --line $spec: reported as a VORLEX_COM setting"
    [ "$(cat "$WORK/launcher-line.exit")" = 1 ] || fail "vorlex-door --line $spec: exit code $(cat "$WORK/launcher-line.exit")"
  fi
done
[ -e "$home/nodes" ] && fail "a launch with a bad --line made the node folders"
[ "$(grep -c -- ': vorlex-door: --line ' "$home/vorlex.log" 2>/dev/null)" = 2 ] ||
  fail "the home's log does not hold the two --line refusals: $(cat "$home/vorlex.log" 2>&1)"
rm -f "$home/vorlex.log"

# ENiGMA½'s way: the pane is the caller's terminal and the door's standard error.
type_line "clear; $LAUNCHER --home $home $drops/door32.sys; echo EXIT-enigma=\$?"
if wait_pane 'ANSI/GRAPHICS? [y/n]' 10; then
  tmux -L "$SOCKET" send-keys -t door n
  wait_pane ']?' 10 || fail "enigma: no question after the ANSI answer: $(pane)"
  tmux -L "$SOCKET" send-keys -t door Q
  wait_pane 'EXIT-enigma=' 10 || fail "enigma: the door did not end after Q: $(pane)"
  in_history 'EXIT-enigma=0' || fail "enigma: $(pane -S -300 | grep EXIT-enigma)"
  in_history 'UART detected' && fail "enigma: the sysop's UART message reached the caller's terminal"
  stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
  grep -qxE "$stamp node 1 pid [0-9]+: ■ 16550 UART detected\\." "$home/vorlex.log" 2>/dev/null ||
    fail "enigma: the home's log lacks the UART message: $(cat "$home/vorlex.log" 2>&1)"
else
  fail "enigma: the caller got no ANSI question: $(pane)"
fi

# The door stops at its start on a bad setting: on the caller's terminal before the line is
# the door's, and in the log, stamped in local time (a clock set nine hours east of UTC).
rm -f "$home/vorlex.log"
if run_in_pane badsetting "TZ=Etc/GMT-9 faketime -f '@2026-12-22 23:59:50' env VORLEX_UART=16551 $LAUNCHER --home $home $drops/door32.sys"; then
  [ "$(cat "$WORK/badsetting.exit")" = 1 ] || fail "a bad setting: exit code $(cat "$WORK/badsetting.exit")"
  grep -qF 'Vorlex: bad setting VORLEX_UART="16551"' "$WORK/badsetting.pane" || fail "a bad setting: not in the pane: $(cat "$WORK/badsetting.pane")"
  grep -qE '^2026-12-22 23:59:5[0-9] node 1 pid [0-9]+: Vorlex: bad setting VORLEX_UART="16551": ' "$home/vorlex.log" 2>/dev/null &&
    [ "$(wc -l < "$home/vorlex.log")" = 1 ] ||
    fail "a bad setting: the home's log is not its one line in local time: $(cat "$home/vorlex.log" 2>&1)"
fi

finish launcher_shell
