"""A WebSocket client of its own for the end-to-end tests and benchmarks (RFC 6455): the
opening handshake, masked frames out, the server's frames in, and frames made wrong on purpose
(no mask, a binary message, a fragmented ping, a frame over 64 KiB)."""

import base64
import os
import socket
import struct
import time

TEXT, BINARY, CLOSE, PING, PONG, CONTINUATION = 0x1, 0x2, 0x8, 0x9, 0xA, 0x0


def frame(opcode, payload=b"", fin=True, mask=True, length=None):
    """One frame as a client sends it; length gives a header length other than the payload's."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload) if length is None else length
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 1 << 16:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def text(data):
    return frame(TEXT, data.encode() if isinstance(data, str) else data)


class Client:
    """A connection to HOST:PORT; handshake() asks for /ws with the headers given."""

    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.text = ""  # every text message so far, joined

    def request(self, head):
        """Sends a request head and reads the answer's head: (status, head text, rest)."""
        self.sock.sendall(head.encode() if isinstance(head, str) else head)
        while b"\r\n\r\n" not in self.buffer:
            got = self.sock.recv(65536)
            if not got:
                break
            self.buffer += got
        answer, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = answer.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
        return status, "\r\n".join(lines)

    def handshake(self, host="127.0.0.1", origin=None, key=None, version="13", extra=""):
        key = base64.b64encode(os.urandom(16)).decode() if key is None else key
        head = f"GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        if key != "":
            head += f"Sec-WebSocket-Key: {key}\r\n"
        if version != "":
            head += f"Sec-WebSocket-Version: {version}\r\n"
        if origin is not None:
            head += f"Origin: {origin}\r\n"
        return self.request(head + extra + "\r\n")

    def send(self, data):
        self.sock.sendall(data)

    def read_frame(self, seconds=10.0):
        """The server's next frame: (opcode, payload), or None when the connection closed first."""
        end = time.monotonic() + seconds
        while True:
            if len(self.buffer) >= 2:
                n = self.buffer[1] & 0x7F
                at = 2
                if n == 126:
                    n, at = struct.unpack(">H", self.buffer[2:4])[0], 4
                elif n == 127:
                    n, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
                if len(self.buffer) >= at + n:
                    opcode, payload = self.buffer[0] & 0x0F, self.buffer[at:at + n]
                    self.buffer = self.buffer[at + n:]
                    if opcode == TEXT:
                        self.text += payload.decode("utf-8")
                    return opcode, payload
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame in time")
            self.sock.settimeout(left)
            got = self.sock.recv(65536)
            if not got:
                return None
            self.buffer += got

    def until_text(self, wanted, seconds=10.0):
        """Reads frames until the text so far holds wanted; the close's code if one came first."""
        end = time.monotonic() + seconds
        while wanted not in self.text:
            got = self.read_frame(max(0.01, end - time.monotonic()))
            if got is None:
                raise EOFError(f"closed before {wanted!r}")
            if got[0] == CLOSE:
                raise EOFError(f"closed with {close_code(got[1])} before {wanted!r}")

    def close_code(self, seconds=10.0):
        """Reads on to the server's close: its code (None when the connection just ended)."""
        while True:
            got = self.read_frame(seconds)
            if got is None:
                return None
            if got[0] == CLOSE:
                return close_code(got[1])


def close_code(payload):
    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
