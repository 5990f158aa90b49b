#!/usr/bin/env bash
# The bulletins under faults while the door writes them (game/top_ten.cpp ReplaceBulletin:
# each goes to a new file beside it, which takes its name once whole).
#
# 1. SIGKILL around the end of a round: telnet callers in nodes of their own, each with a
#    whole old table, answer 20 questions and quit, and the door is killed at a random
#    moment from 0 to 4 ms after the q, which is when it writes the bulletins. Afterwards
#    each pair is the old one, the new one, or the new plain bulletin beside the old colour
#    one, and each file whole, never torn. A kill that leaves the new plain bulletin beside
#    the old colour one, or the door's new file unrenamed, hit the write window: on a
#    15-core machine (ext4, an fsync per bulletin) 14 to 26 of the 60 kills did in each of
#    nine runs, idle or loaded, so the script asks for at least one and says how many. A
#    second visit in every node then plays a whole round over what the kill left, and writes
#    a whole table.
# 2. A full disk: the bulletins on a small tmpfs the script mounts (as root) and fills, so
#    that the new plain bulletin finds no room, or (with the old one held by a second link)
#    the new colour bulletin finds none. Where mount is refused, a file-size limit on the
#    door (RLIMIT_FSIZE through prlimit, SIGXFSZ ignored, so a write past it fails as on a
#    full disk) stands in; FAULTS_FULL_DISK=fsize chooses it. Either way the door says
#    "Vorlex: I/O error 39 (disk full) while writing ..." as textfile.cpp CheckIo reports a
#    fatal I/O failure, ends with exit code 39, keeps the old bulletin where the new one did
#    not fit, and leaves no new file behind.
# FAULTS_SEED repeats a run.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work bulletins

SEED=${FAULTS_SEED:-$RANDOM}
echo "faults_bulletins: seed $SEED"
CROWD=$VORLEX_SRC/tests/e2e/lib/crowd.py
KILLS=60
write_questions "$WORK/SFVORLEX.DAT" 5 "Bulletin question %d" ';' Right Wrong "Wrong too" "Not this" 1

# A node folder $1 with a home of its own ($1/home) holding the old table; the drop file of
# a remote caller named $2.
make_node() {
  mkdir -p "$1/home"
  ln -s "$WORK/SFVORLEX.DAT" "$1/SFVORLEX.DAT"
  printf '%s\r\n' 0 "$2" "" "" 38400 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 38400 > "$1/SFDOORS.DAT"
}

# A plan of visits $2... (node:home:kill-delay, the delay "-" for none) into the file $1.
plan() {
  local out=$1
  shift
  /usr/bin/python3 - "$DOOR" "$SEED" "$@" > "$out" <<'PY'
import json, sys
door, seed, visits = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
plan = []
for number, visit in enumerate(visits):
    node, home, delay = visit.split(":")
    answers = "1" * 16 + "2" * 4  # 20 answers: 80%, above every entry of the old table
    entry = {"name": node, "node": node, "argv": [door, "/D2", "/P", home + "/SFVORLEX"],
             "dump": node + ".dump", "stderr": node + ".err", "answers": answers, "ansi": "n",
             "seed": seed * 1000 + number}
    if delay != "-":
        entry["act"] = {"at": len(answers) + 2, "after": float(delay), "do": "KILL"}
    plan.append(entry)
print(json.dumps(plan))
PY
}

# 1. SIGKILL while the bulletins are written.
visits=()
for ((i = 0; i < KILLS; i++)); do
  node=$(printf '%s/kill%02d' "$WORK" "$i")
  make_node "$node" "Killed $i"
  /usr/bin/python3 "$CROWD" table "$node/home/SFVORLEX"
  delay=$(/usr/bin/python3 -c 'import random,sys; print("%.5f" % random.Random(int(sys.argv[1])).uniform(0, 0.004))' "$((SEED * 100 + i))")
  visits+=("$node:$node/home:$delay")
done
cp "$WORK/kill00/home/SFVORLEX.BBS" "$WORK/old.BBS"
cp "$WORK/kill00/home/SFVORLEX.CLR" "$WORK/old.CLR"
plan "$WORK/kills.json" "${visits[@]}"
/usr/bin/python3 "$CROWD" run "$WORK/kills.json" "$WORK/kills.jsonl" 12

declare -A states=()
hits=0
for ((i = 0; i < KILLS; i++)); do
  node=$(printf '%s/kill%02d' "$WORK" "$i")
  result=$(sed -n "$((i + 1))p" "$WORK/kills.jsonl")
  grep -q '"error": null' <<<"$result" || fail "kill $i: $result"
  state=$(/usr/bin/python3 "$CROWD" bulletins "$node/home/SFVORLEX" "$WORK/old.BBS" "$WORK/old.CLR" 2>&1) ||
    { fail "kill $i: torn bulletins: $state"; continue; }
  leftover=$(ls "$node/home" | grep -vxE 'SFVORLEX\.(BBS|CLR)' || true)
  [ -z "$leftover" ] || state="$state+leftover"
  states[$state]=$((${states[$state]:-0} + 1))
  case $state in mixed* | *leftover) hits=$((hits + 1)) ;; esac
done
summary=$(for s in "${!states[@]}"; do printf '%s %d, ' "$s" "${states[$s]}"; done)
echo "faults_bulletins: $KILLS kills: ${summary%, }; in the write window: $hits"
[ "$hits" -gt 0 ] || fail "no kill hit the write window: ${summary%, }"

