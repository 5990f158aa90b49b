#!/usr/bin/env bash
# A telnet caller who hangs up at the top ten's 45-second prompts: the door runs in a real
# terminal (an 80x25 tmux pane) as the sysop's screen with a remote caller on COM1
# (listen:, telnet), and the caller closes the connection at the ANSI question, or at the
# ENTER prompt after entering the top ten with 20 right answers. Either way the door is gone
# within a second of the close, exit code 0 as for every lost carrier, its last screen ends
# at the prompt the caller left (nothing written after it), the caller never got the
# goodbye, standard error holds only the line on where the door waited for its caller, and
# the shell in the pane answers again.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work hangupprompts
start_tmux hangupprompts

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Doors of this run still going at exit are stopped by their numbers.
leftovers=()
stop_leftovers() {
  local pid
  for pid in "${leftovers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  cleanup
}
trap stop_leftovers EXIT

node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 5 "Hang-up question %d" ';' Right Wrong "Wrong too" "Not this" 1
printf '%s\r\n' 0 "Hank Hangup" "" "" 38400 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 38400 > "$node/SFDOORS.DAT"

# name | the caller's steps before it closes (;-separated) | the last line of the door's screen
cases=(
  "ansi|wait ANSI/GRAPHICS|$ANSI_PROMPT"
  "enter|wait ANSI/GRAPHICS;send n;wait-cursor ]?;$(printf 'answer 1;%.0s' {1..20})send q;wait ENTER key|     Press your ENTER key to continue"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name steps last <<<"$row"
  run=$WORK/$name
  mkdir -p "$run"
  port=$(free_port)
  rm -f "$node/SFVORLEX.TOP" "$node/SFVORLEX.CLR"
  cat > "$run/go.sh" <<EOF
cd "$node"
VORLEX_COM1=listen:127.0.0.1:$port VORLEX_SCREEN_DUMP="$run/dump" \
  sh -c 'echo \$\$ > "$run/pid"; exec "$DOOR" /D30' 2>"$run/err"
echo \$? > "$run/exit"
EOF
  type_line "clear; sh $run/go.sh"
  if ! wait_file "$run/pid" 10; then
    fail "$name: the door did not start: $(pane)"
    continue
  fi
  leftovers+=("$(cat "$run/pid")")
  if ! wait_until 20 grep -q "COM1: waiting for a caller on 127.0.0.1:$port" "$run/err"; then
    fail "$name: the door does not wait for a caller on $port: $(cat "$run/err")"
    continue
  fi
  tr ';' '\n' <<<"$steps" > "$run/steps"
  echo close >> "$run/steps"
  if ! timeout 60 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$port" \
      "$run/steps" "$run/raw" "$run/screen"; then
    fail "$name: the caller did not reach its prompt; its screen: $(cat "$run/screen")"
    continue
  fi
  if ! wait_until 1 test -s "$run/exit"; then
    fail "$name: the door still runs a second after the caller hung up: $(pane)"
    wait_until 60 test -s "$run/exit" || true
  fi
  [ "$(cat "$run/exit" 2>/dev/null)" = 0 ] || fail "$name: exit code $(cat "$run/exit" 2>/dev/null), not 0"
  [ "$(grep -v '^ *$' "$run/dump" | tail -1)" = "$last" ] ||
    fail "$name: the door's last screen does not end at the prompt: $(cat "$run/dump")"
  grep -qaF 'Thank you for playing' "$run/raw" && fail "$name: the caller who hung up got the goodbye"
  [ "$(cat "$run/err")" = "COM1: waiting for a caller on 127.0.0.1:$port" ] ||
    fail "$name: standard error holds more than where the door waited: $(cat "$run/err")"
  if [ "$name" = enter ]; then
    grep -qa 'HANK HANGUP' "$node/SFVORLEX.TOP" || fail "$name: the entry before the prompt is not in the top ten"
  fi
  type_line "echo answered-$name"
  wait_line "answered-$name" 5 || fail "$name: the shell in the pane does not answer after the door: $(pane)"
done

finish hangup_at_prompts
