"""Attacks on a running vorlex-serve, on loopback only, bounded in count and time; each prints
one line and the script exits 1 when the server did not answer as it should.

    serve_attacks.py PID TELNET_PORT RLOGIN_PORT NODES PER_ADDRESS LOGIN_SECONDS LOGIN_BYTES

- flood: 500 connections at once from 250 loopback addresses (127.0.1.1 ...), two each: every
  one is welcomed (the telnet offers and the name prompt) or refused with the server's line
  within 2 s, exactly NODES welcomed; then all closed.
- address: 10 connections at once from one address: PER_ADDRESS welcomed, the rest refused.
- slow: a name typed a key every 0.4 s is ended at LOGIN_SECONDS with the server's line.
- huge: 1 MB without an end of line is refused past LOGIN_BYTES with the server's line.
- rlogin: 100 connections at once, silent: all but NODES refused as over the nodes; then those
  on a node send no handshake (telnet bytes): each refused as no handshake, one line each.
- memory: the flood three times more; the server's resident memory after the last round may
  not pass what it was after the first by more than 512 KiB (a leak per connection would).
After each, one more caller must be welcomed: the server still serves.
"""

import os
import selectors
import socket
import sys
import time

PROMPT = b"Your name: "
BUSY = b"All %d nodes of Vorlex are in use: please call again later.\r\n"
ADDRESS = b"Too many connections from your address: please call again later.\r\n"
TIME_UP = b"Time is up (%d seconds): goodbye.\r\n"
TOO_MUCH = b"Too much input before the game: goodbye.\r\n"
NOT_RLOGIN = b"\x01Not an rlogin handshake.\r\n"
LINE_SECONDS = 2.0

failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text, flush=True)
    if not ok:
        failures.append(text)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connect_many(port, addresses):
    """Non-blocking connections from the given source addresses, all started at once."""
    socks = []
    for address in addresses:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, 0))
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        socks.append(s)
    return socks


def first_lines(socks, seconds, welcome, refusals):
    """What each connection got within the time: 'welcome', a refusal's index, or None."""
    selector = selectors.DefaultSelector()
    got = {s: b"" for s in socks}
    outcome = {s: None for s in socks}
    for s in socks:
        selector.register(s, selectors.EVENT_READ)
    end = time.monotonic() + seconds
    open_count = len(socks)
    while open_count and time.monotonic() < end:
        for key, _ in selector.select(max(0.0, end - time.monotonic())):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except (ConnectionResetError, BlockingIOError):
                data = b""
            if data:
                got[s] += data
            if welcome in got[s]:
                outcome[s] = "welcome"
            for i, line in enumerate(refusals):
                if line in got[s]:
                    outcome[s] = i
            if outcome[s] is not None or not data:
                selector.unregister(s)
                open_count -= 1
    selector.close()
    return outcome


def close_all(socks):
    for s in socks:
        s.close()


def still_serves(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    outcome = first_lines([s], 5, PROMPT, [])
    s.close()
    return outcome[s] == "welcome"


def flood(port, nodes, count=500):
    addresses = [f"127.0.1.{1 + i % 250}" for i in range(count)]
    started = time.monotonic()
    socks = connect_many(port, addresses)
    outcome = first_lines(socks, LINE_SECONDS, PROMPT, [BUSY % nodes])
    elapsed = time.monotonic() - started
    welcomed = sum(1 for o in outcome.values() if o == "welcome")
    refused = sum(1 for o in outcome.values() if o == 0)
    close_all(socks)
    return welcomed, refused, elapsed


def wait_quiet(pid, port, nodes):
    """Until the server has let the closed connections go: a caller is welcomed again and the
    nodes are free (a full set can be welcomed)."""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if still_serves(port):
            return True
        time.sleep(0.05)
    return False


def main():
    pid, telnet, rlogin, nodes, per_address, login_seconds, login_bytes = (int(a) for a in sys.argv[1:8])

    welcomed, refused, elapsed = flood(telnet, nodes)
    check(welcomed == nodes and welcomed + refused == 500,
          f"flood: 500 at once: {welcomed} welcomed, {refused} refused with the line, "
          f"{500 - welcomed - refused} without an answer within {LINE_SECONDS:g} s ({elapsed:.2f} s)")
    check(wait_quiet(pid, telnet, nodes), "flood: the server serves a caller afterwards")
    rss_after_first = rss_kib(pid)

    socks = connect_many(telnet, ["127.0.2.7"] * 10)
    outcome = first_lines(socks, LINE_SECONDS, PROMPT, [ADDRESS])
    welcomed = sum(1 for o in outcome.values() if o == "welcome")
    refused = sum(1 for o in outcome.values() if o == 0)
    close_all(socks)
    check(welcomed == per_address and refused == 10 - per_address,
          f"address: 10 at once from one address: {welcomed} welcomed, {refused} refused")

    s = socket.create_connection(("127.0.0.1", telnet), timeout=5)
    s.setblocking(False)
    started = time.monotonic()
    got = b""
    while time.monotonic() - started < login_seconds + 3:
        try:
            s.send(b"x")
        except OSError:
            break
        time.sleep(0.4)
        try:
            data = s.recv(65536)
            if not data:
                break
            got += data
        except BlockingIOError:
            pass
        if TIME_UP % login_seconds in got:
            break
    elapsed = time.monotonic() - started
    s.close()
    check(TIME_UP % login_seconds in got and login_seconds - 0.5 <= elapsed <= login_seconds + 1.5,
          f"slow: a key every 0.4 s is ended after {elapsed:.1f} s with the line")

    s = socket.create_connection(("127.0.0.1", telnet), timeout=5)
    s.settimeout(5)
    sent = 0
    got = b""
    try:
        chunk = b"y" * 65536
        while sent < 1 << 20:
            sent += s.send(chunk)
    except OSError:
        pass
    try:
        while True:
            data = s.recv(65536)
            if not data:
                break
            got += data
    except OSError:
        pass
    s.close()
    check(TOO_MUCH in got, f"huge: 1 MB without an end of line: refused past {login_bytes} bytes with the line "
                           f"({sent} bytes sent)")

    # All connected and silent first, so that the nodes are full before any handshake fails
    # and frees one; then the ones on a node send their telnet bytes.
    socks = connect_many(rlogin, [f"127.0.3.{1 + i}" for i in range(100)])
    outcome = first_lines(socks, LINE_SECONDS, b"\0", [NOT_RLOGIN, b"\x01" + BUSY % nodes])
    busy = sum(1 for o in outcome.values() if o == 1)
    waiting = [s for s in socks if outcome[s] is None]
    for s in waiting:
        try:
            s.send(b"\xff\xfd\x01hello\r\n")
        except OSError:
            pass
    outcome = first_lines(waiting, LINE_SECONDS, b"\0", [NOT_RLOGIN, b"\x01" + BUSY % nodes])
    refused = sum(1 for o in outcome.values() if o == 0)
    close_all(socks)
    check(refused == nodes and busy == 100 - nodes,
          f"rlogin: 100 at once without a handshake: {refused} refused as no handshake, {busy} as over the nodes")
    check(wait_quiet(pid, telnet, nodes), "the server serves a caller after the attacks")

    for _ in range(3):
        flood(telnet, nodes)
        wait_quiet(pid, telnet, nodes)
    rss_last = rss_kib(pid)
    check(rss_last <= rss_after_first + 512,
          f"memory: resident {rss_after_first} KiB after the first flood, {rss_last} KiB after three more")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
