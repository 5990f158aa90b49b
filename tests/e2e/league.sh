#!/usr/bin/env bash
# An inter-BBS league on loopback with real binkd nodes, each with its own configuration, home
# and outbound: the hub 21:1/100 (binkd as a server, stopped by its process id at the end) and
# two members, alpha 21:1/101 and bravo 22:5/7 (another zone, so another outbound folder),
# whose binkd polls the hub as a sysop's cron would. Callers play through the real launcher and
# door on both members; each member's vorlex-league export puts its new finishes in a score
# file and its line in the hub's .flo; a poll carries them; the hub's binkd runs vorlex-league
# import on what it received, which queues the league's table for both members; the next polls
# bring it back, their binkd imports it, and both members' LEAGUE.BBS hold exactly the ten best
# of all finishes of both, which the door then shows its callers after its own table.
#
# Then the faults, each followed by the table: a wrong session password (binkd exits 0 all the
# same: the failure is read from its log and the outbound); a file delivered twice; two files
# delivered in reverse order; a file cut in the middle; another league's file; a file from a
# node the hub's binkd knows but the league does not; the hub's import killed in the middle
# and run again.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
: "${VORLEX_DATA:?}" "${VORLEX_SRC:?}" "${VORLEX_SLOW_FSYNC:?}"
find_door
BIN=$(dirname "$DOOR")
LEAGUE=$BIN/vorlex-league
LAUNCHER=$BIN/vorlex-door
BINKD=$(command -v binkd || echo /usr/sbin/binkd)
[ -x "$BINKD" ] || { echo "binkd is missing: scripts/setup installs it" >&2; exit 1; }
[ -x "$LEAGUE" ] || { echo "missing $LEAGUE" >&2; exit 1; }
make_work league

hub_pid=""
stop_hub() {
  [ -n "$hub_pid" ] || return 0
  kill "$hub_pid" 2>/dev/null || true
  wait "$hub_pid" 2>/dev/null || true
  hub_pid=""
}
trap 'stop_hub; cleanup' EXIT

