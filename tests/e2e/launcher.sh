#!/usr/bin/env bash
# The launcher as a BBS runs it. A BBS of a few lines accepts a telnet caller and starts
# vorlex-door on the caller's drop folder with the socket as DOOR32.SYS's comm handle: the
# door runs in a node folder of its own under the home, plays the visit on that socket, puts
# the entry in the home's top ten, tells the sysop its UART message on standard error and in
# the home's log, and its exit code comes back. Then drop files, homes and lines the launcher
# cannot use: one line each on standard error and in the home's log (time, node, pid), exit
# code 1, nothing else written, no door started.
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

/usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/door32_bbs.py" "$LAUNCHER" "$home" "$drops" "$WORK" \
  "Lena Launch" /D2 &
bbs=$!
wait_file "$WORK/port" 10 || fail "the BBS did not start"
port=$(cat "$WORK/port")

write_top_ten_visit "$WORK/visit.steps"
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
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
# The UART message, and the visit's start and end, each under the one process the launcher
# became: the caller's alias, the drop file the BBS wrote, the socket's far end, the character
# set the caller's terminal (pyte, drawing CP437) answered, the score and its place.
version=$("$LAUNCHER" --version | cut -d' ' -f2)
expected=(
  "$stamp node 4 pid [0-9]+: ■ 16550 UART detected\."
  "$stamp node 4 pid [0-9]+: visit start: caller \"Lena Launch\", drop file DOOR32\.SYS, line telnet 127\.0\.0\.1:[0-9]+, charset cp437 \(terminal\), 38400 bps, 30 minutes, Vorlex ${version//./\\.}"
  "$stamp node 4 pid [0-9]+: visit end: exit 0, quit, score 100% \(20 of 20\), top ten place 1"
)
logged_ok=1
[ "$(wc -l < "$home/vorlex.log" 2>/dev/null)" = ${#expected[@]} ] || logged_ok=0
for i in "${!expected[@]}"; do
  sed -n "$((i + 1))p" "$home/vorlex.log" 2>/dev/null | grep -qxE "${expected[$i]}" || logged_ok=0
done
[ "$(grep -oE ' pid [0-9]+:' "$home/vorlex.log" 2>/dev/null | sort -u | wc -l)" = 1 ] || logged_ok=0
[ "$logged_ok" = 1 ] ||
  fail "the home's log is not the UART message and the visit's start and end: $(cat "$home/vorlex.log" 2>&1)"

# VORLEX_LOG=stderr: the visit's lines go to standard error, stamped as in the log, beside the
# UART message that is there already; off: neither. The home's log gets nothing more either way.
for target in stderr off; do
  run=$WORK/log-$target
  mkdir -p "$run/drops"
  VORLEX_LOG=$target /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/door32_bbs.py" "$LAUNCHER" "$home" "$run/drops" \
    "$run" "Stella $target" &
  bbs=$!
  wait_file "$run/port" 10 || fail "VORLEX_LOG=$target: the BBS did not start"
  printf '%s\n' "wait ANSI/GRAPHICS" "send n" "wait-cursor ]?" "send q" \
    "wait Returning to SPITFIRE.  Please stand by..." "wait-closed" > "$run/visit.steps"
  timeout 60 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/caller.py" 127.0.0.1 "$(cat "$run/port")" \
    "$run/visit.steps" "$run/visit.raw" "$run/visit.screen" ||
    fail "VORLEX_LOG=$target: the visit did not go through: $(cat "$run/visit.screen")"
  wait "$bbs" || true
  if [ "$target" = stderr ]; then
    expected=(
      "■ 16550 UART detected\."
      "$stamp node 4 pid [0-9]+: visit start: caller \"Stella stderr\", drop file DOOR32\.SYS, line telnet .*"
      "$stamp node 4 pid [0-9]+: visit end: exit 0, quit, no answers"
    )
  else
    expected=("■ 16550 UART detected\.")
  fi
  said_ok=1
  [ "$(wc -l < "$run/door.err")" = ${#expected[@]} ] || said_ok=0
  for i in "${!expected[@]}"; do
    sed -n "$((i + 1))p" "$run/door.err" | grep -qxE "${expected[$i]}" || said_ok=0
  done
  [ "$said_ok" = 1 ] || fail "VORLEX_LOG=$target: standard error says: $(cat "$run/door.err")"
  [ "$(wc -l < "$home/vorlex.log")" = 3 ] || fail "VORLEX_LOG=$target reached the home's log: $(cat "$home/vorlex.log")"
done

# Drop files the launcher cannot use. The door beside this copy of the launcher only notes
# that it was started.
bin=$WORK/bin
mkdir -p "$bin"
cp "$LAUNCHER" "$bin/vorlex-door"
printf '#!/bin/sh\ntouch "%s/door-started"\n' "$WORK" > "$bin/sfvorlex"
chmod 755 "$bin/sfvorlex" "$bin"
good=$'2\r\n-1\r\n38400\r\nTest BBS\r\n1\r\nReal\r\nHandle\r\n30\r\n41\r\n1\r\n4\r\n'
bad=$WORK/bad
run_as=()         # a command to run the launcher under
home_questions=1  # 0: a home without SFVORLEX.DAT
refuse() {  # refuse WHAT EXPECTED-ERROR-START NODE LAUNCHER-ARGUMENTS...
  local what=$1 expected=$2 node=$3 code=0 line
  shift 3
  rm -rf "$bad/home" "$WORK/door-started"
  mkdir -p "$bad/home"
  [ "$home_questions" = 1 ] && cp "$home/sfvorlex.dat" "$bad/home/SFVORLEX.DAT"
  [ ${#run_as[@]} -gt 0 ] && chmod 777 "$bad/home"
  "${run_as[@]}" "$bin/vorlex-door" "$@" > "$bad/out" 2> "$bad/err" || code=$?
  [ "$code" = 1 ] || fail "$what: exit code $code, not 1"
  [ "$(wc -l < "$bad/err")" = 1 ] || fail "$what: not one line on standard error: $(cat "$bad/err")"
  case "$(cat "$bad/err")" in
    "vorlex-door: $expected"*) ;;
    *) fail "$what: the message is \"$(cat "$bad/err")\", not \"vorlex-door: $expected...\"" ;;
  esac
  [ -s "$bad/out" ] && fail "$what: wrote to standard output"
  local left
  left=$(cd "$bad/home" && ls -A | grep -vxF -e SFVORLEX.DAT -e vorlex.log || true)
  [ -z "$left" ] || fail "$what: wrote into the home: $(ls -R "$bad/home")"
  [ -e "$WORK/door-started" ] && fail "$what: the door was started"
  # The log: the same line, stamped with the time, the node and the process.
  if [ "$(wc -l 2>/dev/null < "$bad/home/vorlex.log")" != 1 ]; then
    fail "$what: not one line in the home's log: $(cat "$bad/home/vorlex.log" 2>&1)"
    return 0
  fi
  line=$(cat "$bad/home/vorlex.log")
  grep -qE "^$stamp node $node pid [0-9]+: " <<<"$line" || fail "$what: the log's line is not stamped for node $node: $line"
  case "$(sed -E "s/^$stamp node [0-9]+ pid [0-9]+: //" <<<"$line")" in
    "$(cat "$bad/err")"*) ;;
    *) fail "$what: the log says \"$line\", not what standard error said" ;;
  esac
  return 0
}
mkdir -p "$bad/empty" "$bad/files"
printf '%s' "$good" | head -c 45 > "$bad/files/DOOR32.SYS"
refuse "a missing line" "$bad/files/DOOR32.SYS: line 9: missing" 0 --home "$bad/home" "$bad/files/DOOR32.SYS"
printf '%s' "${good/30$'\r\n'41/30$'\r\n'soon}" > "$bad/files/DOOR32.SYS"
refuse "a time that is no number" "$bad/files/DOOR32.SYS: line 9: the time left is no number" 0 --home "$bad/home" "$bad/files/DOOR32.SYS"
: > "$bad/files/DOOR32.SYS"
refuse "an empty file" "$bad/files/DOOR32.SYS: line 1: missing" 0 --home "$bad/home" "$bad/files/DOOR32.SYS"
{ printf '2\r\n-1\r\n38400\r\nTest BBS\r\n1\r\n'; head -c 1048576 /dev/zero | tr '\0' x; printf '\r\n'; } > "$bad/files/DOOR32.SYS"
refuse "a line of 1 MB" "$bad/files/DOOR32.SYS: line 6: longer than" 0 --home "$bad/home" "$bad/files/DOOR32.SYS"
head -c 3000 /dev/urandom > "$bad/files/DOOR.SYS"
rm -f "$bad/files/DOOR32.SYS"
refuse "random bytes" "$bad/files/DOOR.SYS: line " 0 --home "$bad/home" "$bad/files/DOOR.SYS"
refuse "a folder without a drop file" "$bad/empty: no drop file" 0 --home "$bad/home" "$bad/empty"
refuse "a drop file that is absent" "$bad/files/DORINFO1.DEF: No such file" 0 --home "$bad/home" "$bad/files/DORINFO1.DEF"

# A good drop file, node 4, with what else is wrong: the home, the line.
printf '%s' "$good" > "$bad/files/DOOR32.SYS"
home_questions=0
refuse "a home without questions" "$bad/home: the home has no SFVORLEX.DAT" 4 --home "$bad/home" "$bad/files/DOOR32.SYS"
home_questions=1
refuse "a line the door does not take" "--line \"bogus\": expected stdio, fd:N" 4 --home "$bad/home" --line bogus "$bad/files/DOOR32.SYS"
refuse "a descriptor that is not open" "--line fd:77: the descriptor 77 is not open in this process" 4 \
  --home="$bad/home" --line=fd:77 "$bad/files/DOOR32.SYS"
refuse "a serial device that is not there" "--line tty:/dev/vorlex-none: /dev/vorlex-none: No such file" 4 \
  --home "$bad/home" --line tty:/dev/vorlex-none "$bad/files/DOOR32.SYS"

chmod 000 "$bad/files/DOOR32.SYS"
if [ "$(id -u)" = 0 ]; then
  # Root reads every file: the unreadable file is read as a user who may not.
  chmod 755 "$bad" "$bad/files"
  chmod 777 "$bad"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
refuse "an unreadable file" "$bad/files/DOOR32.SYS: cannot open: Permission denied" 0 --home "$bad/home" "$bad/files/DOOR32.SYS"

# Failures once the node's folder is under way, as ENiGMA½'s callers saw them flash by: the
# log keeps them with the node and the drop file.
logged() {  # WHAT TEXT: the home's log holds TEXT for node 4 and the drop file
  grep -qE "^$stamp node 4 pid [0-9]+: " "$bad/home/vorlex.log" 2>/dev/null &&
    grep -qF ": $2 (drop file $bad/files/DOOR32.SYS)" "$bad/home/vorlex.log" ||
    fail "$1: the home's log lacks \"$2\": $(cat "$bad/home/vorlex.log" 2>&1)"
}
chmod 644 "$bad/files/DOOR32.SYS"
rm -rf "$bad/home" "$bad/lonely"
mkdir -p "$bad/home" "$bad/lonely"
cp "$home/sfvorlex.dat" "$bad/home/SFVORLEX.DAT"
cp "$LAUNCHER" "$bad/lonely/vorlex-door"
code=0
"$bad/lonely/vorlex-door" --home "$bad/home" "$bad/files/DOOR32.SYS" 2> "$bad/err" || code=$?
[ "$code" = 1 ] || fail "no door beside the launcher: exit code $code"
expected="vorlex-door: cannot start the door $bad/lonely/sfvorlex: No such file or directory"
[ "$(cat "$bad/err")" = "$expected" ] || fail "no door beside the launcher: standard error says $(cat "$bad/err")"
logged "no door beside the launcher" "${expected}"
if [ "$(id -u)" = 0 ]; then
  rm -rf "$bad/home"
  mkdir -p "$bad/home/nodes"
  cp "$home/sfvorlex.dat" "$bad/home/SFVORLEX.DAT"
  chown 65534:65534 "$bad/home" "$bad/home/nodes"
  chmod 555 "$bad/home/nodes"
  code=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$bin/vorlex-door" --home "$bad/home" "$bad/files/DOOR32.SYS" 2> "$bad/err" || code=$?
  [ "$code" = 1 ] || fail "a nodes/ it may not write in: exit code $code"
  expected="vorlex-door: $bad/home/nodes/4: cannot make the folder: Permission denied"
  [ "$(cat "$bad/err")" = "$expected" ] || fail "a nodes/ it may not write in: standard error says $(cat "$bad/err")"
  logged "a nodes/ it may not write in" "$expected"
fi

finish launcher
