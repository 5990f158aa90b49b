#!/usr/bin/env bash
# A caller over telnet who qualifies for the top ten while another node holds the table's lock
# (tests/e2e/lib/lock_holder.cpp) for longer than the platform's lock wait. The door writes
# nothing before the lock is free: the bulletin stays as it was while the lock is held, and the
# caller is told once that the table is busy. Then, by what happens during the wait:
#   wait     the lock comes free: the caller is congratulated, the entry is in the bulletin, exit 0
#   hang-up  the caller closes the connection: the door waits on, places the entry once the
#            lock is free, and ends with exit code 0
#   SIGHUP   the same, a hang-up the host reports
#   SIGTERM  the door ends at once, exit code 1, the bulletin as it was
# Each case then watches for 6 s that the door still waits and writes nothing
# (tests/e2e/lib/top_ten_wait.py plays one case).
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
HOLDER=$VORLEX_BIN/e2e_lock_holder
[ -x "$HOLDER" ] || { echo "missing $HOLDER" >&2; exit 1; }
make_work top-ten-wait

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 5 "Wait question %d" ';' Right Wrong "Wrong too" "Not this" 1

for case in wait hang-up SIGHUP SIGTERM; do
  node=$WORK/node-$case
  mkdir -p "$node"
  ln -s "$home/SFVORLEX.DAT" "$node/SFVORLEX.DAT"
  if timeout 120 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/top_ten_wait.py" "$DOOR" "$HOLDER" \
      "$home/SFVORLEX" "$node" "$case" > "$WORK/$case.out" 2>&1; then
    cat "$WORK/$case.out"
  else
    fail "$case: $(cat "$WORK/$case.out")"
  fi
done

finish top_ten_wait
