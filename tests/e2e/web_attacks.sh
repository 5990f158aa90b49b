#!/usr/bin/env bash
# Bad WebSocket input through the real vorlex-serve (tests/e2e/lib/web_attacks.py): frames over
# 64 KiB, unmasked frames, fragmented control frames, a binary message, text that is no UTF-8,
# handshakes without the key, from another site's page, of another version. Each gets the close
# code or the HTTP status of its table, the log a line naming it, and the server serves on. Then
# the bounds: a browser reads the page over several connections at once, and one more caller
# than the nodes is turned away with the line telnet callers get.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/server.sh"
: "${VORLEX_SRC:?}" "${VORLEX_BIN:?}"
make_work web-attacks

home=$WORK/home
mkdir -p "$home"
start_server "$home" --web 127.0.0.1:0 --nodes 2 --per-address 2
web_port=$(listening_port "$home.err" web)
log=$home/vorlex.log

/usr/bin/python3 "$VORLEX_SRC/tests/e2e/lib/web_attacks.py" "$web_port" > "$WORK/cases" || fail "a case got another answer (above)"
cat "$WORK/cases"
for logged in 'refused: closed with a frame over 64 KiB (1009)' 'refused: closed with a frame the protocol forbids (1002)' \
    'refused: closed with a binary message (1003)' 'refused: closed with text that is not UTF-8 (1007)' \
    'refused: a WebSocket handshake without Sec-WebSocket-Key' 'refused: a Sec-WebSocket-Key that is not 16 bytes' \
    'refused: the origin http://evil.example is not allowed' 'refused: WebSocket version "8", not 13' \
    'refused: WebSocket version (none), not 13'; do
  grep -qF "web 127.0.0.1:" "$log" && grep -qF "$logged" "$log" || fail "the log lacks \"$logged\""
done

# Six connections of a browser reading the page, then a seventh from the same address: all
# answered (the page's connections are bounded apart from the callers'); two callers at the
# name fill the nodes, and a third is turned away at its handshake.
/usr/bin/python3 - "$web_port" <<'PY' || fail "the bounds (above)"
import socket, sys
sys.path.insert(0, sys.argv[0] and __import__("os").environ["VORLEX_SRC"] + "/tests/e2e/lib")
from websocket_client import Client
port = int(sys.argv[1])
host = f"127.0.0.1:{port}"
pages = [socket.create_connection(("127.0.0.1", port)) for _ in range(7)]
for s in pages:
    s.sendall(f"GET /vorlex.css HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
for s in pages:
    answer = s.recv(4096)
    assert answer.startswith(b"HTTP/1.1 200 OK"), answer[:60]
callers = []
for _ in range(2):
    c = Client("127.0.0.1", port)
    assert c.handshake(host=host)[0] == 101
    c.until_text("Your name: ")
    callers.append(c)
third = Client("127.0.0.1", port)
status, head = third.handshake(host=host)
body = third.buffer.decode()
assert status == 503 and "All 2 nodes of Vorlex are in use" in body, (status, head, body)
print("bounds: 7 page connections answered, 2 callers at the name, the third got 503:", body.strip())
PY
grep -qF 'refused: all 2 nodes are in use' "$log" || fail "the log lacks the third caller's refusal"
kill -0 "$SERVER" 2>/dev/null || fail "the server is gone: $(tail -5 "$home.err")"
grep -q 'cannot\|failed' "$home.err" && fail "the server reported a failure: $(grep 'cannot\|failed' "$home.err" | head -3)"
finish web_attacks