HUB=21:1/100
LEAGUE_ID=VXL-CUP
# A free port for the hub; the members only call.
HUB_PORT=$(/usr/bin/python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

# NODE ADDRESS ZONE PASSWORD: a node's folders, its binkd configuration and its home with the
# questions (correct answer 1) and its league file.
make_node() {
  local node=$1 address=$2 zone=$3 password=$4 dir=$WORK/$1
  mkdir -p "$dir/home" "$dir/in" "$dir/temp" "$dir/out" "$dir/tmp-in"
  write_questions "$dir/home/SFVORLEX.DAT" 5 "League question %d" ';' Right Wrong "Wrong too" "Not this" 1
  {
    echo "log $dir/binkd.log"
    echo "loglevel 4"
    echo "conlog 0"
    echo "domain fidonet $dir/out $zone"
    echo "address $address@fidonet"
    echo "sysname \"$node\""
    echo "sysop \"Sysop of $node\""
    echo "location \"Loopback\""
    echo "nodeinfo 115200,TCP,BINKP"
    echo "pid-file $dir/binkd.pid"
    echo "inbound $dir/in"
    echo "inbound-nonsecure $dir/tmp-in"
    echo "temp-inbound $dir/temp"
    if [ "$node" = hub ]; then
      echo "listen 127.0.0.1:$HUB_PORT"
      echo "node 21:1/101@fidonet - alpha-secret"
      echo "node 22:5/7@fidonet - bravo-secret"
      echo "node 21:1/199@fidonet - stranger-secret"
      echo "exec \"$WORK/hub-import *A0 *F\" *.vls"
    else
      echo "node $HUB@fidonet 127.0.0.1:$HUB_PORT $password"
      echo "exec \"$LEAGUE --home $dir/home import --peer *A0 *F\" *.vlt"
    fi
  } > "$dir/binkd.cfg"
  {
    echo "# The league of this test"
    echo "league $LEAGUE_ID"
    echo "self $address"
    echo "hub $HUB"
    echo "member 21:1/101 ALPHA"
    echo "member 22:5/7 BRAVO"
    echo "outbound $dir/out $zone"
  } > "$dir/home/league.cfg"
}
make_node hub "$HUB" 21 -
make_node alpha 21:1/101 21 alpha-secret
make_node bravo 22:5/7 22 bravo-secret
make_node stranger 21:1/199 21 stranger-secret
# The stranger keeps a league file of its own that names it.
printf 'league %s\nself 21:1/199\nhub %s\nmember 21:1/199 STRANGER\noutbound %s 21\n' "$LEAGUE_ID" "$HUB" \
  "$WORK/stranger/out" > "$WORK/stranger/home/league.cfg"

# What the hub's binkd runs for each score file: the import, under a disk that takes
# fsync-ms milliseconds for each sync (0 but where a fault asks for more), with its process id
# kept where the test can end it.
echo 0 > "$WORK/fsync-ms"
cat > "$WORK/hub-import" <<EOF
#!/bin/sh
echo \$\$ > "$WORK/hub-import.pid"
VORLEX_TEST_FSYNC_MS=\$(cat "$WORK/fsync-ms") LD_PRELOAD="$VORLEX_SLOW_FSYNC" exec "$LEAGUE" --home "$WORK/hub/home" import --peer "\$1" "\$2"
EOF
chmod 755 "$WORK/hub-import"

"$BINKD" -s "$WORK/hub/binkd.cfg" > "$WORK/hub/binkd.out" 2>&1 &
hub_pid=$!
wait_until 10 grep -q "servmgr listen on 127.0.0.1:$HUB_PORT" "$WORK/hub/binkd.log" 2>/dev/null ||
  { fail "the hub's binkd does not listen: $(cat "$WORK/hub/binkd.out" "$WORK/hub/binkd.log" 2>&1)"; finish league; }

# NODE NAME:KEYS...: visits on the node, one caller each; every finish journaled is kept in
# all-finishes, the test's own record of what the league has to rank.
visits() {
  local node=$1
  shift
  local plan=$WORK/$node/plan out=$WORK/$node/visits
  mkdir -p "$out"
  : > "$plan"
  local visit
  for visit in "$@"; do printf '%s\t%s\n' "${visit%%:*}" "${visit#*:}" >> "$plan"; done
  rm -f "$out"/visit-*.raw
  timeout 240 /usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/league_visits.py" "$LAUNCHER" "$WORK/$node/home" 1 \
    "$plan" "$out" || fail "$node: the visits did not all go through"
  cat "$WORK/$node/home/finishes" >> "$WORK/all-finishes"
}
keys() { printf '1%.0s' $(seq "$1"); [ "$2" -gt 0 ] && printf '2%.0s' $(seq "$2"); return 0; }

inbound_empty() { ! compgen -G "$WORK/$1/in/*.vl[st]" > /dev/null; }
# NODE: the node's binkd calls the hub once; then what the session brought is imported on both
# sides (the hub's import runs after the session, in the hub's binkd).
poll() {
  timeout 60 "$BINKD" -p -P "$HUB@fidonet" "$WORK/$1/binkd.cfg" >> "$WORK/$1/poll.out" 2>&1 || true
  wait_until 30 inbound_empty hub || fail "$1's poll: the hub's inbound still holds $(ls "$WORK/hub/in")"
  wait_until 30 inbound_empty "$1" || fail "$1's poll: its inbound still holds $(ls "$WORK/$1/in")"
}
export_from() { "$LEAGUE" --home "$WORK/$1/home" export || fail "$1: export failed: $(tail -3 "$WORK/$1/home/vorlex.log")"; }

# The entry lines of the ten best of all finishes, as an independent reading of the league's
# rules: each finish once, the higher percentage first, then more right answers, fewer wrong,
# the earlier day, the lower address, the earlier id; names as ALIAS@TAG in capitals.
expected_entries() {
  /usr/bin/python3 - "$WORK/all-finishes" <<'EOF'
import sys
best = {}
for line in open(sys.argv[1], encoding="latin-1").read().splitlines():
    if not line:
        continue
    league, fid, bbs, tag, name, pct, right, wrong, date = line.split("\t")
    zone, rest = bbs.split(":")
    net, node = rest.split("/")
    key = (-int(pct), -int(right), int(wrong), date, (int(zone), int(net), int(node), 0), fid, tag, name)
    ident = (bbs, fid)
    if ident not in best or key < best[ident][0]:
        best[ident] = (key, pct, tag, name, date)
upper = lambda text: "".join(c.upper() if "a" <= c <= "z" else c for c in text)
entries = sorted(best.values())[:10]
for _, pct, tag, name, date in entries:
    shown = upper(name[:25]) if "@" in name else upper(name[:25 - 1 - len(tag)]) + "@" + tag
    print(f"{pct:>3}% " + "." * (30 - len(shown)) + shown + ".." + date[5:7] + "-" + date[8:10] + "-" + date[2:4])
for _ in range(10 - len(entries)):
    print("  0% .................YOUR NAME COULD BE HERE")
EOF
}

# WHAT NODE...: each node's league bulletin holds the ten best of every finish so far.
check_table() {
  local what=$1 node expected
  shift
  expected=$(expected_entries)
  for node in "$@"; do
    local bulletin=$WORK/$node/home/LEAGUE.BBS
    if [ ! -f "$bulletin" ]; then
      fail "$what: $node has no LEAGUE.BBS"
      continue
    fi
    [ "$(sed -n 3,12p "$bulletin" | tr -d '\r')" = "$expected" ] ||
      fail "$what: $node's league bulletin is not the ten best of all finishes:
$(tr -d '\r' < "$bulletin")
expected:
$expected"
    [ "$(sed -n 1p "$bulletin" | tr -d '\r')" = ">>>>>>> VORLEX LEAGUE $LEAGUE_ID <<<<<<" ] || fail "$what: $node's title"
    [ -f "$WORK/$node/home/LEAGUE.CLR" ] || fail "$what: $node has no LEAGUE.CLR"
  done
}
# WHAT: the hub's table as it stood before, and nothing refused left in its inbound.
table_unchanged() {
  cmp -s "$WORK/hub/home/league.table" "$WORK/table.before" || fail "$1: the hub's table changed"
  check_table "$1" hub
}
# The hub's log line for the refused FILE with WHY, and the file in the inbound's bad/.
refused() {
  local what=$1 file=$2 why=$3
  grep -qF "$WORK/hub/in/$file: refused: $why; moved to $WORK/hub/in/bad/$file" "$WORK/hub/home/vorlex.log" ||
    fail "$what: no refusal in the hub's log: $(tail -3 "$WORK/hub/home/vorlex.log")"
  [ -f "$WORK/hub/in/bad/$file" ] || fail "$what: $file is not in the hub's bad/: $(ls -R "$WORK/hub/in")"
}
# NODE FILE...: the files go out in the node's next session with the hub, as a sysop adds
# them to its .flo.
attach() {
  local node=$1 flo
  shift
  flo=$(node_flo "$node")
  mkdir -p "$(dirname "$flo")"
  local file
  for file in "$@"; do echo "^$file" >> "$flo"; done
}
node_flo() {
  case $1 in
    bravo) echo "$WORK/bravo/out.015/00010064.flo" ;;
    *) echo "$WORK/$1/out/00010064.flo" ;;
  esac
}

