#!/usr/bin/env bash
# A door waiting for a key gives the CPU away: headless at its first prompt, over 2 s of wall
# time it uses less than a tenth of a CPU second. A door that polled without releasing the
# CPU would use the whole 2 s.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}"
find_door
make_work idle

mkdir -p "$WORK/node"
cp "$VORLEX_DATA/SFVORLEX.DAT" "$WORK/node/"
(cd "$WORK/node" && VORLEX_SCREEN=none VORLEX_SCREEN_DUMP="$WORK/dump" exec "$DOOR" /L </dev/null >/dev/null 2>&1) &
pid=$!
trap 'stop_child "$pid"; cleanup' EXIT

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)

# At the prompt the door has drawn its opening screens and only waits; its CPU stops growing.
settled() {
  local before
  before=$(ticks)
  sleep 0.2
  [ "$(ticks)" = "$before" ]
}
wait_until 10 settled || fail "the door never settled at its prompt"

start=$(ticks)
sleep 2
used=$(( $(ticks) - start ))
# Less than a tenth of a second of CPU: under hz / 10 ticks.
[ "$used" -lt $(( hz / 10 )) ] || fail "the waiting door used $used ticks of 1/$hz s in 2 s"

kill -TERM $pid
wait $pid || true
[ "$(wc -l < "$WORK/dump")" = 25 ] || fail "the door did not end through its exit hooks"
grep -qF 'ANSI/GRAPHICS' "$WORK/dump" || fail "the door was not at its first prompt"

finish idle_release
