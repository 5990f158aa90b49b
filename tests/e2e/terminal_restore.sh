#!/usr/bin/env bash
# The door on a real terminal (a tmux pane): the box glyphs show, every way out gives the
# terminal back as it was and leaves the last screen readable, the headless screen writes
# nothing, the dump file holds 25 lines, and a malformed setting stops the door at once.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work term

# A node folder with a small question file of 247-byte records.
NODE=$WORK/node
mkdir -p "$NODE"
write_questions "$NODE/SFVORLEX.DAT" 5 "Which planet is the largest?" ';' Jupiter Mars Venus Mercury 1

start_tmux term

# Whether the door whose process number the file $1 holds waits for a key with the pane
# showing each of the whole lines $2...: it sleeps then, as it does nowhere else on its way
# there, and a key typed before it waits would be flushed.
waits_showing() {
  local line
  grep -q '^State:[[:space:]]*S' "/proc/$(cat "$1")/status" 2>/dev/null || return 1
  shift
  for line; do shows_line "$line" || return 1; done
}

# One visit on the terminal, ended from outside: by a signal, or by the sysop's Shift-F1,
# once the door waits for its first key showing the lines $3... (by default the ANSI
# question; a terminal too short to show it passes others). Leaves $run/exit, $run/before
# and $run/after (stty -g), $run/running (the pane meanwhile).
visit() {
  local run=$1 how=$2
  shift 2
  local ready=("$@")
  [ ${#ready[@]} -gt 0 ] || ready=("$ANSI_PROMPT")
  mkdir -p "$run"
  cat > "$run/go.sh" <<EOF
cd "$NODE"
stty -g > "$run/before"
VORLEX_SCREEN_DUMP="$run/dump.txt" sh -c 'echo \$\$ > "$run/pid"; exec "$DOOR" /L'
echo \$? > "$run/exit"
stty -g > "$run/after"
EOF
  type_line "clear; sh $run/go.sh"
  if ! wait_file "$run/pid" 10 || ! wait_until 10 waits_showing "$run/pid" "${ready[@]}"; then
    fail "$how: the door did not come to its first question: ${ready[*]}"
    pane > "$run/running"
    return 1
  fi
  pane > "$run/running"
  case $how in
    shift-f1) tmux -L "$SOCKET" send-keys -t door S-F1 ;;
    *) kill -s "$how" "$(cat "$run/pid")" ;;
  esac
  if ! wait_file "$run/after" 10; then
    fail "$how: the door did not end"
    kill -KILL "$(cat "$run/pid")" 2>/dev/null || true
    return 1
  fi
  return 0
}

check_restored() {
  local run=$1 how=$2
  cmp -s "$run/before" "$run/after" || fail "$how: terminal modes differ after the door: $(cat "$run/before") / $(cat "$run/after")"
  # The shell takes a command again and echoes what is typed.
  type_line "echo AL''IVE-$how"
  wait_line "ALIVE-$how" 5 || fail "$how: the shell did not answer after the door"
  grep -qF "echo AL''IVE-$how" <<< "$(pane)" || fail "$how: what was typed did not echo"
}

# 1. Box glyphs on the running screen; SIGTERM ends with 1 and restores; the last screen
#    stays readable above the prompt; the dump holds 25 lines.
run=$WORK/term
if visit "$run" TERM; then
  grep -qE '^│.{47}│$' "$run/running" || fail "no box sides on the running screen"
  grep -qE '^└─{47}┘$' "$run/running" || fail "no bottom of the title box on the running screen"
  [ "$(cat "$run/exit")" = 1 ] || fail "SIGTERM: exit code $(cat "$run/exit"), expected 1"
  check_restored "$run" TERM
  # The alternate screen is gone; what shows of the door now is the last screen printed.
  after=$(pane -S -60)
  grep -qE '^└─{47}┘$' <<< "$after" || fail "the last screen is not readable after the door ended"
  grep -qE '^│.{47}│$' <<< "$after" || fail "the box sides are not in the last screen after exit"
  [ "$(wc -l < "$run/dump.txt")" = 25 ] || fail "dump has $(wc -l < "$run/dump.txt") lines, expected 25"
  grep -qE '^└─{47}┘$' "$run/dump.txt" || fail "the dump lacks the box's bottom row in UTF-8"
  if grep -q ' $' "$run/dump.txt"; then fail "the dump keeps trailing blanks"; fi
fi

