#!/usr/bin/env python3
"""The bench's server under hostile clients, on loopback only.

view_hostile.py BUILD_DIR [SLOW [CLIENTS [CYCLES [ROUNDS]]]]
  slow: SLOW connections (1000 by default; 0: none) each send part of a request head and then a byte a
        second; meanwhile a legitimate GET is timed 50 times (median and slowest, ms).
  reconnect: the full check in fast mode (CYCLES, 255 by default) with CLIENTS clients (4) that
        connect to /events, read 64 KB and close, over and over, and with one such client, against
        the same run without --view and with --view but no client, and with the CLIENTS clients
        sent to another session meanwhile (what they cost the machine rather than the session):
        wall time and peak resident memory of each, medians of ROUNDS (7) interleaved rounds. Goal: with either number of
        clients the session's time and peak within 10 % of --view with no client (exit status 1
        when missed).
"""
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else sys.exit(__doc__)
slow_count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
clients = int(sys.argv[3]) if len(sys.argv) > 3 else 4
cycles = int(sys.argv[4]) if len(sys.argv) > 4 else 255
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 7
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


def session(view, readers, elsewhere=None):
    """One full check; gives its wall time from the keys to its end, its peak resident memory
    (KiB) and how many connections its readers made. `elsewhere`: the readers go to that
    server (port, token) instead of the session's."""
    keys = "N\r\r\r\r\r\rNY%02X\rK" % cycles
    # Under /usr/bin/time, whose small process is what ados is forked from: a child forked
    # from this script would count the script's own memory in its peak.
    usage = tempfile.NamedTemporaryFile("r")
    args = ["/usr/bin/time", "-q", "-f", "%M", "-o", usage.name, ados, "--fast"] + (
        ["--view", "0"] if view else []) + ["plottest"]
    r, w = os.pipe()
    proc = subprocess.Popen(args, stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.close(r)
    stop = threading.Event()
    counts = [0]
    threads = []
    if view:
        port, token = elsewhere or address(proc)
        threads = [threading.Thread(target=reconnecting, args=(port, token, stop, counts))
                   for _ in range(readers)]
        for t in threads:
            t.start()
    time.sleep(0.2)
    t = time.monotonic()
    os.write(w, keys.encode())
    proc.wait()
    took = time.monotonic() - t
    os.close(w)
    stop.set()
    for th in threads:
        th.join()
    return took, int(usage.read().split()[-1]), counts[0]


def reconnect():
    # Each round runs every kind once, side by side, so a machine that slows down for a while
    # weighs on all of them; the figures are medians over the rounds, a time as the ratio to
    # the round's run without --view.
    # The last kind sends the same clients to another session, done and waiting at its last
    # prompt with its drawing whole: what they cost the machine, not the session's process.
    r, w = os.pipe()
    other = subprocess.Popen([ados, "--fast", "--view", "0", "plottest"], stdin=r,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.close(r)
    elsewhere = address(other)
    os.write(w, ("N\r\r\r\r\r\rNY%02X\r" % cycles).encode())
    kinds = [("without --view", False, 0, None), ("--view, no client", True, 0, None),
             ("1 client reconnecting", True, 1, None),
             (f"{clients} clients reconnecting", True, clients, None),
             (f"{clients} on another session", True, clients, elsewhere)]
    runs = {k[0]: [] for k in kinds}
    time.sleep(2)  # the other session's full check
    for _ in range(rounds):
        for name, view, readers, target in kinds:
            runs[name].append(session(view, readers, target))
    os.write(w, b"K")
    os.close(w)
    other.wait(20)
    base = runs[kinds[0][0]]
    print(f"reconnect: the full check ({cycles} cycles) in fast mode, medians of {rounds} rounds")
    for name, *_ in kinds:
        got = runs[name]
        ratio = statistics.median(g[0] / b[0] for g, b in zip(got, base))
        peak = statistics.median(g[1] for g in got) / 1024
        conns = statistics.median(g[2] for g in got)
        print(f"  {name:26} {statistics.median(g[0] for g in got):.3f} s ({ratio:.2f} times), "
              f"peak {peak:.1f} MiB" + (f", {conns:.0f} connections" if conns else ""))
    # The goal, against the same session served with no client: the time as the median of each
    # round's ratio, the peak as the ratio of the medians.
    alone = runs[kinds[1][0]]
    met = True
    for name, *_ in kinds[2:4]:
        got = runs[name]
        time_ratio = statistics.median(g[0] / a[0] for g, a in zip(got, alone))
        peak_ratio = statistics.median(g[1] for g in got) / statistics.median(a[1] for a in alone)
        ok = time_ratio <= 1.1 and peak_ratio <= 1.1
        met = met and ok
        print(f"reconnect: {name}: {time_ratio:.2f} times the time and {peak_ratio:.2f} times the "
              f"peak of --view with no client (goal at most 1.10 each): "
              + ("met" if ok else "MISSED"))
    return met


if slow_count > 0:
    slow()
sys.exit(0 if reconnect() else 1)
