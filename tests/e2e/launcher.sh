#!/usr/bin/env bash
# The launcher as a BBS runs it. A BBS of a few lines accepts a telnet caller and starts
# vorlex-door on the caller's drop folder with the socket as DOOR32.SYS's comm handle: the
# door runs in a node folder of its own under the home, plays the visit on that socket, puts
# the entry in the home's top ten, tells the sysop its UART message on standard error, and
# its exit code comes back. Then drop files the launcher cannot use: one line each, exit
# code 1, nothing written, no door started.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}" "${VORLEX_SRC:?}"
find_door
make_work launcher
chmod 755 "$WORK"
LAUNCHER=$(dirname "$DOOR")/vorlex-door
[ -x "$LAUNCHER" ] || { echo "missing $LAUNCHER" >&2; exit 1; }

home=$WORK/home
drops=$WORK/drops
mkdir -p "$home" "$drops"
write_questions "$home/sfvorlex.dat" 5 "Launcher question %d" ';' Right Wrong "Wrong too" "Not this" 1
# An older drop file of the node's: the newest in the folder is the one read.
printf 'COM0:\r\n' > "$drops/DOOR.SYS"
touch -d '2 minutes ago' "$drops/DOOR.SYS"

/usr/bin/python3 - "$LAUNCHER" "$home" "$drops" "$WORK" <<'PY' &
import os, socket, subprocess, sys
launcher, home, drops, work = sys.argv[1:5]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(1)
with open(os.path.join(work, "port.new"), "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(os.path.join(work, "port.new"), os.path.join(work, "port"))
conn, _ = server.accept()
server.close()
handle = conn.fileno()
with open(os.path.join(drops, "DOOR32.SYS"), "w", newline="") as f:
    f.write("\r\n".join(["2", str(handle), "38400", "Test BBS 1.0", "12", "Lena Real",
                         "Lena Launch", "40", "30", "1", "4"]) + "\r\n")
with open(os.path.join(work, "door.err"), "w") as err:
    door = subprocess.run([launcher, "--home", home, drops, "/D2"], pass_fds=[handle],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                          cwd=work)
conn.close()
with open(os.path.join(work, "exit"), "w") as f:
    f.write(str(door.returncode))
PY
bbs=$!
wait_file "$WORK/port" 10 || fail "the BBS did not start"
port=$(cat "$WORK/port")

{
  echo "wait ANSI/GRAPHICS"
  echo "send n"
  echo "wait-cursor ]?"
  for ((i = 0; i < 20; i++)); do echo "answer 1"; done
  echo "send q"
  echo "wait ENTER"
  echo "send \r"
  echo "wait Returning to SPITFIRE.  Please stand by..."
  echo "wait-closed"
} > "$WORK/visit.steps"
timeout 60 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$port" \
  "$WORK/visit.steps" "$WORK/visit.raw" "$WORK/visit.screen" ||
  fail "the visit through the launcher did not go through; the caller's screen: $(cat "$WORK/visit.screen")"
wait "$bbs" || true
[ "$(cat "$WORK/exit" 2>/dev/null)" = 0 ] || fail "the launcher's exit code is $(cat "$WORK/exit" 2>&1), not 0"
grep -qa 'LENA LAUNCH' "$home/SFVORLEX.BBS" 2>/dev/null ||
  fail "the home's top ten lacks the entry: $(ls "$home"; cat "$home/SFVORLEX.BBS" 2>&1)"
[ -f "$home/SFVORLEX.CLR" ] || fail "the home lacks the colour bulletin"
grep -qx '40' <(sed -n 11p "$home/nodes/4/SFDOORS.DAT" | tr -d '\r') ||
  fail "node 4's folder lacks the door's drop file with the caller's level: $(ls -R "$home/nodes" 2>&1)"
grep -qF '16550 UART detected.' "$WORK/door.err" || fail "the sysop's UART message is not on standard error: $(cat "$WORK/door.err")"
grep -qaF 'UART detected' "$WORK/visit.raw" && fail "the sysop's UART message reached the caller"

# Drop files the launcher cannot use. The door beside this copy of the launcher only notes
# that it was started.
bin=$WORK/bin
mkdir -p "$bin"
cp "$LAUNCHER" "$bin/vorlex-door"
printf '#!/bin/sh\ntouch "%s/door-started"\n' "$WORK" > "$bin/sfvorlex"
chmod 755 "$bin/sfvorlex" "$bin"
good=$'2\r\n-1\r\n38400\r\nTest BBS\r\n1\r\nReal\r\nHandle\r\n30\r\n41\r\n1\r\n4\r\n'
bad=$WORK/bad
refuse() {  # refuse WHAT DROP EXPECTED-ERROR-START [RUN-AS...]
  local what=$1 drop=$2 expected=$3 code=0
  shift 3
  rm -rf "$bad/home" "$WORK/door-started"
  mkdir -p "$bad/home"
  "$@" "$bin/vorlex-door" --home "$bad/home" "$drop" > "$bad/out" 2> "$bad/err" || code=$?
  [ "$code" = 1 ] || fail "$what: exit code $code, not 1"
  [ "$(wc -l < "$bad/err")" = 1 ] || fail "$what: not one line on standard error: $(cat "$bad/err")"
  case "$(cat "$bad/err")" in
    "vorlex-door: $expected"*) ;;
    *) fail "$what: the message is \"$(cat "$bad/err")\", not \"vorlex-door: $expected...\"" ;;
  esac
  [ -s "$bad/out" ] && fail "$what: wrote to standard output"
  [ -z "$(ls -A "$bad/home")" ] || fail "$what: wrote into the home: $(ls -R "$bad/home")"
  [ -e "$WORK/door-started" ] && fail "$what: the door was started"
  return 0
}
mkdir -p "$bad/empty" "$bad/files"
printf '%s' "$good" | head -c 45 > "$bad/files/DOOR32.SYS"
refuse "a missing line" "$bad/files/DOOR32.SYS" "$bad/files/DOOR32.SYS: line 9: missing"
printf '%s' "${good/30$'\r\n'41/30$'\r\n'soon}" > "$bad/files/DOOR32.SYS"
refuse "a time that is no number" "$bad/files/DOOR32.SYS" "$bad/files/DOOR32.SYS: line 9: the time left is no number"
: > "$bad/files/DOOR32.SYS"
refuse "an empty file" "$bad/files/DOOR32.SYS" "$bad/files/DOOR32.SYS: line 1: missing"
{ printf '2\r\n-1\r\n38400\r\nTest BBS\r\n1\r\n'; head -c 1048576 /dev/zero | tr '\0' x; printf '\r\n'; } > "$bad/files/DOOR32.SYS"
refuse "a line of 1 MB" "$bad/files/DOOR32.SYS" "$bad/files/DOOR32.SYS: line 6: longer than"
head -c 3000 /dev/urandom > "$bad/files/DOOR.SYS"
rm -f "$bad/files/DOOR32.SYS"
refuse "random bytes" "$bad/files/DOOR.SYS" "$bad/files/DOOR.SYS: line "
refuse "a folder without a drop file" "$bad/empty" "$bad/empty: no drop file"
refuse "a drop file that is absent" "$bad/files/DORINFO1.DEF" "$bad/files/DORINFO1.DEF: No such file"
printf '%s' "$good" > "$bad/files/DOOR32.SYS"
chmod 000 "$bad/files/DOOR32.SYS"
if [ "$(id -u)" = 0 ]; then
  # Root reads every file: the unreadable file is read as a user who may not.
  chmod 755 "$bad" "$bad/files"
  chmod 777 "$bad"
  refuse "an unreadable file" "$bad/files/DOOR32.SYS" "$bad/files/DOOR32.SYS: cannot open: Permission denied" \
    setpriv --reuid=65534 --regid=65534 --clear-groups
else
  refuse "an unreadable file" "$bad/files/DOOR32.SYS" "$bad/files/DOOR32.SYS: cannot open: Permission denied"
fi

finish launcher