# Fifteen callers on the two members: the league's ten best mix them, ties at 95 and 75 %
# parted by the address and by the count of right answers.
visits alpha "Ann Able:$(keys 20 0)" "Al Ace:$(keys 19 1)" "Amy Arch:$(keys 17 3)" "Abe Apt:$(keys 15 5)" \
  "Ada Aim:$(keys 12 8)" "Art Ash:$(keys 10 10)" "Axel Awe:$(keys 5 15)"
visits bravo "Bob Bay:$(keys 19 1)" "Bea Bow:$(keys 18 2)" "Ben Bud:$(keys 16 4)" "Bo Bee:$(keys 15 5)" \
  "Bill Bog:$(keys 14 6)" "Bud Bar:$(keys 8 12)" "Bree Bin:$(keys 2 18)" "Burt Big:$(keys 30 10)"
[ "$(wc -l < "$WORK/alpha/home/finishes")" = 7 ] || fail "alpha's journal: $(cat "$WORK/alpha/home/finishes")"
[ "$(wc -l < "$WORK/bravo/home/finishes")" = 8 ] || fail "bravo's journal: $(cat "$WORK/bravo/home/finishes")"
grep -qP "^$LEAGUE_ID\t\d{14}-1\t22:5/7\tBRAVO\tBob Bay\t95\t19\t1\t\d{4}-\d\d-\d\d\r$" "$WORK/bravo/home/finishes" ||
  fail "bravo's first finish: $(head -1 "$WORK/bravo/home/finishes")"

