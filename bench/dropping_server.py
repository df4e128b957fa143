#!/usr/bin/env python3
"""ados against a server on loopback that takes each connection and drops it.

dropping_server.py BUILD_DIR [SECONDS [SCHEME [AFTER]]]: for SECONDS (5) the server closes each
connection after AFTER bytes read (11; 0: after sending its own first byte); ados runs the
plottest check on SCHEME://127.0.0.1:PORT (rfc2217). Prints the connections the server took
and the lines ados wrote to standard error.
"""
import os
import socket
import subprocess
import sys
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else sys.exit(__doc__)
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5
scheme = sys.argv[3] if len(sys.argv) > 3 else "rfc2217"
after = int(sys.argv[4]) if len(sys.argv) > 4 else 11

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
server.settimeout(0.1)
port = server.getsockname()[1]
accepted = [0]
stop = threading.Event()


def serve():
    while not stop.is_set():
        try:
            c, _ = server.accept()
        except socket.timeout:
            continue
        accepted[0] += 1
        # The first connection stays, so ados starts; every later one is dropped.
        if accepted[0] == 1:
            first.append(c)
            threading.Timer(0.3, c.close).start()
            continue
        c.settimeout(0.2)
        if after == 0:
            c.send(b"x")
        else:
            got = b""
            try:
                while len(got) < after:
                    b = c.recv(after - len(got))
                    if not b:
                        break
                    got += b
            except OSError:
                pass
        c.close()


first = []
t = threading.Thread(target=serve)
t.start()
r, w = os.pipe()
proc = subprocess.Popen([os.path.join(build, "app", "ados"), "--line",
                         f"1={scheme}://127.0.0.1:{port}", "plottest"],
                        stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
os.close(r)
os.write(w, b"Y\r")
time.sleep(seconds)
proc.terminate()
_, err = proc.communicate(timeout=10)
stop.set()
t.join()
lines = err.decode(errors="replace").splitlines()
print(f"{scheme}, dropped after {after or 'its first'} byte(s): {accepted[0] - 1} connections "
      f"again in {seconds:g} s, {len(lines)} lines on standard error "
      f"({sum('went away' in x for x in lines)} went away, {sum(x.endswith(' is back') or ' is back;' in x for x in lines)} back)")
for x in lines:
    print("  " + x)
