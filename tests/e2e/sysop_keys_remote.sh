#!/usr/bin/env bash
# The sysop's two keys with a caller on a telnet line: the door runs in a real terminal (an
# 80x25 tmux pane) as the sysop's screen, a remote drop file puts the caller on COM1, and the
# sysop presses the key in the pane as tmux sends it while the caller waits at a question.
# - Shift-F1 sends the caller back: the message reaches the caller, the door ends with 1.
# - Shift-F9 hangs up: with the modem obeying DTR the DTR drop alone ends the call (no
#   escape characters reach the caller); with `nodtr` the modem keeps the call through the
#   drop, and the escape characters, the modem's "0" and ATH end it (the escapes reach the
#   caller, ATH does not). Either way no goodbye follows, and the next carrier check ends
#   the door with 0.
# After each case the caller's connection has been closed by the door and no door is left.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work sysopremote
start_tmux sysopremote

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Doors and callers of this run still going at exit are stopped by their numbers (a door
# ends through its exit hooks, a caller's timeout ends the caller).
leftovers=()
stop_leftovers() {
  local pid
  for pid in "${leftovers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  cleanup
}
trap stop_leftovers EXIT

node=$WORK/node
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 3 "Sysop key question %d" ';' Alpha Beta Gamma Delta 3
# A caller at 19200 bits per second on COM1.
printf '%s\r\n' 0 "Rita Remote" "" "" 19200 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 19200 > "$node/SFDOORS.DAT"

# Whether the door whose process number the file $1 holds sleeps with the pane showing the
# answer prompt: it waits for the answer then, after the flush that would drop an earlier key.
waits_at_prompt() {
  grep -q '^State:[[:space:]]*S' "/proc/$(cat "$1")/status" 2>/dev/null && at_prompt "$PROMPT"
}

# Door processes whose folder is the node folder, by number.
doors_in_node() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(cat "$proc/comm" 2>/dev/null)" = sfvorlex ] &&
      [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$node" ] && echo "${proc#/proc/}"
  done
  return 0
}

# name | line options | key | exit code | what the caller gets after the prompt (Python escapes)
cases=(
  "shift-f1||S-F1|1|\r\n\r\nYour Sysop is returning you to SPITFIRE!\r\n"
  "shift-f9||S-F9|0|\r\n"
  "shift-f9-nodtr|,nodtr|S-F9|0|\r\n\x01\x01\x01"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name options key expected_exit expected_tail <<<"$row"
  run=$WORK/$name
  mkdir -p "$run"
  port=$(free_port)
  cat > "$run/go.sh" <<EOF
cd "$node"
VORLEX_COM1=listen:127.0.0.1:$port,telnet$options sh -c 'echo \$\$ > "$run/pid"; exec "$DOOR" /D90'
echo \$? > "$run/exit"
EOF
  type_line "clear; sh $run/go.sh"
  if ! wait_file "$run/pid" 10; then
    fail "$name: the door did not start: $(pane)"
    continue
  fi
  leftovers+=("$(cat "$run/pid")")
  if ! wait_line "COM1: waiting for a caller on 127.0.0.1:$port" 20; then
    fail "$name: the door does not wait for a caller on $port: $(pane)"
    continue
  fi

  # The caller declines ANSI and stays until the door closes the connection; after Shift-F1
  # it first waits for the message.
  {
    echo "wait ANSI/GRAPHICS"
    echo "send n"
    [ "$key" = S-F1 ] && echo "wait Your Sysop is returning you to SPITFIRE!"
    echo "wait-closed"
  } > "$run/steps"
  timeout 60 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$port" \
    "$run/steps" "$run/raw" "$run/screen" 2> "$run/caller.err" &
  caller=$!
  leftovers+=("$caller")

  if ! wait_until 20 waits_at_prompt "$run/pid"; then
    fail "$name: the door did not come to the answer prompt: $(pane)"
    continue
  fi
  tmux -L "$SOCKET" send-keys -t door "$key"

  # Hanging up through the modem's commands takes a few seconds of guard time and replies.
  wait_file "$run/exit" 30 || fail "$name: the door did not end after $key"
  [ "$(cat "$run/exit" 2>/dev/null)" = "$expected_exit" ] ||
    fail "$name: exit code $(cat "$run/exit" 2>/dev/null), expected $expected_exit"
  # The caller's own limits end it within a minute.
  status=0
  wait "$caller" || status=$?
  if [ "$status" != 0 ]; then
    fail "$name: the caller's steps did not all succeed (was the connection closed?): $(cat "$run/caller.err" 2>/dev/null) screen: $(grep -v "^ *$" "$run/screen" 2>/dev/null)"
  fi

  # Byte for byte what the caller got after the last prompt.
  /usr/bin/python3 - "$run/raw" "$expected_tail" <<'PY' || fail "$name: the caller's bytes after the prompt differ (see above)"
import sys
raw = open(sys.argv[1], "rb").read()
expected = sys.argv[2].encode("latin-1").decode("unicode_escape").encode("latin-1")
prompt = b"Enter Answer: [1,2,3,4,<Q>uit to SPITFIRE]? "
if prompt not in raw:
    sys.exit(f"no answer prompt reached the caller: {raw[-200:]!r}")
tail = raw.rsplit(prompt, 1)[1]
if tail != expected:
    sys.exit(f"after the prompt: {tail!r}, expected {expected!r}")
PY
  if [ "$key" = S-F1 ]; then
    grep -qxF 'Your Sysop is returning you to SPITFIRE!' <<<"$(sed 's/ *$//' "$run/screen")" ||
      fail "$name: the caller's screen lacks the message: $(cat "$run/screen")"
    grep -qF 'Your Sysop is returning you to SPITFIRE!' <<<"$(pane -S -30)" ||
      fail "$name: the sysop's screen lacks the message"
  fi

  # The listen notice reached the terminal before the screen stood; the last words after the
  # exit do not tell it again, as if the door still waited.
  waiting=$(pane -S -60 | grep -c 'waiting for a caller' || true)
  [ "$waiting" -le 1 ] || fail "$name: the sysop was told $waiting times that the door waits for a caller"

  left=$(doors_in_node)
  [ -z "$left" ] || fail "$name: door processes left behind: $left"
done

finish sysop_keys_remote
