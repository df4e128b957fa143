#!/usr/bin/env python3
"""The bench's server under hostile clients, on loopback only.

view_hostile.py BUILD_DIR [SLOW [CLIENTS [CYCLES]]]
  slow: SLOW connections (1000 by default) each send part of a request head and then a byte a
        second; meanwhile a legitimate GET is timed 50 times (median and slowest, ms).
  reconnect: the full check in fast mode (CYCLES, 255 by default) with CLIENTS clients (4) that
        connect to /events, read 64 KB and close, over and over, against the same run without
        --view: wall time and peak resident memory of each, the fastest of 3 runs.
"""
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else sys.exit(__doc__)
slow_count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
clients = int(sys.argv[3]) if len(sys.argv) > 3 else 4
cycles = int(sys.argv[4]) if len(sys.argv) > 4 else 255
ados = os.path.join(build, "app", "ados")
sim = os.path.join(build, "app", "pa1175sim")
URL = re.compile(rb"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)")


def address(proc):
    err = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        err += os.read(proc.stderr.fileno(), 4096)
        m = URL.search(err)
        if m:
            return int(m.group(1)), m.group(2).decode()
    sys.exit("view_hostile: no bench address: " + err.decode(errors="replace"))


def get(port, token, path="/bench.css"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(f"GET {path}?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    got = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    s.close()
    return got


def slow():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, slow_count + 256)), hard))
    proc = subprocess.Popen([sim, "--pty", "--view", "0"], stderr=subprocess.PIPE,
                            stdout=subprocess.DEVNULL)
    port, token = address(proc)
    conns = []
    for _ in range(slow_count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\nHo")
        conns.append(s)
    times = []
    last_byte = time.monotonic()
    for _ in range(50):
        if time.monotonic() - last_byte >= 1:
            for s in conns:
                try:
                    s.send(b"s")
                except OSError:
                    pass
            last_byte = time.monotonic()
        t = time.monotonic()
        got = get(port, token)
        times.append((time.monotonic() - t) * 1000)
        assert got.startswith(b"HTTP/1.1 200"), got[:60]
        time.sleep(0.05)
    t = time.monotonic()
    proc.terminate()
    proc.wait(10)
    stop = (time.monotonic() - t) * 1000
    for s in conns:
        s.close()
    print(f"slow: {slow_count} slow connections open: a GET answered in "
          f"{statistics.median(times):.1f} ms (median of 50), {max(times):.1f} ms at most; "
          f"SIGTERM to the end {stop:.0f} ms")


def reconnecting(port, token, stop, counts):
    req = (f"GET /events?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n").encode()
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            s.sendall(req)
            got = 0
            while got < 65536:
                b = s.recv(65536)
                if not b:
                    break
                got += len(b)
            s.close()
            counts[0] += 1
        except OSError:
            time.sleep(0.01)


def session(view):
    keys = "N\r\r\r\r\r\rNY%02X\rK" % cycles
    args = [ados, "--fast"] + (["--view", "0"] if view else []) + ["plottest"]
    r, w = os.pipe()
    proc = subprocess.Popen(args, stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.close(r)
    stop = threading.Event()
    counts = [0]
    threads = []
    if view:
        port, token = address(proc)
        threads = [threading.Thread(target=reconnecting, args=(port, token, stop, counts))
                   for _ in range(clients)]
        for t in threads:
            t.start()
        time.sleep(0.2)
    t = time.monotonic()
    os.write(w, keys.encode())
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - t
    proc.returncode = status
    os.close(w)
    stop.set()
    for th in threads:
        th.join()
    return took, usage.ru_maxrss, counts[0]


def reconnect():
    plain = min(session(False) for _ in range(3))
    viewed = min(session(True) for _ in range(3))
    print(f"reconnect: the full check ({cycles} cycles) without --view {plain[0]:.2f} s, "
          f"{plain[1] // 1024} MiB; with --view and {clients} clients reconnecting "
          f"({viewed[2]} connections) {viewed[0]:.2f} s ({viewed[0] / plain[0]:.2f} times), "
          f"{viewed[1] // 1024} MiB")


slow()
reconnect()
