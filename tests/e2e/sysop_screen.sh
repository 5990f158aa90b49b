#!/usr/bin/env bash
# The sysop's screen in a tmux pane of 80 x 25, read back as the sysop reads it.
# 1. A door waiting on a telnet port for a caller, who comes with the real telnet program in
#    a second window: at the ANSI question row 25 is the status line with the caller's name
#    (the door told the sysop that it waited before the screen stood, and says it once).
# 2. A local game waiting at a question while the pane changes its size (80x25, 80x20, 80x25,
#    60x20, 40x10, 80x25): after each change the pane shows what fits of the screen, its
#    top-left part with row 25 on the pane's last row, and nothing else; a smaller pane tells
#    the sysop for a moment on that row what it leaves out. The screen as the door ends
#    holds the rows the pane showed.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work sysopscreen
start_tmux sysopscreen

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Doors of this run still going at exit are stopped by their numbers.
doors=()
stop_doors() {
  local pid
  for pid in "${doors[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  cleanup
}
trap stop_doors EXIT

# Whether the door whose process number the file $1 holds sleeps, waiting for a key.
sleeps() { grep -q '^State:[[:space:]]*S' "/proc/$(cat "$1")/status" 2>/dev/null; }
waits_at() { sleeps "$1" && at_prompt "$2"; }

# Starts the door in the pane from folder $1 with the environment and arguments $3...,
# standard error on the pane; the process number goes to $2.pid, the exit code to $2.exit.
run_door() {
  local node=$1 run=$2
  shift 2
  cat > "$run.sh" <<EOF
cd "$node"
env $1 sh -c 'echo \$\$ > "$run.pid"; exec "$DOOR" $2'
echo \$? > "$run.exit"
EOF
  type_line "clear; sh $run.sh"
  wait_file "$run.pid" 10 || { fail "$run: the door did not start"; return 1; }
  doors+=("$(cat "$run.pid")")
}

# 1. A telnet caller on a listening line.
node=$WORK/remote
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 3 "Remote question %d" ';' Alpha Beta Gamma Delta 2
printf '%s\r\n' 0 "Rita Remote" "" "" 19200 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" FALSE 19200 > "$node/SFDOORS.DAT"
STATUS='User: Rita Remote                      Security: 10        Baud: 19200'
port=$(free_port)
waiting="COM1: waiting for a caller on 127.0.0.1:$port"
run=$WORK/listen
if run_door "$node" "$run" "VORLEX_COM1=listen:127.0.0.1:$port" /D600; then
  if wait_line "$waiting" 10; then
    tmux -L "$SOCKET" new-window -d -t door -n caller "telnet 127.0.0.1 $port"
    if wait_until 20 waits_at "$run.pid" "$ANSI_PROMPT"; then
      shown=$(pane)
      row25=$(sed -n 25p <<<"$shown")
      [ "$row25" = "$STATUS" ] || fail "listen: at the ANSI question row 25 reads \"$row25\", expected the status line"
      caller=$(tmux -L "$SOCKET" capture-pane -p -t door:caller)
      grep -qxF -- "$ANSI_PROMPT" <<<"$caller" || fail "listen: the caller's telnet does not show the ANSI question: $caller"
      grep -qF 'User:' <<<"$caller" && fail "listen: the status line reached the caller"
      # The caller declines ANSI and quits at the first question.
      tmux -L "$SOCKET" send-keys -t door:caller n
      wait_until 20 waits_at "$run.pid" "$PROMPT" || fail "listen: no question came: $(pane)"
      [ "$(pane | sed -n 25p)" = "$STATUS" ] || fail "listen: at the question row 25 reads \"$(pane | sed -n 25p)\""
      tmux -L "$SOCKET" send-keys -t door:caller q
      wait_file "$run.exit" 20 || fail "listen: the door did not end"
      [ "$(cat "$run.exit" 2>/dev/null)" = 0 ] || fail "listen: exit code $(cat "$run.exit" 2>/dev/null), expected 0"
      # Standard error stands above the last screen: the wait, told once.
      after=$(pane -S -80)
      [ "$(grep -cxF -- "$waiting" <<<"$after")" = 1 ] ||
        fail "listen: after the exit the terminal tells the wait $(grep -cxF -- "$waiting" <<<"$after") times: $after"
      grep -qxF 'Thank you for playing Vorlex!' <<<"$after" || fail "listen: no last screen after the exit: $after"
    else
      fail "listen: the door did not come to the ANSI question: $(pane)"
    fi
  else
    fail "listen: the door did not tell the sysop that it waits: $(pane)"
  fi
fi

# 2. A local game and a pane that changes its size.
node=$WORK/local
mkdir -p "$node"
write_questions "$node/SFVORLEX.DAT" 3 "Local question %d" ';' Alpha Beta Gamma Delta 2
run=$WORK/resize
if run_door "$node" "$run" "VORLEX_SCREEN_DUMP=$run.dump" "/L /D600"; then
  wait_until 10 waits_at "$run.pid" "$ANSI_PROMPT" || fail "resize: no ANSI question: $(pane)"
  tmux -L "$SOCKET" send-keys -t door n
  if wait_until 10 waits_at "$run.pid" "$PROMPT"; then
    pane > "$WORK/reference"
    [ "$(sed -n 25p "$WORK/reference")" = 'User: Local Usage                      Security: 10        Baud: N/A' ] ||
      fail "resize: row 25 before the changes: $(sed -n 25p "$WORK/reference")"

    # The pane expected at W x H from the 80x25 reference, with the text $3 on its last row
    # in place of row 25 when given.
    expected() {
      /usr/bin/python3 - "$WORK/reference" "$1" "$2" "${3-}" <<'PY'
import sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n")[:25]
width, height, notice = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
shown = rows if height >= 25 else rows[:height - 1] + [rows[24]]
if notice and height <= 25:
    shown[height - 1] = notice
shown += [""] * (height - len(shown))
print("\n".join(line[:width].rstrip() for line in shown))
PY
    }
    shows() { [ "$(pane)" = "$1" ]; }

    for size in 80x20 80x25 60x20 40x10 80x25; do
      columns=${size%x*}
      rows=${size#*x}
      tmux -L "$SOCKET" resize-window -t door -x "$columns" -y "$rows"
      want=$(expected "$columns" "$rows")
      if [ "$rows" -lt 25 ] || [ "$columns" -lt 80 ]; then
        missing="rows $rows-24"
        [ "$columns" -lt 80 ] && missing="cols $((columns + 1))-80, $missing"
        notice="Vorlex: ${columns}x$rows terminal: $missing not shown"
        # The notice covers the last row for a few seconds, then row 25 comes back there.
        wait_until 5 shows "$(expected "$columns" "$rows" "$notice")" ||
          fail "$size: the pane with the notice differs:
$(diff <(expected "$columns" "$rows" "$notice") <(pane) || true)"
      fi
      wait_until 10 shows "$want" || fail "$size: the pane differs from the screen:
$(diff <(echo "$want") <(pane) || true)"
    done

    kill -TERM "$(cat "$run.pid")"
    wait_file "$run.exit" 10 || fail "resize: the door did not end"
    # The screen as the door ended (its status row cleared by then) is the one the pane showed.
    diff <(sed -n 1,24p "$WORK/reference") <(sed -n 1,24p "$run.dump") > "$WORK/dump.diff" ||
      fail "resize: the screen at the end differs from the pane before the changes: $(cat "$WORK/dump.diff")"
  else
    fail "resize: the door did not come to its first question: $(pane)"
  fi
fi

finish sysop_screen
