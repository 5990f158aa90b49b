#!/usr/bin/env bash
# A sysop edits the shared plain bulletin with sed -i, which leaves it with LF line ends, and
# then adds lines of their own: a screen-clearing line and a "999%" line on top. A caller over
# telnet then sees the table's four entries (not the sysop's lines) and qualifies with 75 %:
# the bulletin afterwards is the door's own again, CR LF line ends, the four entries kept with
# the new one among them, the sysop's lines gone, the colour bulletin its colour form.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_SRC:?}"
find_door
make_work top-ten-edited
LIB=$VORLEX_SRC/tests/e2e/lib

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() { grep -q "waiting for a caller on 127.0.0.1:$1" "$WORK/door.err"; }

home=$WORK/home node=$WORK/node
mkdir -p "$home" "$node"
write_questions "$home/SFVORLEX.DAT" 5 "Edited question %d" ';' Right Wrong "Wrong too" "Not this" 1
ln -s "$home/SFVORLEX.DAT" "$node/SFVORLEX.DAT"
# A remote caller at 38400 bps on COM1, as scripts/serve writes the drop file.
/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import many_nodes; many_nodes.write_drop_file(*sys.argv[2:])' \
  "$LIB" "$node" "Eddie Editor"

plain=$home/SFVORLEX.BBS
/usr/bin/python3 "$LIB/many_nodes.py" table "$plain" 01-02-03
sed -i 's/\r$//' "$plain"
sed -i '2a\\x1b[2J' "$plain"
sed -i '2a999% .........................FOREVER..01-02-03' "$plain"
grep -q $'\r' "$plain" && fail "sed left a carriage return in the bulletin"

port=$(free_port)
(cd "$node" && VORLEX_COM1=listen:127.0.0.1:$port,telnet VORLEX_SCREEN=none \
  "$DOOR" /D600 /P "$home/SFVORLEX" 2>"$WORK/door.err"; echo $? > "$WORK/door.exit") &
wait_until 10 listening "$port" || fail "the door does not listen: $(cat "$WORK/door.err")"

{
  echo "wait  95% ....................EARLY BIRD..01-02-03"
  echo "wait  30% ..................SLOW STARTER..01-02-03"
  echo "wait ANSI/GRAPHICS"
  echo "send n"
  echo "wait-cursor ]?"
  for key in 1 1 2 1 1 1 2 1 1 1 2 1 1 1 2 1 1 1 2 1; do echo "answer $key"; done
  echo "send q"
  echo "wait CONGRATULATIONS"
  echo "wait-cursor continue"
  echo "send \r"
  echo "wait-closed"
} > "$WORK/visit.steps"
if ! timeout 120 /usr/bin/python3 "$LIB/caller.py" 127.0.0.1 "$port" "$WORK/visit.steps" "$WORK/visit.raw" \
    "$WORK/visit.screen"; then
  fail "the visit did not go through; the caller's screen: $(cat "$WORK/visit.screen")"
fi
wait_file "$WORK/door.exit" 10 || fail "the door did not end"
[ "$(cat "$WORK/door.exit" 2>/dev/null)" = 0 ] || fail "exit code $(cat "$WORK/door.exit" 2>/dev/null), not 0"
grep -qaF 'FOREVER' "$WORK/visit.raw" && fail "the caller was shown the 999% line"
grep -qaF $'\e[2J' "$WORK/visit.raw" && fail "the caller was sent the sysop's screen-clearing line"

# The four entries and the new one, in the door's order, with the door's line ends.
expected() {
  printf '%s\r\n' '>>>>>>> VORLEX FOR SPITFIRE BBS <<<<<<' '             - Top Ten Review -' \
    ' 95% ....................EARLY BIRD..01-02-03' ' 90% ......................OLD HAND..01-02-03' \
    ' 87% .....................NIGHT OWL..01-02-03' " 75% ..................EDDIE EDITOR..$1" \
    ' 30% ..................SLOW STARTER..01-02-03'
  for ((i = 0; i < 5; i++)); do printf '%s\r\n' '  0% .................YOUR NAME COULD BE HERE'; done
}
today=$(date +%m-%d-%y)
yesterday=$(date -d yesterday +%m-%d-%y)
cmp -s "$plain" <(expected "$today") || cmp -s "$plain" <(expected "$yesterday") ||
  fail "the plain bulletin is not the table of its sound entries with the new one:
$(diff <(expected "$today" | tr -d '\r') <(tr -d '\r' < "$plain"))"
/usr/bin/python3 - "$plain" "$home/SFVORLEX.CLR" <<'PY' || fail "the colour bulletin is not the colour form of the plain one"
import re, sys
plain = open(sys.argv[1], "rb").read().split(b"\r\n")
colour = open(sys.argv[2], "rb").read().split(b"\r\n")
assert len(colour) == len(plain) == 13, (len(plain), len(colour))
form = re.compile(rb"\x1b\[3[1-7];40;1m(.*)\x1b\[0;40m")
for p, c in zip(plain[:12], colour):
    m = form.fullmatch(c)
    assert m and m.group(1) == p, (p, c)
PY

finish top_ten_edited
