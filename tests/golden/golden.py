#!/usr/bin/env python3
"""Whole sessions of the real binaries, compared byte for byte with recorded ones.

Each session runs ados (and pa1175sim for a network line) with fixed options and keys and
records what a person or a script sees: standard output, standard error, the exit status and
every file the session writes (--wire, --trace, --report, --log, --plot, --image-out), and for
one session the bench's event stream. The
recordings live in tests/golden/sessions/NAME/; a file over 64 KiB is kept as its SHA-256.

    golden.py ADOS PA1175SIM              compare every session, exit 1 on a difference
    golden.py ADOS PA1175SIM --update     record them again (after a change made on purpose)
    golden.py ADOS PA1175SIM --keep DIR   also leave what this build wrote in DIR/NAME/
    golden.py ... --only NAME...          only these sessions

`make golden` records them with the default preset's build. A change that alters a session on
purpose records it again in the same commit, and the commit says why.
"""

import argparse
import difflib
import hashlib
import json
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
RECORDED = HERE / "sessions"
WHOLE_UP_TO = 64 * 1024
TIMEOUT = 20  # seconds a session may take; the whole set takes well under one

# Dialog keys: N asks every parameter; five Enters take channel, speed, parity, stop bits and
# length as they stand; then checksum, stop on error, cyclic work and the repetitions.
FULL_DIALOG = "N\r\r\r\r\r"
CYCLES_8 = FULL_DIALOG + "NNY08\rK"  # 8 cycles of the full check (Enter takes E)
SOAK = ["--sim", "fault-rate=8", "--sim", "fault-seed=1175", "--sim", "break-ms=50",
        "--sim", "dead-sensors=-x,+y"]


class Session:
    """One ados run: `args` after the program's name, `keys` on standard input. `mode` is
    "pipe" (keys piped), "terminal" (ados on a pty, keys typed after each `prompts` text),
    "network" (a pa1175sim --listen started first; LISTEN in args is its address) or "bench"
    (args with --view 0: the bench's event stream is read from before the first key)."""

    def __init__(self, name, args, keys="", mode="pipe", sim_args=(), prompts=()):
        self.name, self.args, self.keys, self.mode = name, args, keys, mode
        self.sim_args, self.prompts = list(sim_args), list(prompts)


