#!/usr/bin/env bash
# The door's last words stay readable: each way the door stops before a visit leaves its
# message on the visible screen of a 25-row terminal after the exit, above the shell's next
# lines, and on standard error when it runs headless. Exit code 1 each time.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}"
find_door
make_work lastwords
start_tmux lastwords

# name | door parameters | what the node folder holds | the line to read
endings=(
  "nodata|/L|nothing|Vorlex data file not found!"
  "empty|/L|an empty question file|Vorlex data file holds no questions!"
  "nodrop||the questions, no drop file|SFDOORS.DAT not found!"
)

prepare() {
  local node=$1 holds=$2
  rm -rf "$node"
  mkdir -p "$node"
  case $holds in
    "an empty question file") : > "$node/SFVORLEX.DAT" ;;
    "the questions, no drop file") cp "$VORLEX_DATA/SFVORLEX.DAT" "$node/" ;;
  esac
}

on_screen() { pane | grep -qF -- "$1"; }

for ending in "${endings[@]}"; do
  IFS='|' read -r name parameters holds line <<<"$ending"
  node=$WORK/$name

  # In the terminal: what is left on the visible screen once the shell is back. The quotes
  # keep the typed command from showing the text the wait looks for.
  prepare "$node" "$holds"
  tmux -L "$SOCKET" send-keys -t door -l \
    "clear; cd '$node' && timeout --foreground 20 '$DOOR' $parameters; echo EXIT-$name''=\$?"
  tmux -L "$SOCKET" send-keys -t door Enter
  if ! wait_until 25 on_screen "EXIT-$name="; then
    fail "$name: the door did not end"
    continue
  fi
  on_screen "EXIT-$name=1" || fail "$name: $(pane | grep "EXIT-$name="), expected exit code 1"
  type_line "echo NEXT-$name; echo LINE-$name"
  wait_until 5 on_screen "LINE-$name" || fail "$name: the shell did not answer"
  on_screen "$line" || { pane >&2; fail "$name: \"$line\" is not on the screen after the exit"; }

  # Headless: the same words on standard error, nothing on standard output.
  prepare "$node" "$holds"
  set +e
  (cd "$node" && VORLEX_SCREEN=none timeout 20 "$DOOR" $parameters >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null)
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "$name headless: exit code $rc, expected 1"
  grep -qxF -- "$line" "$WORK/$name.err" || fail "$name headless: standard error lacks \"$line\": $(cat "$WORK/$name.err")"
  [ ! -s "$WORK/$name.out" ] || fail "$name headless: standard output holds $(head -c 200 "$WORK/$name.out")"
done

finish last_words
