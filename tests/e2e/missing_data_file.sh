#!/usr/bin/env bash
# The door in a real terminal (a tmux pane) in a node folder without SFVORLEX.DAT: it says
# so, adds "Returning to SPITFIRE!" only when not started with /L, ends with exit code 1,
# creates nothing in the folder, and gives the terminal back as it found it.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
find_door
make_work missing

in_history() { pane -S -200 | grep -qF -- "$1"; }
# Waits up to $2 seconds for text in the pane or its history.
wait_pane() { wait_until "$2" in_history "$1"; }

start_tmux missing

# One visit: $1 names the run, the rest are the door's parameters. Leaves in $WORK/$1 the
# terminal modes before and after, the final screen dump, and the pane's text.
visit() {
  local name=$1
  shift
  local run=$WORK/$name
  mkdir -p "$run/node"
  cat > "$run/go.sh" <<EOF
cd "$run/node"
stty -g > "$run/before"
VORLEX_SCREEN_DUMP="$run/dump.txt" timeout --foreground 20 "$DOOR" $*
echo "EXIT-$name=\$?"
stty -g > "$run/after"
EOF
  tmux -L "$SOCKET" clear-history -t door
  type_line "clear; sh $run/go.sh"
  if ! wait_pane "EXIT-$name=" 25; then
    pane -S -200 >&2
    fail "$name: the door did not end"
    return 1
  fi
  pane -S -200 > "$run/pane"
  return 0
}

check_visit() {
  local name=$1 returning=$2
  local run=$WORK/$name
  grep -qx "EXIT-$name=1" "$run/pane" || fail "$name: $(grep "EXIT-$name=" "$run/pane"), expected exit code 1"
  grep -qF "Vorlex data file not found!" "$run/pane" || fail "$name: no \"Vorlex data file not found!\" in the pane"
  if [ "$returning" = yes ]; then
    grep -qF "Returning to SPITFIRE!" "$run/pane" || fail "$name: no \"Returning to SPITFIRE!\" in the pane"
  elif grep -qF "Returning to SPITFIRE" "$run/pane"; then
    fail "$name: \"Returning to SPITFIRE!\" written in a local visit"
  fi
  # The final screen: the message on row 1, the second line or nothing on row 2.
  [ "$(sed -n 1p "$run/dump.txt")" = "Vorlex data file not found!" ] || fail "$name: dump row 1 is $(sed -n 1p "$run/dump.txt")"
  local row2=""
  [ "$returning" = yes ] && row2="Returning to SPITFIRE!"
  [ "$(sed -n 2p "$run/dump.txt")" = "$row2" ] || fail "$name: dump row 2 is $(sed -n 2p "$run/dump.txt")"
  [ -z "$(ls -A "$run/node")" ] || fail "$name: the door left files in the node folder: $(ls -A "$run/node")"
  cmp -s "$run/before" "$run/after" || fail "$name: terminal modes differ after the door"
  type_line "echo AL''IVE-$name"
  wait_pane "ALIVE-$name" 5 || fail "$name: the shell did not answer after the door"
}

if visit local /L; then check_visit local no; fi
if visit remote; then check_visit remote yes; fi

finish missing_data_file