# A whole round in every killed node: the door takes what the kill left, and writes both.
visits=()
for ((i = 0; i < KILLS; i++)); do
  node=$(printf '%s/kill%02d' "$WORK" "$i")
  printf '%s\r\n' 0 "After $i" "" "" 38400 1 0 0 "" FALSE 10 0 0 30 0 0 "" "" TRUE 38400 > "$node/SFDOORS.DAT"
  visits+=("$node:$node/home:-")
done
plan "$WORK/after.json" "${visits[@]}"
/usr/bin/python3 "$CROWD" run "$WORK/after.json" "$WORK/after.jsonl" 12
for ((i = 0; i < KILLS; i++)); do
  node=$(printf '%s/kill%02d' "$WORK" "$i")
  result=$(sed -n "$((i + 1))p" "$WORK/after.jsonl")
  grep -q '"exit": 0, ' <<<"$result" && grep -q '"entered": true' <<<"$result" ||
    fail "visit after kill $i: $result"
  state=$(/usr/bin/python3 "$CROWD" bulletins "$node/home/SFVORLEX" 2>&1) || fail "visit after kill $i: $state"
  name="AFTER $i"
  grep -qF " 80% $(printf '%*s' $((30 - ${#name})) '' | tr ' ' .)$name.." "$node/home/SFVORLEX.BBS" ||
    fail "visit after kill $i: no entry for it: $(grep -m1 -n AFTER "$node/home/SFVORLEX.BBS" || echo none)"
done

# 2. A full disk.
MODE=${FAULTS_FULL_DISK:-tmpfs}
disk=$WORK/disk
mkdir -p "$disk"
if [ "$MODE" = tmpfs ] && ! mount -t tmpfs -o size=64k,mode=0755 vorlex-full "$disk" 2>"$WORK/mount.err"; then
  echo "faults_bulletins: mount refused ($(cat "$WORK/mount.err")); a file-size limit stands in for the full disk"
  MODE=fsize
fi
trap '[ "$MODE" != tmpfs ] || umount "$disk" 2>/dev/null || umount -l "$disk" || true; cleanup' EXIT
echo "faults_bulletins: full disk by $MODE"

# name | what fills the disk | the file that does not fit | the line the door says
cases=(
  "plain|no room at all|plain|Vorlex: I/O error 39 (disk full) while writing the top-ten bulletin"
  "colour|room for the plain bulletin alone|colour|Vorlex: I/O error 39 (disk full) while writing the colour bulletin"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name filling misfit says <<<"$row"
  node=$WORK/full-$name
  make_node "$node" "Full $name"
  home=$disk/$name
  mkdir -p "$home"
  /usr/bin/python3 "$CROWD" table "$home/SFVORLEX"
  cp "$home/SFVORLEX.BBS" "$WORK/$name.BBS"
  cp "$home/SFVORLEX.CLR" "$WORK/$name.CLR"
  plan "$WORK/full-$name.json" "$node:$home:-"
  if [ "$MODE" = tmpfs ]; then
    # Full to the last page; then, for the colour case, one page free and the old plain
    # bulletin kept by a second name, so that replacing it frees nothing.
    head -c 1M /dev/zero > "$home/filler" 2>/dev/null || true
    if [ "$misfit" = colour ]; then
      ln "$home/SFVORLEX.BBS" "$home/kept.BBS"
      truncate -s "-4096" "$home/filler"
    fi
  else
    limit=0
    [ "$misfit" = plain ] || limit=543  # the size of the new plain bulletin: twelve lines
    /usr/bin/python3 - "$WORK/full-$name.json" "$limit" <<'PY'
import json, sys
plan = json.load(open(sys.argv[1]))
for visit in plan:
    # The limit holds for every file the door writes to: its messages go through a pipe,
    # and it writes no screen dump.
    visit["argv"] = ["bash", "-c", "trap '' XFSZ; exec 2> >(exec cat >&2); exec prlimit --fsize=%s:%s -- \"$@\""
                     % (sys.argv[2], sys.argv[2]), "door"] + visit["argv"]
    visit.pop("dump")
json.dump(plan, open(sys.argv[1], "w"))
PY
  fi
  /usr/bin/python3 "$CROWD" run "$WORK/full-$name.json" "$WORK/full-$name.jsonl"
  result=$(cat "$WORK/full-$name.jsonl")
  grep -q '"exit": 39, ' <<<"$result" || fail "full $name: exit code not 39: $result $(cat "$node.err")"
  wait_until 5 grep -qxF "$says" "$node.err" || fail "full $name: the door did not say \"$says\": $(cat "$node.err")"
  [ "$(grep -c 'I/O error' "$node.err")" = 1 ] || fail "full $name: more than one report: $(cat "$node.err")"
  cmp -s "$home/SFVORLEX.CLR" "$WORK/$name.CLR" || fail "full $name: the colour bulletin changed"
  if [ "$misfit" = plain ]; then
    cmp -s "$home/SFVORLEX.BBS" "$WORK/$name.BBS" || fail "full $name: the plain bulletin changed"
  else
    state=$(/usr/bin/python3 "$CROWD" bulletins "$home/SFVORLEX" "$WORK/$name.BBS" "$WORK/$name.CLR" 2>&1) || state="torn: $state"
    [ "$state" = mixed ] || fail "full $name: expected the new plain bulletin beside the old colour one, found $state"
    grep -qF "FULL COLOUR.." "$home/SFVORLEX.BBS" || fail "full $name: the new plain bulletin lacks the entry"
  fi
  leftover=$(ls "$home" | grep -vxE 'SFVORLEX\.(BBS|CLR)|filler|kept\.BBS' || true)
  [ -z "$leftover" ] || fail "full $name: new files left behind: $leftover"
  rm -rf "$home"
done

finish faults_bulletins
