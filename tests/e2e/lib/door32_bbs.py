"""A BBS of a few lines for the launcher's tests: it takes one telnet caller on a loopback
port, writes DOOR32.SYS with the caller's socket as the comm handle, runs the launcher on it
and notes the launcher's exit code.

usage: door32_bbs.py LAUNCHER HOME DROPS WORK NAME [DOOR PARAMETERS...]

The port goes to WORK/port once it listens, the launcher's standard error to WORK/door.err,
its exit code to WORK/exit.
"""
import os
import socket
import subprocess
import sys

launcher, home, drops, work, name, *door_args = sys.argv[1:]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(1)
with open(os.path.join(work, "port.new"), "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(os.path.join(work, "port.new"), os.path.join(work, "port"))
conn, _ = server.accept()
server.close()
handle = conn.fileno()
with open(os.path.join(drops, "DOOR32.SYS"), "w", newline="") as f:
    f.write("\r\n".join(["2", str(handle), "38400", "Test BBS 1.0", "12", name + " Real",
                         name, "40", "30", "1", "4"]) + "\r\n")
with open(os.path.join(work, "door.err"), "w") as err:
    door = subprocess.run([launcher, "--home", home, drops, *door_args], pass_fds=[handle],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                          cwd=work)
conn.close()
with open(os.path.join(work, "exit"), "w") as f:
    f.write(str(door.returncode))
