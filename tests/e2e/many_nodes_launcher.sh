#!/usr/bin/env bash
# Fifty nodes through the launcher, as a BBS runs them: each caller's telnet socket goes to
# vorlex-door with a DOOR32.SYS of its node, all in one home. While every caller waits at its
# last question, vorlex-door --who lists all fifty, each with its caller, line and process; then
# all answer and quit at once, and every node updates the one top ten. The home's log holds
# exactly a hundred lines of visits, one start and one end per node, each whole and under the
# node's one process; the bulletins hold the ten best; every door ends with exit code 0; and
# --who lists nobody once they are gone.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work many-nodes-launcher
LAUNCHER=$(dirname "$DOOR")/vorlex-door
[ -x "$LAUNCHER" ] || { echo "missing $LAUNCHER" >&2; exit 1; }

NODES=${MANY_LAUNCHED_NODES:-50}
EARLIER=01-02-03
LIB=$VORLEX_SRC/tests/e2e/lib/many_nodes.py

for score in $(for ((s = 100; s >= 0; s--)); do [ $s -ne 99 ] && echo $s; done | head -n "$NODES"); do
  printf 'Caller %03d\t%s\n' "$score" "$(answers_for "$score")"
done > "$WORK/plan"

home=$WORK/home
mkdir -p "$home"
write_questions "$home/SFVORLEX.DAT" 7 "Node question %d" ';' Right Wrong "Wrong too" "Not this" 1
/usr/bin/python3 "$LIB" table "$home/SFVORLEX.BBS" $EARLIER
day_before=$(date +%m-%d-%y)
timeout 280 /usr/bin/python3 "$LIB" launch "$LAUNCHER" "$home" "$WORK/plan" "$WORK/results" "$WORK/who" ||
  fail "not every visit through the launcher went through"
day_after=$(date +%m-%d-%y)

awk -F'\t' '$2 != "0" { print $1 " ended with exit code " $2 }' "$WORK/results" > "$WORK/bad_exits"
[ -s "$WORK/bad_exits" ] && fail "$(cat "$WORK/bad_exits")"
/usr/bin/python3 "$LIB" check "$home/SFVORLEX.BBS" "$home/SFVORLEX.CLR" "$WORK/plan" "$WORK/results" \
  "$EARLIER" "$day_before" "$day_after" > /dev/null || fail "the bulletins are not the ten best of all finishes"

visit_lines=$(/usr/bin/python3 "$LIB" check-log "$home/vorlex.log" "$WORK/plan") ||
  fail "the log is not one whole start and end per node: $visit_lines visit lines"
[ "$visit_lines" = $((2 * NODES)) ] || fail "the log holds $visit_lines lines of visits, not $((2 * NODES))"

# --who while every caller waited: a heading and one row per node, each with its caller.
[ "$(wc -l < "$WORK/who")" = $((NODES + 1)) ] || fail "--who did not list $NODES nodes: $(cat "$WORK/who")"
head -n 1 "$WORK/who" | grep -qE '^node +caller +since +left +line +address +pid$' ||
  fail "--who's heading: $(head -n 1 "$WORK/who")"
number=0
while IFS=$'\t' read -r name _; do
  number=$((number + 1))
  grep -qE "^$number +$name +[0-9:]{8} +[0-9]+ min +telnet +127\.0\.0\.1:[0-9]+ +[0-9]+$" "$WORK/who" ||
    fail "--who lacks node $number with $name: $(grep -E "^$number " "$WORK/who" || true)"
done < "$WORK/plan"
[ "$(awk 'NR > 1 { print $NF }' "$WORK/who" | sort -u | wc -l)" = "$NODES" ] || fail "--who gave two nodes one process"

"$LAUNCHER" --who --home "$home" > "$WORK/who-after"
[ "$(cat "$WORK/who-after")" = "No node of $home is in use." ] || fail "--who after the visits: $(cat "$WORK/who-after")"

printf 'many_nodes_launcher: %d nodes, %d visit lines in the log, %d listed by --who\n' "$NODES" "$visit_lines" \
  "$(($(wc -l < "$WORK/who") - 1))"
finish many_nodes_launcher
