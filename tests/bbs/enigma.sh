#!/usr/bin/env bash
# Vorlex under ENiGMA½ (Node.js), end to end: an installed ENiGMA½ (VORLEX_ENIGMA) gets a
# board of this run's own under build/peers/enigma/run/, set up as `oputil.js config new` sets
# a board up, with Vorlex installed under VORLEX_PREFIX in the stock doors menu as the README
# gives it (VORLEX: io stdio, VORLEXS: io socket, VORLEXNET: the door server vorlex-serve
# through the telnet bridge), made users, and only its telnet server on, on a free loopback
# port. Callers over telnet (a raw socket feeding the pyte terminal emulator) log in, open
# Vorlex, play and log off:
#   - one whole visit on each line (stdio, socket): 20 answers, the top ten, back at the menu;
#   - two callers at once on two nodes (stdio), both in the one top ten;
#   - a caller who hangs up in the middle of a question (stdio, socket), then a new login;
#   - a caller on a UTF-8 terminal (xterm-256color) and one on a CP437 terminal (ansi-bbs):
#     the board translates the door's CP437 for the first, the door's probe finds two columns
#     and keeps CP437, and both see the title box in its cells;
#   - a caller through the door server: 20 answers into the server's top ten; a caller who
#     hangs up there in the middle of a question.
# Run by `scripts/bbs-test enigma` with VORLEX_ENIGMA (the installed board's folder),
# VORLEX_PREFIX (the installed Vorlex) and VORLEX_SRC; by tests/bbs/both.sh with
# VORLEX_SERVE_HOME and VORLEX_SERVE_TELNET (a door server started already: its home and
# telnet address) and VORLEX_MEET, to play only the visit through the server, meeting the
# other board's caller at the first question.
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

[ -n "${VORLEX_PREFIX:-}" ] || die "VORLEX_PREFIX names no installed Vorlex (scripts/bbs-test installs one)"
PREFIX=$(cd "$VORLEX_PREFIX" && pwd)
BIN=$PREFIX/bin
for program in vorlex-door sfvorlex vorlex-serve; do
  [ -x "$BIN/$program" ] || die "no $BIN/$program"
done
QUESTIONS=$PREFIX/share/vorlex/SFVORLEX.DAT
[ -f "$QUESTIONS" ] || die "no question file $QUESTIONS"

PEER_DIR=$SRC/build/peers/enigma
[ -z "${VORLEX_SERVE_HOME:-}" ] || PEER_DIR=$SRC/build/peers/both/enigma
say "ENiGMA½ $(node -p "require('$ENIGMA/package.json').version") from $ENIGMA$(git -C "$ENIGMA" rev-parse --short HEAD 2>/dev/null | sed 's/^/, commit /')"

# ---- the board for this run --------------------------------------------------------------------

RUN=$PEER_DIR/run
rm -rf "$RUN"
mkdir -p "$RUN/home" "$RUN/out"
HOME_DIR=$RUN/home
cp "$QUESTIONS" "$HOME_DIR/SFVORLEX.DAT"
PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The door server the telnet bridge reaches: the one both.sh started, or one of this run's own
# on a loopback port, its home empty (it copies the installed questions there itself). Every
# bridge connection comes from the board's address: --per-address as many as the board's nodes.
. "$SRC/tests/bbs/lib/serve.sh"
if [ -n "${VORLEX_SERVE_HOME:-}" ]; then
  SERVE_HOME=$VORLEX_SERVE_HOME SERVE_TELNET=$VORLEX_SERVE_TELNET
else
  SERVE_HOME=$RUN/serve
  mkdir -p "$SERVE_HOME"
  "$BIN/vorlex-serve" --home "$SERVE_HOME" --telnet 127.0.0.1:0 --per-address 16 2>"$RUN/serve.err" &
  SERVE_PID=$!
  trap stop_server EXIT
  for _ in $(seq 100); do
    grep -q '^vorlex-serve: home ' "$RUN/serve.err" 2>/dev/null && break
    kill -0 "$SERVE_PID" 2>/dev/null || die "vorlex-serve ended at start: $(cat "$RUN/serve.err")"
    sleep 0.1
  done
  SERVE_TELNET=$(sed -n 's/^vorlex-serve: telnet callers on \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$RUN/serve.err")
  [ -n "$SERVE_TELNET" ] || die "vorlex-serve does not say where it takes telnet callers: $(cat "$RUN/serve.err")"
fi

$PY "$LIB/enigma_setup.py" "$ENIGMA" "$RUN" "$PORT" "$PREFIX" "$HOME_DIR" "${SERVE_TELNET##*:}" ||
  die "setting the board up failed (above)"

# The made users, created through the board's own user code as its new-user application
# creates them (user 1 is the sysop), so that they log in with no new-user questions.
declare -A USERS=(
  [SysOp]=sysop-pass1 ["Ann Miller"]=ann-pass1 ["Bob Baker"]=bob-pass1 ["Cy Carter"]=cy-pass1
  ["Dee Dropper"]=dee-pass1 ["Eve Evans"]=eve-pass1 ["Uma Unicode"]=uma-pass1 ["Sam Server"]=sam-pass1
  ["Hal Hangup"]=hal-pass1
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

$PY - "$RUN/board.json" "$PORT" "$RUN/logs/enigma-bbs.log" "$HOME_DIR" "$RUN/out" "$SERVE_HOME" \
  "$BIN/sfvorlex" "${VORLEX_MEET:-}" "${user_args[@]}" <<'EOF'
import json, sys
path, port, log, home, out, serve, door, meet, *users = sys.argv[1:]
json.dump({"port": int(port), "log": log, "home": home, "questions": home + "/SFVORLEX.DAT",
           "out": out, "serve_home": serve, "door": door, "meet": meet,
           "users": dict(u.split(":", 1) for u in users)}, open(path, "w"))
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
trap 'stop_board; stop_server' EXIT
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
scenarios="visit-stdio visit-socket pair-stdio drop-stdio drop-socket charset-stdio visit-server drop-server"
[ -z "${VORLEX_SERVE_HOME:-}" ] || scenarios="meet-server"
count=0
for scenario in $scenarios; do
  count=$((count + 1))
  say "$scenario"
  if ! timeout 300 $PY "$LIB/enigma_visits.py" "$RUN/board.json" "$scenario"; then
    echo "enigma: FAIL: $scenario (raw bytes and screens in $RUN/out)" >&2
    failed=$((failed + 1))
  fi
done

stop_board
stop_server
say "runtime $(($(date +%s) - started)) s"
if [ $failed -ne 0 ]; then
  echo "enigma: $failed of $count scenarios failed" >&2
  exit 1
fi
say "all checks passed"
