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
#    second visit in every node then plays a whole round over what the kill left, writes a
#    whole table, and leaves no file of the killed door's behind (a file under a temporary
#    name, where a kill came between its link and its exchange), nor the file an older door,
#    gone, left under such a name.
# 2. A full disk: the bulletins on a small tmpfs the script mounts (as root) and fills, so
#    that the new plain bulletin finds no room, or (with the old one held by a second link)
#    the new colour bulletin finds none. Where mount is refused, a file-size limit on the
#    door (RLIMIT_FSIZE through prlimit, SIGXFSZ ignored, so a write past it fails as on a
#    full disk) stands in; FAULTS_FULL_DISK=fsize chooses it. Either way the door says
#    "Vorlex: I/O error 39 (disk full) while writing ..." as textfile.cpp CheckIo reports a
#    fatal I/O failure, ends with exit code 39, keeps the old bulletin where the new one did
#    not fit, and leaves no new file behind.
# 3. Read-only storage: the home read-only (mode 0555, which root may still write: the door
#    refuses it all the same), a bulletin of mode 0444, a home the door's user may not write
#    (run as nobody through setpriv), a read-only disk. The door says "Vorlex: I/O error 5
#    (access denied) while writing ..." (19, write protected, for the disk), ends with that
#    number, never congratulates the caller, and leaves the bulletins as they were (the
#    plain one replaced when only the colour one is read-only).
# 4. Links: both bulletins are links to other files, and a program watching the home puts a
#    link to such a file in place of every new file that appears there; the door runs under
#    umask 000. Afterwards both bulletins are regular files holding the new table, mode 0644,
#    and the linked files are untouched. A home whose bulletins have modes 0600 and 0640 (and,
#    as root, another owner) keeps them.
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

# A whole round in every killed node: the door takes what the kill left, writes both, and
# removes the killed door's files, and the one an older door (whose new files always had such
# names) left there, of a process that is gone.
( exit 0 ) &
gone=$!
wait "$gone" || true
visits=()
for ((i = 0; i < KILLS; i++)); do
  node=$(printf '%s/kill%02d' "$WORK" "$i")
  printf 'left by an older door\r\n' > "$node/home/$(printf '%08X' $(((gone << 8) | i)))"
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
  leftover=$(ls "$node/home" | grep -vxE 'SFVORLEX\.(BBS|CLR)' || true)
  [ -z "$leftover" ] || fail "visit after kill $i: the killed door's files are still there: $leftover"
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

# 3. Read-only storage.
chmod 755 "$WORK"  # for the visits of nobody
NOBODY=65534
ROOT=no
[ "$(id -u)" = 0 ] && ROOT=yes
rodisk=$WORK/rodisk
mkdir -p "$rodisk"
RODISK=no
if [ "$ROOT" = yes ] && mount -t tmpfs -o size=64k,mode=0755 vorlex-ro "$rodisk" 2>/dev/null; then
  RODISK=yes
fi
trap '[ "$MODE" != tmpfs ] || umount "$disk" 2>/dev/null || umount -l "$disk" || true
      [ "$RODISK" != yes ] || umount "$rodisk" 2>/dev/null || umount -l "$rodisk" || true; cleanup' EXIT

