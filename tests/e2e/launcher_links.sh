#!/usr/bin/env bash
# What someone who can write under the home plants for the launcher: links where it writes,
# removes and renames, a node folder of another user's, and a process that swaps the node's
# folder for a link the moment the launcher opens it. The launcher never writes, removes or
# renames anything through a link it did not make: inside the node's folder it replaces the
# link itself, a link or a stranger's folder in the folder's place is refused with one line,
# and a folder swapped while it works leaves it working in the folder it opened. The other
# folder's files stay as they were every time. The first call that fails is the one reported.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}"
find_door
make_work links
chmod 755 "$WORK"
LAUNCHER=$(dirname "$DOOR")/vorlex-door

# The launcher beside a door that only notes where it ran and what it was given.
bin=$WORK/bin
mkdir -p "$bin"
cp "$LAUNCHER" "$bin/vorlex-door"
cat > "$bin/sfvorlex" <<EOF
#!/bin/sh
pwd -P > "$WORK/door-cwd"
cat SFDOORS.DAT > "$WORK/door-drop"
EOF
chmod 755 "$bin" "$bin/sfvorlex"

home=$WORK/home
victim=$WORK/victim
drop=$WORK/drop/DOOR32.SYS
mkdir -p "$WORK/drop"
chmod 755 "$WORK/drop"
# A local visit of node 1.
printf '%s\r\n' 0 0 0 "Test BBS" 1 "Real Name" "Link Tester" 30 41 1 1 > "$drop"
chmod 644 "$drop"

fresh() {  # a home with its questions and nothing else, and the victim's folder full
  rm -rf "$home" "$victim" "$WORK/door-cwd" "$WORK/door-drop"
  mkdir -p "$home" "$victim"
  cp "$VORLEX_DATA/SFVORLEX.DAT" "$home/"
  for name in sfvorlex.dat sfmain.dat SfDoors.Dat precious; do echo "the victim's $name" > "$victim/$name"; done
}
victim_untouched() {  # WHAT
  local name
  for name in sfvorlex.dat sfmain.dat SfDoors.Dat precious; do
    [ "$(cat "$victim/$name" 2>&1)" = "the victim's $name" ] || fail "$1: the victim's $name is now: $(cat "$victim/$name" 2>&1)"
  done
  [ "$(ls -A "$victim" | wc -l)" = 4 ] || fail "$1: the launcher made files in the victim's folder: $(ls -A "$victim")"
}
run_launcher() {  # RUN-AS... : the launcher on the drop file, its exit code in $code
  code=0
  "$@" "$bin/vorlex-door" --home "$home" "$drop" > "$WORK/out" 2> "$WORK/err" || code=$?
}
went_ahead() {  # WHAT
  [ "$code" = 0 ] || fail "$1: exit code $code: $(cat "$WORK/err")"
  grep -qx 'Link Tester' <(tr -d '\r' < "$WORK/door-drop" 2>/dev/null) ||
    fail "$1: the door did not get this visit's drop file: $(cat "$WORK/door-drop" 2>&1)"
}
refused() {  # WHAT MESSAGE
  [ "$code" = 1 ] || fail "$1: exit code $code, not 1"
  [ "$(cat "$WORK/err")" = "vorlex-door: $2" ] || fail "$1: standard error says \"$(cat "$WORK/err")\", not \"vorlex-door: $2\""
  [ -e "$WORK/door-cwd" ] && fail "$1: the door was started"
  grep -qF "node 1 pid " "$home/vorlex.log" 2>/dev/null && grep -qF ": vorlex-door: $2 (drop file $drop)" "$home/vorlex.log" ||
    fail "$1: the home's log lacks the refusal: $(cat "$home/vorlex.log" 2>&1)"
}

# Links planted beforehand.
fresh
mkdir -p "$home/nodes/1"
ln -s "$victim/precious" "$home/nodes/1/SFDOORS.DAT.new"
ln -s "$victim/SfDoors.Dat" "$home/nodes/1/SFDOORS.DAT"
ln -s "$victim/sfmain.dat" "$home/nodes/1/SFMAIN.DAT"
run_launcher
went_ahead "links inside the node's folder"
[ -L "$home/nodes/1/SFDOORS.DAT" ] && fail "links inside the node's folder: the door's SFDOORS.DAT is still a link"
victim_untouched "links inside the node's folder"

fresh
mkdir -p "$home/nodes"
ln -s "$victim" "$home/nodes/1"
run_launcher
refused "the node's folder a link" "$home/nodes/1: a link, not a folder of its own: refused"
victim_untouched "the node's folder a link"

