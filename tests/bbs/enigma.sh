#!/usr/bin/env bash
# Vorlex under ENiGMA½ (Node.js), end to end: an installed ENiGMA½ (VORLEX_ENIGMA) gets a
# board of this run's own under build/peers/enigma/run/, set up as `oputil.js config new` sets
# a board up,
# with Vorlex in the stock doors menu as the README gives it (VORLEX: io stdio, VORLEXS: io
# socket), made users, and only its telnet server on, on a free loopback port. Callers over
# telnet (a raw socket feeding the pyte terminal emulator) log in, open Vorlex, play and log
# off:
#   - one whole visit on each line (stdio, socket): 20 answers, the top ten, back at the menu;
#   - two callers at once on two nodes (stdio), both in the one top ten;
#   - a caller who hangs up in the middle of a question (stdio, socket), then a new login.
# Run by `scripts/bbs-test enigma` with VORLEX_ENIGMA (the installed board's folder),
# VORLEX_BIN (the built programs) and VORLEX_SRC.
set -euo pipefail

started=$(date +%s)
SRC=${VORLEX_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
LIB=$SRC/tests/bbs/lib
PY=/usr/bin/python3

say() { echo "enigma: $*"; }
die() { echo "enigma: FAIL: $*" >&2; exit 1; }

# ---- what the test needs on the machine ------------------------------------------------------

missing=()
command -v node >/dev/null || missing+=(nodejs)
[ -x $PY ] || missing+=(python3)
[ -x $PY ] && $PY -c 'import pyte' 2>/dev/null || missing+=(python3-pyte)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The installed board this run makes its board from; this script installs nothing of it.
ENIGMA=${VORLEX_ENIGMA:-}
want="VORLEX_ENIGMA names an ENiGMA½ installed as its documentation says: its folder, with
  package.json, core/ and node_modules/ (node-pty built)"
[ -n "$ENIGMA" ] || die "VORLEX_ENIGMA is not set. $want"
[ -f "$ENIGMA/package.json" ] && [ -d "$ENIGMA/core" ] || die "$ENIGMA is no ENiGMA½ folder. $want"
[ -f "$ENIGMA/node_modules/node-pty/build/Release/pty.node" ] || die "$ENIGMA has no built node-pty: is it installed? $want"
ENIGMA=$(cd "$ENIGMA" && pwd)

if [ -z "${VORLEX_BIN:-}" ]; then
  "$SRC/scripts/build" >/dev/null
  VORLEX_BIN=$SRC/build/bin
fi
BIN=$(cd "$VORLEX_BIN" && pwd)
for program in vorlex-door sfvorlex; do
  [ -x "$BIN/$program" ] || die "no $BIN/$program"
done
QUESTIONS=$BIN/../data/SFVORLEX.DAT
[ -f "$QUESTIONS" ] || die "no question file $QUESTIONS"

PEER_DIR=$SRC/build/peers/enigma
say "ENiGMA½ $(node -p "require('$ENIGMA/package.json').version") from $ENIGMA$(git -C "$ENIGMA" rev-parse --short HEAD 2>/dev/null | sed 's/^/, commit /')"

# ---- the board for this run --------------------------------------------------------------------

RUN=$PEER_DIR/run
rm -rf "$RUN"
mkdir -p "$RUN/home" "$RUN/out"
HOME_DIR=$RUN/home
cp "$QUESTIONS" "$HOME_DIR/SFVORLEX.DAT"
PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
$PY "$LIB/enigma_setup.py" "$ENIGMA" "$RUN" "$PORT" "$BIN/vorlex-door" "$HOME_DIR"

# The made users, created through the board's own user code as its new-user application
# creates them (user 1 is the sysop), so that they log in with no new-user questions.
declare -A USERS=(
  [SysOp]=sysop-pass1 ["Ann Miller"]=ann-pass1 ["Bob Baker"]=bob-pass1 ["Cy Carter"]=cy-pass1
  ["Dee Dropper"]=dee-pass1 ["Eve Evans"]=eve-pass1
)
cat > "$RUN/make_users.js" <<'EOF'
// node make_users.js ENIGMA_DIR --config DIR/ NAME:PASSWORD...
const enigma = process.argv[2];
const { initConfigAndDatabases } = require(enigma + '/core/oputil/oputil_common.js');
const users = process.argv.slice(3).filter(a => a.includes(':') && !a.startsWith('--'));
initConfigAndDatabases(err => {
    if (err) { console.error(err.message); process.exit(1); }
    const User = require(enigma + '/core/user.js');
    const UserProps = require(enigma + '/core/user_property.js');
    const { getISOTimestampString } = require(enigma + '/core/database.js');
    const next = i => {
        if (i === users.length) { process.exit(0); }
        const at = users[i].indexOf(':');
        const name = users[i].slice(0, at);
        const user = new User();
        user.username = name;
        user.properties = {
            [UserProps.RealName]: name,
            [UserProps.Location]: 'Loopback',
            [UserProps.Birthdate]: getISOTimestampString(new Date('1990-05-17T12:00:00Z')),
            [UserProps.AccountCreated]: getISOTimestampString(),
            [UserProps.NewScanMinTimestamp]: getISOTimestampString(),
            [UserProps.MessageConfTag]: 'local',
            [UserProps.MessageAreaTag]: 'general',
            [UserProps.TermHeight]: 25,
            [UserProps.TermWidth]: 80,
            [UserProps.ThemeId]: 'luciano_blocktronics',
        };
        user.create({ password: users[i].slice(at + 1) }, e => {
            if (e) { console.error(`${name}: ${e.message}`); process.exit(1); }
            next(i + 1);
        });
    };
    next(0);
});
EOF
user_args=("SysOp:${USERS[SysOp]}")
for name in "${!USERS[@]}"; do
  [ "$name" = SysOp ] || user_args+=("$name:${USERS[$name]}")
done
(cd "$ENIGMA" && node "$RUN/make_users.js" "$ENIGMA" --config "$RUN/config/" "${user_args[@]}") ||
  die "making the users failed"

$PY - "$RUN/board.json" "$PORT" "$RUN/logs/enigma-bbs.log" "$HOME_DIR" "$RUN/out" "${user_args[@]}" <<'EOF'
import json, sys
path, port, log, home, out, *users = sys.argv[1:]
json.dump({"port": int(port), "log": log, "home": home, "questions": home + "/SFVORLEX.DAT",
           "out": out, "users": dict(u.split(":", 1) for u in users)}, open(path, "w"))
EOF

# ---- start, and stop at the end whatever happens ----------------------------------------------

BBS_PID=""
stop_board() {
  [ -n "$BBS_PID" ] || return 0
  if kill -0 "$BBS_PID" 2>/dev/null; then
    kill -TERM "$BBS_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$BBS_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$BBS_PID" 2>/dev/null || true
  fi
  BBS_PID=""
}
trap stop_board EXIT
trap 'exit 130' INT TERM
# As a service runs it: no terminal type of the sysop's (node-pty then gives its doors xterm).
(cd "$ENIGMA" && exec env -u TERM node main.js --config "$RUN/config/" > "$RUN/enigma.out" 2>&1) &
BBS_PID=$!
echo "$BBS_PID" > "$RUN/enigma.pid"
listening() { $PY -c "import socket; socket.create_connection(('127.0.0.1',$PORT),1).close()" 2>/dev/null; }
for _ in $(seq 300); do
  listening && break
  kill -0 "$BBS_PID" 2>/dev/null || break
  sleep 0.1
done
listening || { tail -30 "$RUN/enigma.out" >&2; die "ENiGMA½ does not listen on 127.0.0.1:$PORT (output: $RUN/enigma.out)"; }
say "ENiGMA½ running, pid $BBS_PID, telnet on 127.0.0.1:$PORT"

# ---- the visits --------------------------------------------------------------------------------

failed=0
for scenario in visit-stdio visit-socket pair-stdio drop-stdio drop-socket; do
  say "$scenario"
  if ! timeout 300 $PY "$LIB/enigma_visits.py" "$RUN/board.json" "$scenario"; then
    echo "enigma: FAIL: $scenario (raw bytes and screens in $RUN/out)" >&2
    failed=$((failed + 1))
  fi
done

stop_board
say "runtime $(($(date +%s) - started)) s"
if [ $failed -ne 0 ]; then
  echo "enigma: $failed of 5 scenarios failed" >&2
  exit 1
fi
say "all checks passed"
