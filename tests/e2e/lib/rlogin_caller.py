"""A caller that comes over rlogin (RFC 1282), as a BBS's rlogin client brings one to a door
server: the handshake (NUL, the client user, the server user, terminal/speed, each ended by a
NUL), the server's NUL awaited, the window size sent when the server asks with its urgent byte,
then raw bytes both ways with the screen rendered as caller.py renders it.

    rlogin_caller.py HOST PORT CLIENT_USER SERVER_USER SCRIPT RAWLOG SCREEN [ROWSxCOLS]

The script's steps are caller.py's. Before the steps the caller waits up to 10 s for the
server's answer: a NUL (then the steps run), or a refusal (0x01 and a line), which goes to RAWLOG
and ends the caller with exit code 3.
"""

import select
import socket
import struct
import sys
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
import caller  # noqa: E402

WINDOW_REQUEST = 0x80


class RloginCaller(caller.Caller):
    def __init__(self, host, port, client_user, server_user, rows=25, columns=80, terminal="ansi/38400"):
        super().__init__(host, port, "cp437")
        self.rows, self.columns = rows, columns
        self.sock.setblocking(True)
        self.sock.sendall(b"\0" + client_user.encode() + b"\0" + server_user.encode() + b"\0" +
                          terminal.encode() + b"\0")
        self.answer = self._read_answer()
        self.sock.setblocking(False)

    def _read_answer(self):
        self.sock.settimeout(10)
        first = self.sock.recv(1)
        if first != b"\0":
            rest = b""
            while not rest.endswith(b"\n"):
                got = self.sock.recv(1)
                if not got:
                    break
                rest += got
            return first + rest
        self._answer_window(1.0)
        return first

    def _answer_window(self, seconds):
        """The server asks for the window size with an urgent byte, right after its NUL."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            _, _, urgent = select.select([], [], [self.sock], 0.05)
            if urgent:
                # With a time-out Python waits for ordinary data before it reads, which the
                # urgent byte is not.
                self.sock.settimeout(None)
                if self.sock.recv(1, socket.MSG_OOB)[0] == WINDOW_REQUEST:
                    self.sock.sendall(b"\xff\xffss" + struct.pack(">HHHH", self.rows, self.columns, 0, 0))
                return

    def _feed(self, data):
        self.wire += data
        self.raw += data
        self.stream.feed(bytes(data).decode("cp437").encode("utf-8"))

    def send(self, data):
        self.sock.sendall(data)


def main():
    host, port, client_user, server_user, script, rawlog, screenlog = sys.argv[1:8]
    rows, columns = 25, 80
    if len(sys.argv) > 8:
        rows, columns = (int(n) for n in sys.argv[8].split("x"))
    call = RloginCaller(host, int(port), client_user, server_user, rows, columns)
    if call.answer != b"\0":
        open(rawlog, "wb").write(call.answer)
        sys.exit(3)
    caller.play(call, script, rawlog, screenlog, name=server_user)


if __name__ == "__main__":
    main()