SESSIONS = [
    Session("bios-full-check",
            ["--wire", "wire.txt", "--report", "report.json", "--log", "screen.log",
             "--plot", "drawing.svg", "plottest"], "YEK"),
    Session("int14drv-full-check",
            ["--wire", "wire.txt", "--trace", "trace.txt", "--report", "report.json",
             "int14drv", "plottest", "endbanner"], "YEK"),
    Session("bios-trace", ["--trace", "trace.txt", "plottest"], "YEK"),
    Session("monitor-full-check",
            ["--monitor", "--wire", "wire.txt", "--report", "report.json", "plottest"],
            "SYERQ"),
    Session("monitor-int14drv-setups",
            ["--monitor", "--trace", "trace.txt", "--image-out", "image.bin", "int14drv",
             "plottest"], "DPYZRG5G0?xq"),
    Session("monitor-error-pause",
            ["--sim", "replies=RRRR,RRRR", "--monitor", "--report", "report.json", "plottest"],
            "SN\r\r\r\r\rNY01N" + "G4H\rQ"),
    Session("soak-bios", SOAK + ["--wire", "wire.txt", "--report", "report.json", "plottest"],
            CYCLES_8),
    Session("soak-int14drv",
            SOAK + ["--sim", "faults-until=60", "--wire", "wire.txt", "int14drv", "plottest"],
            CYCLES_8),
    Session("checksum-dialog",
            ["--sim", "checksum=on", "--wire", "-", "plottest"], FULL_DIALOG + "YNN2\r4K"),
    Session("parity-noise", ["--sim", "line-error=parity@2", "--wire", "wire.txt",
                             "int14drv", "plottest"], "\r4K"),
    Session("break-in-reply", ["--sim", "line-error=break@1", "--trace", "trace.txt",
                               "int14drv", "plottest"], "\r9K"),
    Session("silent-plotter", ["--sim", "silent-after=5", "--report", "report.json",
                               "plottest"], "\r3\rK"),
    Session("wrong-speed", ["--wire", "wire.txt", "plottest"], "N\r7\r\r\r\r\r\r4K"),
    Session("panel-manual", ["--panel", "3000:manual", "--wire", "-", "plottest"], "Y3\r"),
    Session("panel-plot", ["--panel", "1000:plot", "--plot", "drawing.svg", "plottest"], "Y9K"),
    Session("max-time", ["--max-time", "2", "plottest"], "Y3\r"),
    Session("typed-keys", ["--type", "1000:K", "--type", "10000:X", "-v", "--monitor",
                           "plottest"], "SYG3\rQ"),
    Session("keys-during-drawing", ["--type", "10000:X", "--type", "20000:\\r?5", "plottest"],
            "YEK"),
    Session("strict-drawing", ["--strict-drawing", "--sim", "rrrr=1", "plottest"], "Y9K"),
    Session("absent-line", ["--line", "1=absent", "--trace", "trace.txt", "plottest"], "Y\rK"),
    Session("endbanner", ["--charset", "utf-8", "endbanner", "endbanner"]),
    # Emulated time following the wall clock: only what its pace does not change is recorded.
    Session("realtime-subtest-4", ["--realtime", "-v", "int14drv", "plottest"], "Y4K"),
    Session("network-rfc2217", ["--line", "1=LISTEN", "--report", "report.json", "plottest"],
            "Y4K", mode="network", sim_args=["--listen", "rfc2217://127.0.0.1:0"]),
    Session("network-tcp-rrrr", ["--line", "1=LISTEN", "plottest"], "Y4K", mode="network",
            sim_args=["--listen", "tcp://127.0.0.1:0", "--sim", "replies=RRRR"]),
    Session("bench-events", ["--fast", "--view", "0", "plottest"], "YEK", mode="bench"),
    Session("terminal", ["--fast", "--charset", "iso-8859-5", "plottest"], "Y|4|K",
            mode="terminal", prompts=["?(?/Y/N):[Y]", "[E]", "?(?/Y/N):[Y]"]),
]


def scrub(data):
    """Takes out what differs from run to run: port numbers and the temporary directory."""
    return re.sub(rb"127\.0\.0\.1:\d+", b"127.0.0.1:PORT", data)


def run_pipe(ados, s, work):
    p = subprocess.run(["ados"] + s.args, executable=ados, input=s.keys.encode("latin-1"),
                       capture_output=True, cwd=work, timeout=TIMEOUT)
    return p.stdout, p.stderr, p.returncode