export_from alpha
export_from bravo
mkdir -p "$WORK/saved"
cp "$WORK/alpha/home/league.out/21-1-100-0/vl-21-1-101-0-1.vls" "$WORK/saved/alpha-1.vls"
grep -qxF "^$WORK/alpha/home/league.out/21-1-100-0/vl-21-1-101-0-1.vls" "$WORK/alpha/out/00010064.flo" ||
  fail "alpha's .flo for the hub: $(cat "$WORK/alpha/out/00010064.flo" 2>&1)"
grep -qxF "^$WORK/bravo/home/league.out/21-1-100-0/vl-22-5-7-0-1.vls" "$WORK/bravo/out.015/00010064.flo" ||
  fail "bravo's .flo for the hub, in its zone's outbound for zone 21: $(ls -R "$WORK/bravo" 2>&1)"

# A wrong session password: binkd's exit code says nothing, its log and the outbound do.
sed -i 's/alpha-secret/not-the-password/' "$WORK/alpha/binkd.cfg"
code=0
timeout 60 "$BINKD" -p -P "$HUB@fidonet" "$WORK/alpha/binkd.cfg" >> "$WORK/alpha/poll.out" 2>&1 || code=$?
[ "$code" = 0 ] || echo "note: binkd exited $code on a wrong password" >&2
grep -q 'Bad password' "$WORK/alpha/binkd.log" || fail "wrong password: alpha's binkd log says nothing of it"
grep -q 'incorrect password' "$WORK/hub/binkd.log" || fail "wrong password: the hub's binkd log says nothing of it"
grep -qF "vl-21-1-101-0-1.vls" "$WORK/alpha/out/00010064.flo" || fail "wrong password: the file left alpha's .flo"
[ -f "$WORK/alpha/home/league.out/21-1-100-0/vl-21-1-101-0-1.vls" ] || fail "wrong password: the score file is gone"
[ -e "$WORK/hub/home/league.table" ] && fail "wrong password: the hub merged something: $(cat "$WORK/hub/home/league.table")"
sed -i 's/not-the-password/alpha-secret/' "$WORK/alpha/binkd.cfg"

# The round trip: scores to the hub, the table back.
poll alpha
poll bravo
grep -q "rcvd: vl-22-5-7-0-1.vls" "$WORK/hub/binkd.log" || fail "the hub did not receive bravo's file"
check_table "the hub after both members' files" hub
[ -f "$WORK/hub/out/00010065.flo" ] || fail "no table queued for alpha: $(ls -R "$WORK/hub/out"*)"
[ -f "$WORK/hub/out.016/00050007.flo" ] || fail "no table queued for bravo in zone 22's outbound: $(ls "$WORK/hub")"
poll alpha
poll bravo
check_table "the round trip" alpha bravo hub
cp "$WORK/hub/home/league.table" "$WORK/table.before"

# The same file delivered twice: once taken, nothing changes.
for round in 1 2; do
  cp "$WORK/saved/alpha-1.vls" "$WORK/alpha/again.vls"
  attach alpha "$WORK/alpha/again.vls"
  poll alpha
  grep -qF "$WORK/hub/in/again.vls: merged score file 1 from 21:1/101, 7 finishes, 0 new" \
    "$WORK/hub/home/vorlex.log" || fail "the same file twice, round $round: $(tail -2 "$WORK/hub/home/vorlex.log")"
done
table_unchanged "the same file delivered twice"

# A file cut in the middle.
head -c 300 "$WORK/saved/alpha-1.vls" > "$WORK/alpha/torn.vls"
attach alpha "$WORK/alpha/torn.vls"
poll alpha
refused "a file cut in the middle" torn.vls "cut short"
table_unchanged "a file cut in the middle"

# Another league's file, as a home of that league exports it, in alpha's session.
mkdir -p "$WORK/rogue/home" "$WORK/rogue/out"
sed -e "s/^league .*/league OTHER-CUP/" -e "s#^outbound .*#outbound $WORK/rogue/out 21#" \
  "$WORK/alpha/home/league.cfg" > "$WORK/rogue/home/league.cfg"