fresh
ln -s "$victim" "$home/nodes"
run_launcher
refused "nodes a link" "$home/nodes: a link, not a folder of its own: refused"
victim_untouched "nodes a link"

# The log itself a link: not followed; the error it was to hold still goes to standard error.
fresh
rm "$home/SFVORLEX.DAT"
ln -s "$victim/precious" "$home/vorlex.log"
run_launcher
[ "$code" = 1 ] || fail "the log a link: exit code $code, not 1"
grep -qxF "vorlex-door: $home: the home has no SFVORLEX.DAT (the questions: copy the bundled one there or build one with vorlex-questions)" "$WORK/err" &&
  grep -qxF "vorlex-door: $home/vorlex.log: cannot write the log: a link, not the log itself" "$WORK/err" ||
  fail "the log a link: standard error says $(cat "$WORK/err")"
victim_untouched "the log a link"

# Another user's folders, and a folder the launcher may not write in.
if [ "$(id -u)" = 0 ]; then
  fresh
  mkdir -p "$home/nodes/1"
  chown 65534:65534 "$home/nodes/1"
  run_launcher
  refused "the node's folder another user's" "$home/nodes/1: owned by uid 65534, not by this user (uid 0): refused"

  # A BBS that runs as another user than the one who made the node's folder.
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fresh
  chmod 777 "$home"
  mkdir -p "$home/nodes/1"
  chown 65534:65534 "$home/nodes"
  ln -s "$home/SFVORLEX.DAT" "$home/nodes/1/SFVORLEX.DAT"
  run_launcher "${as_nobody[@]}"
  refused "a node's folder root made, the launcher another user" "$home/nodes/1: owned by uid 0, not by this user (uid 65534): refused"

  fresh
  chmod 777 "$home"
  mkdir -p "$home/nodes/1"
  echo "an old drop file" > "$home/nodes/1/SFMAIN.DAT"
  ln -s "$home/SFVORLEX.DAT" "$home/nodes/1/SFVORLEX.DAT"
  chown -R 65534:65534 "$home/nodes"
  chmod 555 "$home/nodes/1"
  run_launcher "${as_nobody[@]}"
  refused "a node's folder the launcher may not write in" "$home/nodes/1/SFMAIN.DAT: cannot remove: Permission denied"
else
  echo "launcher_links: not root: the cases of another user's folders are left out"
fi

# A process that swaps the node's folder for a link to the victim the moment the launcher
# opens it (inotify); many entries in the folder keep the launcher at work there for
# milliseconds after that moment.
fresh
mkdir -p "$home/nodes/1"
(cd "$home/nodes/1" && seq 1 20000 | sed 's/^/entry/' | xargs touch)
/usr/bin/python3 - "$bin/vorlex-door" "$home" "$drop" "$victim" "$WORK" <<'PY' || fail "the swapping process failed"
import ctypes, os, select, struct, subprocess, sys
launcher, home, drop, victim, work = sys.argv[1:6]
libc = ctypes.CDLL(None, use_errno=True)
IN_OPEN = 0x20
nodes = os.path.join(home, "nodes")
node = os.path.join(nodes, "1")
watch = libc.inotify_init1(os.O_CLOEXEC)
if watch < 0 or libc.inotify_add_watch(watch, nodes.encode(), IN_OPEN) < 0:
    sys.exit("no inotify watch: errno %d" % ctypes.get_errno())
with open(os.path.join(work, "err"), "w") as err:
    proc = subprocess.Popen([launcher, "--home", home, drop], stdout=subprocess.DEVNULL, stderr=err)
swapped = False
while not swapped:
    ready, _, _ = select.select([watch], [], [], 0.05)
    if not ready:
        if proc.poll() is not None:
            break
        continue
    data = os.read(watch, 65536)
    at = 0
    while at < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0")
        at += 16 + length
        if name == b"1":
            os.rename(node, node + ".moved")
            os.symlink(victim, node)
            swapped = True
            break
code = proc.wait(30)
with open(os.path.join(work, "swap"), "w") as f:
    f.write("%s %d\n" % ("swapped" if swapped else "not-swapped", code))
PY
read -r swapped code < "$WORK/swap"
[ "$swapped" = swapped ] || fail "the race: the folder was never swapped"
victim_untouched "the race"
if [ "$code" = 0 ]; then
  [ "$(cat "$WORK/door-cwd" 2>&1)" = "$(cd "$home/nodes/1.moved" && pwd -P)" ] ||
    fail "the race: the door ran in $(cat "$WORK/door-cwd" 2>&1), not in the folder the launcher opened"
else
  grep -q ': refused$' "$WORK/err" || fail "the race: exit code $code: $(cat "$WORK/err")"
fi

finish launcher_links
