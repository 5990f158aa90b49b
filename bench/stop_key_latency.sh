#!/usr/bin/env bash
# Time from an answer typed together with a stop key to the next prompt on the sysop's
# screen, in a real terminal (tmux, 80 x 25), beside the same for a plain answer. Prints
# one line per answer: the keys and the milliseconds.
set -euo pipefail
bin=${1:-$(cd "$(dirname "$0")/../build/bin" && pwd)}
work=$(mktemp -d /tmp/vorlex-bench-stopkey.XXXXXX)
socket=vorlex-bench-stopkey-$$
trap 'tmux -L $socket kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/SFVORLEX.DAT" <<'PY'
import sys
def field(text, size):
    data = text.encode()
    return bytes([len(data)]) + data.ljust(size, b" ")
rec = field("The only question", 60) + field("\\", 60) + b"".join(field(a, 30) for a in ["One", "Two", "Three", "Four"]) + b"2"
open(sys.argv[1], "wb").write(rec)
PY
tmux -L $socket -f /dev/null new-session -d -s door -x 80 -y 25 -e TERM=tmux-256color -e LANG=C.UTF-8 \
  "cd $work && $bin/sfvorlex /L /D30; sleep 5"
pane() { tmux -L $socket capture-pane -p -t door; }
# The screen changed since $1 and the cursor stands right after the end of a prompt.
prompted_since() {
  local screen x y row
  screen=$(pane)
  [ "$screen" != "$1" ] || return 1
  read -r x y < <(tmux -L $socket display -p -t door '#{cursor_x} #{cursor_y}')
  row=$(sed -n "$((y + 1))p" <<<"$screen")
  [[ ${#row} -lt $x && $row == *"]?" ]]
}
until tmux -L $socket capture-pane -p -t door | grep -q 'ANSI/GRAPHICS'; do sleep 0.01; done
tmux -L $socket send-keys -t door n
until prompted_since ""; do sleep 0.01; done
for keys in "2" "2 " "3" $'2\x0b' "1" $'2\x03' "2 " "2"; do
  sleep 0.2  # the door flushes keys typed before its prompt's wait begins
  before=$(pane)
  start=$(date +%s%N)
  tmux -L $socket send-keys -t door -l "$keys"
  until prompted_since "$before"; do :; done
  end=$(date +%s%N)
  printf '%-12q %7.1f ms\n' "$keys" "$(( (end - start) / 10000 ))e-2"
done