printf 'OTHER-CUP\t20270101000000-1\t21:1/101\tALPHA\tOtto Other\t100\t20\t0\t2027-01-01\r\n' > "$WORK/rogue/home/finishes"
"$LEAGUE" --home "$WORK/rogue/home" export || fail "the other league's export failed"
cp "$WORK/rogue/home/league.out/21-1-100-0/vl-21-1-101-0-1.vls" "$WORK/alpha/other.vls"
attach alpha "$WORK/alpha/other.vls"
poll alpha
refused "another league's file" other.vls "of league OTHER-CUP, not $LEAGUE_ID"
table_unchanged "another league's file"

# A node the hub's binkd takes a session with, but no member of the league.
printf '%s\t20270101000000-1\t21:1/199\tSTRANGER\tEve Evil\t100\t20\t0\t2027-01-01\r\n' "$LEAGUE_ID" \
  > "$WORK/stranger/home/finishes"
"$LEAGUE" --home "$WORK/stranger/home" export || fail "the stranger's export failed"
poll stranger
grep -q "done (from 21:1/199@fidonet, OK" "$WORK/hub/binkd.log" || fail "the stranger's session failed"
refused "a node not in the league" vl-21-1-199-0-1.vls "from 21:1/199, which is not a member of the league"
table_unchanged "a node not in the league"

# Two new files of bravo's, delivered in reverse order; and a member's door now shows the
# league's table after its own.
visits bravo "Bert Best:$(keys 20 0)"
export_from bravo
grep -q 'League Top Ten Review' "$WORK/bravo/visits/visit-1.raw" ||
  fail "bravo's door does not show the league's table"
visits bravo "Cy Close:$(keys 17 3)"
export_from bravo
outgoing=$WORK/bravo/home/league.out/21-1-100-0
[ "$(grep -c . "$(node_flo bravo)")" = 2 ] || fail "bravo's .flo does not list both files: $(cat "$(node_flo bravo)")"
echo "^$outgoing/vl-22-5-7-0-3.vls" > "$(node_flo bravo)"
poll bravo
echo "^$outgoing/vl-22-5-7-0-2.vls" > "$(node_flo bravo)"
poll bravo
[ "$(grep -oE 'rcvd: vl-22-5-7-0-[23].vls' "$WORK/hub/binkd.log" | tr '\n' ' ')" = \
  "rcvd: vl-22-5-7-0-3.vls rcvd: vl-22-5-7-0-2.vls " ] || fail "the files did not come in reverse order"
check_table "files in reverse order" hub

# The hub's import killed in the middle, once the table is written and before the file is
# gone from the inbound; run again, it ends the work and changes nothing twice.
visits alpha "Ava Apex:$(keys 39 1)"
export_from alpha
cp "$WORK/hub/home/league.table" "$WORK/table.before"
echo 1500 > "$WORK/fsync-ms"
rm -f "$WORK/hub-import.pid"
timeout 60 "$BINKD" -p -P "$HUB@fidonet" "$WORK/alpha/binkd.cfg" >> "$WORK/alpha/poll.out" 2>&1 || true
table_written() { ! cmp -s "$WORK/hub/home/league.table" "$WORK/table.before"; }
if wait_until 30 table_written; then
  kill -9 "$(cat "$WORK/hub-import.pid")"
  echo 0 > "$WORK/fsync-ms"
  file=$(compgen -G "$WORK/hub/in/*.vls" | head -1 || true)
  [ -n "$file" ] || { fail "the killed import: the file is gone from the inbound"; file=/nonexistent; }
  grep -q 'AVA APEX' "$WORK/hub/home/LEAGUE.BBS" && fail "the killed import got as far as the bulletin"
  [ -z "$(cd "$WORK/hub/home" && ls | grep -E '^[0-9A-F]{8}$' || true)" ] || fail "the killed import left a file behind"
  "$WORK/hub-import" 21:1/101@fidonet "$file" || fail "the import run again failed: $(tail -2 "$WORK/hub/home/vorlex.log")"
  [ -e "$file" ] && fail "the import run again left the file"
  check_table "the hub's import killed and run again" hub
else
  fail "the hub's import never wrote its table: $(tail -3 "$WORK/hub/home/vorlex.log")"
fi
echo 0 > "$WORK/fsync-ms"

# Both members end with the ten best of every finish of both.
poll alpha
poll bravo
check_table "the end" alpha bravo hub
grep -q 'refused' "$WORK/alpha/home/vorlex.log" 2>/dev/null && fail "alpha refused something: $(cat "$WORK/alpha/home/vorlex.log")"

stop_hub
finish league