# 2. The other ways out: SIGINT (1), SIGHUP as a lost carrier (0), the sysop's Shift-F1 as
#    tmux sends it (1), a crash (the shell sees the signal), each giving the terminal back.
for case in INT:1 HUP:0 shift-f1:1 SEGV:139; do
  how=${case%%:*}
  expected=${case##*:}
  run=$WORK/$how
  visit "$run" "$how" || continue
  [ "$(cat "$run/exit")" = "$expected" ] || fail "$how: exit code $(cat "$run/exit"), expected $expected"
  check_restored "$run" "$how"
done

# 3. Headless on a terminal: not one byte reaches it, and the dump still holds the screen.
#    Nothing shows while it runs; a node folder of its own without a top-ten bulletin tells
#    when the title box is drawn, as the door writes an empty bulletin right after it.
run=$WORK/none
mkdir -p "$run/node"
cp "$NODE/SFVORLEX.DAT" "$run/node/"
cat > "$run/go.sh" <<EOF
cd "$run/node"
VORLEX_SCREEN=none VORLEX_SCREEN_DUMP="$run/dump.txt" sh -c 'echo \$\$ > "$run/pid"; exec "$DOOR" /L'
echo \$? > "$run/exit"
EOF
type_line "clear"
only_the_prompt() { [ "$(pane | sed '/^$/d')" = '$' ]; }
wait_until 5 only_the_prompt || fail "none: the screen was not cleared: $(pane)"
tmux -L "$SOCKET" pipe-pane -t door "cat > $run/bytes"
type_line "sh $run/go.sh; echo DONE-NONE"
if wait_file "$run/pid" 10 && wait_until 10 test -e "$run/node/SFVORLEX.TOP"; then
  kill -TERM "$(cat "$run/pid")"
  wait_file "$run/exit" 10 || fail "none: the door did not end"
  wait_line "DONE-NONE" 5 || fail "none: the shell did not come back"
  tmux -L "$SOCKET" pipe-pane -t door
  [ "$(cat "$run/exit")" = 1 ] || fail "none: exit code $(cat "$run/exit"), expected 1"
  expected=$(printf '%s\n' "\$ sh $run/go.sh; echo DONE-NONE" "DONE-NONE" '$')
  shown=$(pane | sed '/^$/d')
  [ "$shown" = "$expected" ] || fail "none: the terminal shows more than the shell wrote: $shown"
  if grep -qaF -e $'\033[?1049' -e 'VORLEX' "$run/bytes"; then fail "none: screen bytes reached the terminal"; fi
  [ "$(wc -l < "$run/dump.txt")" = 25 ] || fail "none: dump has $(wc -l < "$run/dump.txt") lines, expected 25"
  grep -qE '^└─{47}┘$' "$run/dump.txt" || fail "none: the dump lacks the box"
else
  fail "none: the door did not start, or wrote no top-ten bulletin"
fi

# 4. Malformed settings: one line naming the variable and its value, and exit code 1.
for setting in 'VORLEX_SCREEN=bogus' 'VORLEX_SCREEN=tty' 'VORLEX_COM1=listen:99999' \
               'VORLEX_COM3=stdio,fast' 'VORLEX_UART=16551' 'VORLEX_SCREEN=/nonexistent/tty'; do
  variable=${setting%%=*}
  value=${setting#*=}
  rm -f "$WORK/bad-dump"
  status=0
  (cd "$NODE" && env "$setting" VORLEX_SCREEN_DUMP="$WORK/bad-dump" timeout 10 "$DOOR" /L \
     > "$WORK/bad-out" 2> "$WORK/bad-err" < /dev/null) || status=$?
  [ "$status" = 1 ] || fail "$setting: exit code $status, expected 1"
  [ "$(wc -l < "$WORK/bad-err")" = 1 ] || fail "$setting: $(wc -l < "$WORK/bad-err") lines on stderr, expected 1"
  grep -qF "$variable=\"$value\"" "$WORK/bad-err" || fail "$setting: message does not name it: $(cat "$WORK/bad-err")"
  [ ! -s "$WORK/bad-out" ] || fail "$setting: wrote to standard output"
done

# 5. A terminal smaller than the screen: the door still runs, and the sysop is told which
#    columns and rows it cannot show, while it runs and again after it ends.
tmux -L "$SOCKET" resize-window -t door -x 60 -y 20
run=$WORK/small
notice='Vorlex: 60x20 terminal: cols 61-80, rows 20-24 not shown'
if visit "$run" shift-f1 "$notice"; then
  grep -qxF "$notice" "$run/running" || fail "small: no notice of what does not fit on the running screen"
  [ "$(cat "$run/exit")" = 1 ] || fail "small: exit code $(cat "$run/exit"), expected 1"
  grep -qxF "$notice" <<< "$(pane -S -60)" || fail "small: no notice of what did not fit after the door ended"
fi

finish terminal_restore
