#!/usr/bin/env bash
# A hundred nodes on one machine, each a door of its own on a loopback telnet line in a node
# folder of its own, all sharing one home's questions and top ten. Every caller plays a whole
# visit of 20 or more answers to a score no other caller has; all give their last answer at the
# same moment and press Q together, so that a hundred doors update the one bulletin at once.
# The bulletin held three entries of an earlier day that tie with callers' scores, a lower one
# and six default lines.
# The run is made three times: on the disk as it is, and on a slow disk whose every fsync waits
# 100 ms and then 500 ms (tests/e2e/lib/slow_fsync.cpp, preloaded), so that a node waits for
# the table's lock far longer than the platform's own lock wait.
# Every door ends with exit code 0, and the plain bulletin holds exactly the ten best of all
# finishes in the door's order: by score, an entry that was there first above a new one of the
# same score, so that a caller who ties the tenth stays out; the colour bulletin is the colour
# form of the same table; every caller in the table was congratulated. Each run prints how
# many of the ten best the table lost and how long it took.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
: "${VORLEX_SLOW_FSYNC:?VORLEX_SLOW_FSYNC must name the slow-disk library}"
find_door
make_work many-nodes

NODES=${MANY_NODES:-100}
FSYNC_DELAYS=${MANY_NODES_FSYNC_MS:-0 100 500}
EARLIER=01-02-03

# Each caller's score, one caller each, from 100 down; 99 takes more answers than a visit here
# gives, and 95, 90 and 87 tie with the earlier entries.
SCORES=$(for ((s = 100; s >= 0; s--)); do [ $s -ne 99 ] && echo $s; done | head -n "$NODES")
for score in $SCORES; do
  printf 'Caller %03d\t%s\n' "$score" "$(answers_for "$score")"
done > "$WORK/plan"

# One run on a disk whose fsync waits $1 ms: a fresh home, every node's visit, the checks.
run_load() {
  local delay=$1 home=$WORK/home-$1 started ended
  mkdir -p "$home"
  write_questions "$home/SFVORLEX.DAT" 7 "Node question %d" ';' Right Wrong "Wrong too" "Not this" 1
  /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/many_nodes.py" table "$home/SFVORLEX.BBS" $EARLIER
  local preload=()
  [ "$delay" -gt 0 ] && preload=(LD_PRELOAD="$VORLEX_SLOW_FSYNC" VORLEX_TEST_FSYNC_MS="$delay")

  local day_before day_after
  day_before=$(date +%m-%d-%y)
  started=$(date +%s.%N)
  if ! env "${preload[@]}" timeout 280 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/many_nodes.py" run "$DOOR" \
      "$home" "$WORK/plan" "$WORK/results-$delay"; then
    fail "fsync +$delay ms: not every visit went through"
  fi
  ended=$(date +%s.%N)
  day_after=$(date +%m-%d-%y)

  if [ -f "$WORK/results-$delay" ]; then
    awk -F'\t' '$2 != "0" { print $1 " ended with exit code " $2 }' "$WORK/results-$delay" > "$WORK/bad_exits"
    [ -s "$WORK/bad_exits" ] && fail "fsync +$delay ms: $(cat "$WORK/bad_exits")"
  fi
  /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/many_nodes.py" check "$home/SFVORLEX.BBS" "$home/SFVORLEX.CLR" \
      "$WORK/plan" "$WORK/results-$delay" "$EARLIER" "$day_before" "$day_after" > "$WORK/lost-$delay" ||
    fail "fsync +$delay ms: the bulletins are not the ten best of all finishes"
  printf 'many_nodes: fsync +%s ms: %d nodes, %s of the ten best lost, %.1f s\n' "$delay" "$NODES" \
    "$(cat "$WORK/lost-$delay")" "$(awk "BEGIN { print $ended - $started }")"
}

for delay in $FSYNC_DELAYS; do run_load "$delay"; done

finish many_nodes
