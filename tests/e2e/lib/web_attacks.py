"""Bad WebSocket input against a running vorlex-serve, through the real server: each case opens a
connection to the web port, sends its bytes and reads what comes back (an HTTP status, or the
close code of the server's close frame). Prints one line a case, "CASE: GOT", and exits 1 when a
case got something other than its table says.

    web_attacks.py PORT
"""

import socket
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from websocket_client import BINARY, CLOSE, PING, TEXT, Client, frame, text  # noqa: E402

PORT = int(sys.argv[1])
HOST = f"127.0.0.1:{PORT}"
ORIGIN = f"http://{HOST}"


def opened():
    """A caller at the name prompt."""
    client = Client("127.0.0.1", PORT)
    status, head = client.handshake(host=HOST, origin=ORIGIN)
    if status != 101:
        raise RuntimeError(f"the handshake got {status}: {head}")
    client.until_text("Your name: ")
    return client


def close_after(data):
    client = opened()
    client.send(text("Ann"))
    client.send(data)
    try:
        return f"close {client.close_code()}"
    except (TimeoutError, ConnectionError) as error:
        return f"no close: {error}"


def status_of(**handshake):
    client = Client("127.0.0.1", PORT)
    status, _ = client.handshake(host=HOST, **handshake)
    return f"HTTP {status}"


CASES = [
    ("a frame over 64 KiB", lambda: close_after(frame(TEXT, b"x" * 65537)), "close 1009"),
    ("a frame that says it is over 64 KiB", lambda: close_after(frame(TEXT, b"", length=1 << 20)), "close 1009"),
    ("an unmasked frame", lambda: close_after(frame(TEXT, b"n", mask=False)), "close 1002"),
    ("a binary message", lambda: close_after(frame(BINARY, b"\x01\x02")), "close 1003"),
    ("a fragmented ping", lambda: close_after(frame(PING, b"p", fin=False)), "close 1002"),
    ("a fragmented close", lambda: close_after(frame(CLOSE, b"\x03\xe8", fin=False)), "close 1002"),
    ("a ping of 126 bytes", lambda: close_after(frame(PING, b"p" * 126)), "close 1002"),
    ("text that is no UTF-8", lambda: close_after(text(b"\xc0\x80")), "close 1007"),
    ("a handshake without the key", lambda: status_of(origin=ORIGIN, key=""), "HTTP 400"),
    ("a key of 8 bytes", lambda: status_of(origin=ORIGIN, key="AAAAAAAAAAA="), "HTTP 400"),
    ("another site's page", lambda: status_of(origin="http://evil.example"), "HTTP 403"),
    ("version 8", lambda: status_of(origin=ORIGIN, version="8"), "HTTP 426"),
    ("no version", lambda: status_of(origin=ORIGIN, version=""), "HTTP 426"),
]


def main():
    ok = True
    for name, run, wanted in CASES:
        try:
            got = run()
        except Exception as error:  # a case that broke off is a failed case
            got = f"broke off: {error}"
        print(f"{name}: {got}")
        if got != wanted:
            print(f"  wanted {wanted}", file=sys.stderr)
            ok = False
    # The server serves on: the page still loads.
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        s.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
        if not answer.startswith(b"HTTP/1.1 200 OK\r\n"):
            print(f"the page after the attacks: {answer[:80]!r}", file=sys.stderr)
            ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