PLAIN_FAILS='Vorlex: I/O error 5 (access denied) while writing the top-ten bulletin'
# name | who runs the door | what is made read-only | exit code | the line the door says | plain after
cases=(
  "home|me|home|5|$PLAIN_FAILS|old"
  "plain|me|plain|5|$PLAIN_FAILS|old"
  "colour|me|colour|5|Vorlex: I/O error 5 (access denied) while writing the colour bulletin|new"
  "nobody-home|nobody|home|5|$PLAIN_FAILS|old"
  "nobody-others|nobody|others|5|$PLAIN_FAILS|old"
  "nobody-plain|nobody|plain|5|$PLAIN_FAILS|old"
  "disk|me|disk|19|Vorlex: I/O error 19 (write protected) while writing the top-ten bulletin|old"
)
ran=()
for row in "${cases[@]}"; do
  IFS='|' read -r name who what code says after <<<"$row"
  if [ "$who" = nobody ] && [ "$ROOT" != yes ]; then continue; fi
  if [ "$what" = disk ] && [ "$RODISK" != yes ]; then continue; fi
  ran+=("$name")
  node=$WORK/ro-$name
  make_node "$node" "Read only $name"
  home=$node/home
  [ "$what" = disk ] && home=$rodisk
  /usr/bin/python3 "$CROWD" table "$home/SFVORLEX"
  cp "$home/SFVORLEX.BBS" "$WORK/ro-$name.BBS"
  cp "$home/SFVORLEX.CLR" "$WORK/ro-$name.CLR"
  # The drop file is opened for reading and writing, as every text file the door reads; the
  # home is nobody's own, except where it is another user's that nobody may not write.
  [ "$who" = nobody ] && chown "$NOBODY:$NOBODY" "$node/SFDOORS.DAT"
  [ "$who" = nobody ] && [ "$what" != others ] && chown -R "$NOBODY:$NOBODY" "$home"
  case $what in
    home) chmod 555 "$home" ;;
    plain) chmod 444 "$home/SFVORLEX.BBS" ;;
    colour) chmod 444 "$home/SFVORLEX.CLR" ;;
    disk) mount -o remount,ro "$rodisk" ;;
  esac
  plan "$WORK/ro-$name.json" "$node:$home:-"
  /usr/bin/python3 - "$WORK/ro-$name.json" "$who" "$NOBODY" <<'PY'
import json, sys
plan = json.load(open(sys.argv[1]))
for visit in plan:
    if sys.argv[2] == "nobody":
        visit["argv"] = ["setpriv", "--reuid=" + sys.argv[3], "--regid=" + sys.argv[3], "--clear-groups"] + visit["argv"]
        visit.pop("dump")  # nobody may not write beside the node
json.dump(plan, open(sys.argv[1], "w"))
PY
  /usr/bin/python3 "$CROWD" run "$WORK/ro-$name.json" "$WORK/ro-$name.jsonl"
  result=$(cat "$WORK/ro-$name.jsonl")
  grep -q "\"exit\": $code, " <<<"$result" || fail "read-only $name: exit code not $code: $result $(cat "$node.err")"
  grep -q '"entered": false' <<<"$result" || fail "read-only $name: the caller was told of an entry: $result"
  wait_until 5 grep -qxF "$says" "$node.err" || fail "read-only $name: the door did not say \"$says\": $(cat "$node.err")"
  [ "$(grep -c 'I/O error' "$node.err")" = 1 ] || fail "read-only $name: not one report: $(cat "$node.err")"
  state=$(/usr/bin/python3 "$CROWD" bulletins "$home/SFVORLEX" "$WORK/ro-$name.BBS" "$WORK/ro-$name.CLR" 2>&1) ||
    state="torn: $state"
  expected=old
  [ "$after" = new ] && expected=mixed
  [ "$state" = "$expected" ] || fail "read-only $name: the bulletins are $state, not $expected"
  leftover=$(ls "$home" | grep -vxE 'SFVORLEX\.(BBS|CLR)' || true)
  [ -z "$leftover" ] || fail "read-only $name: new files left behind: $leftover"
  [ "$what" = disk ] && mount -o remount,rw "$rodisk"
  chmod 755 "$home"
done
echo "faults_bulletins: read-only cases run: ${ran[*]}"

# 4. Links, a program that puts links where the door writes, and modes.
cat > "$WORK/planter.py" <<'PY'
"""Watches a folder and puts a link to TARGET in place of every file that appears there;
writes how many it put to COUNT, and creates READY once it watches."""
import ctypes, os, struct, sys
folder, target, count, ready = sys.argv[1:5]
libc = ctypes.CDLL(None, use_errno=True)
IN_CREATE = 0x100
watch = libc.inotify_init1(0)
if watch < 0 or libc.inotify_add_watch(watch, folder.encode(), IN_CREATE) < 0:
    sys.exit("inotify: %s" % os.strerror(ctypes.get_errno()))
open(ready, "w").close()
planted = 0
while True:
    data = os.read(watch, 65536)
    at = 0
    while at < len(data):
        _, _, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
        at += 16 + length
        if not name or name.startswith("planted-"):
            continue
        link = os.path.join(folder, "planted-%d" % planted)
        try:
            os.symlink(target, link)
            os.rename(link, os.path.join(folder, name))
            planted += 1
            with open(count, "w") as out:
                out.write(str(planted))
        except OSError:
            if os.path.lexists(link):
                os.unlink(link)
