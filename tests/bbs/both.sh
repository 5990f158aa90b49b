#!/usr/bin/env bash
# One door server for two BBSes at once: vorlex-serve on loopback ports of its own, with
# rlogin for Synchronet (its line SBBS in BBSES) and telnet for ENiGMA½'s telnet bridge; a
# Synchronet board and an ENiGMA½ board both started (tests/bbs/synchronet.sh and
# tests/bbs/enigma.sh, told of the server), each sending one caller to it through the README's
# entry. The two callers meet at their first question, so that both doors run at once, and
# both stand in the server's one top ten: the Synchronet caller as ALIAS@SBBS, the ENiGMA½
# caller by the name it gave at the server's prompt (a telnet bridge carries no tag).
# Run by `scripts/bbs-test both` with VORLEX_SYNCHRONET, VORLEX_ENIGMA, VORLEX_PREFIX and
# VORLEX_SRC.
set -euo pipefail
started=$(date +%s)
SRC=${VORLEX_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
say() { echo "both: $*"; }
die() { echo "both: FAIL: $*" >&2; exit 1; }
[ -n "${VORLEX_PREFIX:-}" ] || die "VORLEX_PREFIX names no installed Vorlex (scripts/bbs-test installs one)"
[ -n "${VORLEX_SYNCHRONET:-}" ] || die "VORLEX_SYNCHRONET is not set (see tests/bbs/synchronet.sh)"
[ -n "${VORLEX_ENIGMA:-}" ] || die "VORLEX_ENIGMA is not set (see tests/bbs/enigma.sh)"
BIN=$(cd "$VORLEX_PREFIX" && pwd)/bin

OUT=$SRC/build/peers/both
SERVE_HOME=$OUT/serve
MEET=$OUT/meet
rm -rf "$SERVE_HOME" "$MEET"
mkdir -p "$SERVE_HOME" "$MEET"
KEY=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
printf '# TAG  KEY\nSBBS  %s\n' "$KEY" > "$SERVE_HOME/BBSES"
chmod 600 "$SERVE_HOME/BBSES"

. "$SRC/tests/bbs/lib/serve.sh"
trap stop_server EXIT
trap 'exit 130' INT TERM
"$BIN/vorlex-serve" --home "$SERVE_HOME" --rlogin 127.0.0.1:0 --telnet 127.0.0.1:0 --per-address 16 \
  2>"$OUT/serve.err" &
SERVE_PID=$!
for _ in $(seq 100); do
  grep -q '^vorlex-serve: home ' "$OUT/serve.err" 2>/dev/null && break
  kill -0 "$SERVE_PID" 2>/dev/null || die "vorlex-serve ended at start: $(cat "$OUT/serve.err")"
  sleep 0.1
done
listening() { sed -n "s/^vorlex-serve: $1 callers on \\(127\\.0\\.0\\.1:[0-9]*\\)\$/\\1/p" "$OUT/serve.err"; }
RLOGIN=$(listening rlogin)
TELNET=$(listening telnet)
[ -n "$RLOGIN" ] && [ -n "$TELNET" ] || die "vorlex-serve does not say where it listens: $(cat "$OUT/serve.err")"
say "vorlex-serve pid $SERVE_PID: rlogin on $RLOGIN, telnet on $TELNET, home $SERVE_HOME"

export VORLEX_SERVE_HOME=$SERVE_HOME VORLEX_SERVE_RLOGIN=$RLOGIN VORLEX_SERVE_KEY=$KEY \
  VORLEX_SERVE_TELNET=$TELNET VORLEX_MEET=$MEET
bash "$SRC/tests/bbs/synchronet.sh" > "$OUT/synchronet.out" 2>&1 & sync_pid=$!
bash "$SRC/tests/bbs/enigma.sh" > "$OUT/enigma.out" 2>&1 & enigma_pid=$!
failed=0
wait $sync_pid || failed=$((failed + 1))
wait $enigma_pid || failed=$((failed + 1))
sed 's/^/  synchronet| /' "$OUT/synchronet.out"
sed 's/^/  enigma| /' "$OUT/enigma.out"
[ $failed -eq 0 ] || echo "both: FAIL: $failed of the two boards' visits failed (above)" >&2

# Both in the one top ten, and both doors ran at once: each began before the other ended.
today=$(date +%m-%d-%y)
for entry in "80%:TEST CALLER@SBBS" "70%:SAM SERVER"; do
  percent=${entry%%:*} name=${entry#*:}
  dots=$(printf '%*s' $((30 - ${#name})) '' | tr ' ' .)
  line=$(printf '%3s %s%s..%s' "$percent" "$dots" "$name" "$today")
  grep -qaF -- "$line" "$SERVE_HOME/SFVORLEX.BBS" 2>/dev/null ||
    { echo "both: FAIL: the server's top ten lacks \"$line\": $(cat "$SERVE_HOME/SFVORLEX.BBS" 2>&1)" >&2; failed=$((failed + 1)); }
done
/usr/bin/python3 - "$SERVE_HOME/vorlex.log" <<'PY' || failed=$((failed + 1))
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
span = {}
for number, line in enumerate(lines):
    m = re.search(r"vorlex-serve: node (\d+): (.+?) from 127\.0\.0\.1:\d+ \((rlogin \[SBBS\]|telnet)[,)]", line)
    if m:
        span[m.group(2)] = [number, None, m.group(3)]
    m = re.search(r"vorlex-serve: node \d+: (.+)'s door pid \d+ exit code (\d+) ", line)
    if m and m.group(1) in span:
        span[m.group(1)][1] = number if m.group(2) == "0" else -1
want = {"Test Caller@SBBS": "rlogin [SBBS]", "Sam Server": "telnet"}
problems = []
for name, via in want.items():
    if name not in span:
        problems.append("the server's log tells of no visit of %s" % name)
    elif span[name][2] != via or span[name][1] in (None, -1):
        problems.append("%s: came by %s, ended at line %s (want %s, exit code 0)" % (name, span[name][2], span[name][1], via))
if not problems:
    a, b = span["Test Caller@SBBS"], span["Sam Server"]
    if not (a[0] < b[1] and b[0] < a[1]):
        problems.append("the two doors did not run at once: lines %s and %s" % (a[:2], b[:2]))
for p in problems:
    print("both: FAIL: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
stop_server
say "runtime $(($(date +%s) - started)) s"
[ $failed -eq 0 ] || exit 1
say "all checks passed"