def run_network(ados, sim, s, work):
    server = subprocess.Popen(["pa1175sim"] + s.sim_args, executable=sim, cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        address = server.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("pa1175sim printed no address: "
                               + server.stderr.read().decode(errors="replace"))
        s2 = Session(s.name, [a.replace("LISTEN", address) for a in s.args], s.keys)
        out, err, status = run_pipe(ados, s2, work)
        # The simulator says that the client went away before it is stopped.
        sim_err = b""
        deadline = time.monotonic() + TIMEOUT
        while b"went away" not in sim_err and time.monotonic() < deadline:
            if select.select([server.stderr], [], [], 0.05)[0]:
                chunk = os.read(server.stderr.fileno(), 4096)
                if not chunk:
                    break
                sim_err += chunk
        server.send_signal(signal.SIGTERM)
        sim_out, rest = server.communicate(timeout=TIMEOUT)
        return out, err, status, {"sim.stdout": sim_out, "sim.stderr": sim_err + rest,
                                  "sim.status": b"%d\n" % server.returncode}
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def run_bench(ados, s, work):
    """The session with a browser's event stream open from before the first key. The server
    interleaves the kinds of event and samples the pen as its batches fall, so the stream is
    kept as each kind's events in their order (drawing and travel apart, a stroke's pieces
    joined, the line's figures as they ended), the pen and the screen's open line left out."""
    p = subprocess.Popen(["ados"] + s.args, executable=ados, cwd=work, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        err = b""
        deadline = time.monotonic() + TIMEOUT
        found = None
        while not found and time.monotonic() < deadline:
            if select.select([p.stderr], [], [], 0.05)[0]:
                chunk = os.read(p.stderr.fileno(), 4096)
                if not chunk:
                    break
                err += chunk
            found = re.search(rb"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n", err)
        if not found:
            raise RuntimeError("ados printed no bench address: " + err.decode(errors="replace"))
        port, token = int(found.group(1)), found.group(2).decode()
        # The stream opens once the session waits for its first key, so that its snapshot
        # always holds the same screen.
        shown = b""
        while not shown.endswith(b"[Y]") and time.monotonic() < deadline:
            if select.select([p.stdout], [], [], 0.05)[0]:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                shown += chunk
        events = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        events.sendall(f"GET /events?token={token} HTTP/1.1\r\n"
                       f"Host: 127.0.0.1:{port}\r\n\r\n".encode())
        stream = b""
        while b'"type":"snapshot"' not in stream or not stream.endswith(b"\n\n"):
            chunk = events.recv(65536)
            if not chunk:
                break
            stream += chunk
        out, rest = p.communicate(s.keys.encode("latin-1"), timeout=TIMEOUT)
        out = shown + out
        while chunk := events.recv(65536):
            stream += chunk
        events.close()
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    kinds = {}
    for line in stream.decode("utf-8").splitlines():
        if not line.startswith("data: "):
            continue
        event = json.loads(line[len("data: "):])
        kind = "travel" if event.get("travel") else event["type"]
        # The pen, and the line still open on the screen, are sampled as the batches fall;
        # the screen's finished lines are kept.
        if kind in ("pen", "screen_open"):
            continue
        event.pop("screen_open", None)
        seen = kinds.setdefault(kind, [])
        if kind == "line":  # the line's figures, sampled as the batches fall: the last kept
            seen.clear()
        # A stroke may come in pieces, as the batches fall: each piece goes on from the last
        # point of the one before.
        if event.get("more") and seen and seen[-1].get("n") == event["n"]:
            seen[-1]["points"] += event["points"][2:]
            continue
        event.pop("more", None)
        seen.append(event)
    text = "".join(f"{k}\n" + "".join(f"  {json.dumps(e, ensure_ascii=False)}\n"
                                       for e in kinds[k]) for k in sorted(kinds))
    # The address and token differ from run to run.
    err = re.sub(rb"token=[0-9a-f]+", b"token=TOKEN", err + rest)
    return out, err, p.returncode, {"events.txt": text.encode("utf-8")}


def run_terminal(ados, s, work):
    """ados with a pty as its standard streams; each key group is typed once the screen ends
    with its prompt, so the keys never race the terminal's own echo."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        env["LANG"] = "C.UTF-8"
        env["TERM"] = "xterm"  # a terminal that shows a title, wherever the test runs
        os.execve(ados, ["ados"] + s.args, env)
    screen = b""
    deadline = time.monotonic() + TIMEOUT

    def read_until(tail):
        nonlocal screen
        while time.monotonic() < deadline and not (tail and screen.endswith(tail)):
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                screen += chunk

    try:
        for keys, prompt in zip(s.keys.split("|"), s.prompts):
            read_until(prompt.encode("iso8859-5"))
            os.write(master, keys.encode("latin-1"))
        read_until(None)  # to the end of the output
        status = -1
        while time.monotonic() < deadline:
            done, ws = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(ws)
                break
            time.sleep(0.01)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass
        os.close(master)
    return screen, b"", status


def run(ados, sim, s):
    """What the session showed, as {file name: bytes}."""
    with tempfile.TemporaryDirectory(prefix="golden-") as work:
        extra = {}
        if s.mode == "network":
            out, err, status, extra = run_network(ados, sim, s, work)
        elif s.mode == "bench":
            out, err, status, extra = run_bench(ados, s, work)
        elif s.mode == "terminal":
            out, err, status = run_terminal(ados, s, work)
        else:
            out, err, status = run_pipe(ados, s, work)
        seen = {"stdout": out, "stderr": err, "status": b"%d\n" % status}
        seen.update(extra)
        for f in sorted(pathlib.Path(work).iterdir()):
            seen[f.name] = f.read_bytes()
    return {name: scrub(data) for name, data in seen.items()}


def stored_form(data):
    if len(data) <= WHOLE_UP_TO:
        return data
    return b"sha256 %s, %d bytes\n" % (hashlib.sha256(data).hexdigest().encode(), len(data))


def stored_name(name, data):
    return name + ".sha256" if len(data) > WHOLE_UP_TO else name


def record(s, seen):
    where = RECORDED / s.name
    shutil.rmtree(where, ignore_errors=True)
    where.mkdir(parents=True)
    for name, data in seen.items():
        (where / stored_name(name, data)).write_bytes(stored_form(data))


def readable(data):
    """The screen's bytes as text: UTF-8 where they are (--charset utf-8, our own lines),
    otherwise the PC's ISO 8859-5."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("iso8859-5")


def differences(s, seen):
    where = RECORDED / s.name
    if not where.is_dir():
        return [f"{s.name}: nothing recorded (golden.py --update records it)"]
    problems = []
    recorded = {p.name: p.read_bytes() for p in where.iterdir()}
    now = {stored_name(n, d): stored_form(d) for n, d in seen.items()}
    for name in sorted(set(recorded) | set(now)):
        if name not in now:
            problems.append(f"{s.name}/{name}: recorded, but the session no longer writes it")
        elif name not in recorded:
            problems.append(f"{s.name}/{name}: written, but not recorded")
        elif recorded[name] != now[name]:
            old = readable(recorded[name]).splitlines(keepends=True)
            new = readable(now[name]).splitlines(keepends=True)
            diff = "".join(list(difflib.unified_diff(old, new, "recorded", "now", n=2))[:40])
            problems.append(f"{s.name}/{name} differs:\n{diff}")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("ados")
    ap.add_argument("sim")
    ap.add_argument("--update", action="store_true", help="record the sessions again")
    ap.add_argument("--keep", metavar="DIR", help="leave each session's output in DIR/NAME")
    ap.add_argument("--only", nargs="+", metavar="NAME", help="only these sessions")
    a = ap.parse_args()
    chosen = [s for s in SESSIONS if not a.only or s.name in a.only]
    unknown = set(a.only or []) - {s.name for s in SESSIONS}
    if unknown:
        sys.exit(f"golden.py: no session named {', '.join(sorted(unknown))}")
    problems = []
    for s in chosen:
        seen = run(os.path.abspath(a.ados), os.path.abspath(a.sim), s)
        if a.keep:
            where = pathlib.Path(a.keep) / s.name
            shutil.rmtree(where, ignore_errors=True)
            where.mkdir(parents=True)
            for name, data in seen.items():
                (where / name).write_bytes(data)
        if a.update:
            record(s, seen)
        else:
            problems += differences(s, seen)
    if a.update:
        print(f"golden.py: recorded {len(chosen)} sessions in {RECORDED}")
        return 0
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("golden.py: sessions differ from the recorded ones. If the change is meant, "
              "record them again (make golden) and say why in the commit.", file=sys.stderr)
        return 1
    print(f"golden.py: {len(chosen)} sessions as recorded")
    return 0


if __name__ == "__main__":
    sys.exit(main())