PY
links=$WORK/links
make_node "$links" "Linked home"
printf 'precious plain\r\n' > "$WORK/victim.BBS"
printf 'precious colour\r\n' > "$WORK/victim.CLR"
ln -s "$WORK/victim.BBS" "$links/home/SFVORLEX.BBS"
ln -s "$WORK/victim.CLR" "$links/home/SFVORLEX.CLR"
modes=$WORK/modes
make_node "$modes" "Kept modes"
/usr/bin/python3 "$CROWD" table "$modes/home/SFVORLEX"
chmod 600 "$modes/home/SFVORLEX.BBS"
chmod 640 "$modes/home/SFVORLEX.CLR"
owner=$(id -u)
if [ "$ROOT" = yes ]; then
  chown "$NOBODY:$NOBODY" "$modes/home/SFVORLEX.BBS" "$modes/home/SFVORLEX.CLR"
  owner=$NOBODY
fi
/usr/bin/python3 "$WORK/planter.py" "$links/home" "$WORK/victim.BBS" "$WORK/planted" "$WORK/planter.ready" &
planter=$!
wait_until 10 test -e "$WORK/planter.ready" || fail "the planter did not start"
plan "$WORK/links.json" "$links:$links/home:-" "$modes:$modes/home:-"
/usr/bin/python3 - "$WORK/links.json" <<'PY'
import json, sys
plan = json.load(open(sys.argv[1]))
for visit in plan:
    visit["argv"] = ["bash", "-c", 'umask 000; exec "$@"', "door"] + visit["argv"]
json.dump(plan, open(sys.argv[1], "w"))
PY
/usr/bin/python3 "$CROWD" run "$WORK/links.json" "$WORK/links.jsonl"
kill "$planter" 2>/dev/null || true
wait "$planter" 2>/dev/null || true
declare -A callers=(["$links"]="LINKED HOME" ["$modes"]="KEPT MODES")
for node in "$links" "$modes"; do
  result=$(grep -F "\"name\": \"$node\"" "$WORK/links.jsonl")
  grep -q '"exit": 0, ' <<<"$result" && grep -q '"entered": true' <<<"$result" || fail "$node: $result $(cat "$node.err")"
  state=$(/usr/bin/python3 "$CROWD" bulletins "$node/home/SFVORLEX" 2>&1) || state="torn: $state"
  [ "$state" = new ] || fail "$node: the bulletins are $state, not new"
  for ext in BBS CLR; do
    [ -f "$node/home/SFVORLEX.$ext" ] && [ ! -L "$node/home/SFVORLEX.$ext" ] || fail "$node: SFVORLEX.$ext is no regular file"
  done
  name=${callers[$node]}
  grep -qF " 80% $(printf '%*s' $((30 - ${#name})) '' | tr ' ' .)$name.." "$node/home/SFVORLEX.BBS" ||
    fail "$node: no entry for $name"
done
planted=$(cat "$WORK/planted" 2>/dev/null || echo 0)
[ "$planted" -gt 0 ] || fail "the planter put no link: the door made no file it could see"
cmp -s "$WORK/victim.BBS" <(printf 'precious plain\r\n') || fail "the file a link named was written: $(od -c "$WORK/victim.BBS" | head -3)"
cmp -s "$WORK/victim.CLR" <(printf 'precious colour\r\n') || fail "the file a link named was written: $(od -c "$WORK/victim.CLR" | head -3)"
stray=$(find "$links/home" -mindepth 1 -maxdepth 1 -type f ! -name 'SFVORLEX.*')
[ -z "$stray" ] || fail "files of the door left in the watched home: $stray"
[ "$(stat -c %a "$links/home/SFVORLEX.BBS") $(stat -c %a "$links/home/SFVORLEX.CLR")" = "644 644" ] ||
  fail "new bulletins under umask 000: modes $(stat -c %a "$links/home/SFVORLEX.BBS" "$links/home/SFVORLEX.CLR")"
[ "$(stat -c '%a %u' "$modes/home/SFVORLEX.BBS") $(stat -c '%a %u' "$modes/home/SFVORLEX.CLR")" = "600 $owner 640 $owner" ] ||
  fail "kept modes: $(stat -c '%a %u' "$modes/home/SFVORLEX.BBS" "$modes/home/SFVORLEX.CLR")"
echo "faults_bulletins: the planter put $planted links in the home"

finish faults_bulletins
