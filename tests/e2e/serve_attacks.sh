#!/usr/bin/env bash
# vorlex-serve under attack on loopback (tests/e2e/lib/serve_attacks.py: 500 connections at once,
# one address's many, a slow name, a huge one, rlogin connections without a handshake, the
# memory after repeated floods): every connection gets the welcome or one line, the bounds hold,
# each refusal has its line in the log, and the server serves on.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/server.sh"
: "${VORLEX_SRC:?}" "${VORLEX_BIN:?}"
make_work attacks
ulimit -n 4096

home=$WORK/home
mkdir -p "$home"
printf 'DOVE dove-key\n' > "$home/BBSES"
chmod 600 "$home/BBSES"
start_server "$home" --login-time 3
log=$home/vorlex.log

/usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/serve_attacks.py" "$SERVER" "$TELNET_PORT" "$RLOGIN_PORT" 64 4 3 4096 ||
  fail "the server did not stand every attack (above)"
for logged in 'refused: all 64 nodes are in use' 'refused: 4 connections from 127.0.2.7 already' \
    'refused: not through within 3 s' 'refused: over 4096 bytes before the door' \
    'refused: not an rlogin handshake: the first byte is not NUL' 'left before the door started'; do
  grep -qF "$logged" "$log" || fail "the log lacks \"$logged\""
done
kill -0 "$SERVER" 2>/dev/null || fail "the server is gone: $(tail -5 "$home.err")"
grep -q 'cannot\|failed' "$home.err" && fail "the server reported a failure: $(grep 'cannot\|failed' "$home.err" | head -3)"
finish serve_attacks
