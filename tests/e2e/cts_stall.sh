#!/usr/bin/env bash
# A caller on a stdio line who stops reading while the door writes: the door's standard input
# and output are FIFOs of 4 KiB, the sysop's screen a pty (tests/e2e/lib/stall_caller.py).
# Once the FIFO and the line's own buffer are full the line drops CTS and the door's output is
# held. The stall ends as the transmit path's rule says, on a stdio line as on any other:
# data from the caller, or a key on the sysop's keyboard, sets the output moving again (the
# door then plays on and takes the caller's q), and a caller who hangs up during the stall
# ends the door with exit code 0. Bounds are generous (20 s for what takes about 5); the
# figures are printed.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work ctsstall

for how in data key hangup; do
  node=$WORK/$how/node
  mkdir -p "$node"
  write_questions "$node/SFVORLEX.DAT" 5 "Stall question %d, long enough to fill a line" ';' Right Wrong "Wrong too" "Not this" 1
  printf '%s\r\n' 0 "Stella Staller" "" "" 38400 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 38400 > "$node/SFDOORS.DAT"
  timeout 120 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/stall_caller.py" "$DOOR" "$node" "$WORK/$how" "$how" ||
    fail "$how: the stall did not end as it should (see above); the door's standard error: $(cat "$WORK/$how/err" 2>/dev/null)"
  [ -s "$WORK/$how/err" ] && fail "$how: the door wrote to standard error: $(cat "$WORK/$how/err")"
done

finish cts_stall
