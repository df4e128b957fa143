#!/usr/bin/env python3
"""Two builds of ados side by side, runs of each interleaved so that a loaded machine slows
both alike: the full check E in process (64 cycles, through the BIOS service and through
int14drv: emulated time over the session's own host time, from --stats), as a whole process
(fork, exec and wait4 timed here, beside /bin/true), and, with valgrind, the instructions the
emulation executes per cycle (callgrind counts them the same on every run).

sidebyside.py BUILD_DIR [BASE_BUILD_DIR [RUNS]]: without a base, BUILD_DIR alone.
Goals for BUILD_DIR: 80 000x through the BIOS, 50 000x through int14drv, 20 000x as a whole
process."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CYCLES = 64
GOALS = {"bios": 80000, "int14drv": 50000, "process": 20000}


def cycle_keys(cycles):
    return ("N\r\r\r\r\r\rNY%02X\rK" % cycles).encode()


def stats_run(ados, programs, keys):
    """Emulated and host seconds from one ados --stats run."""
    out = subprocess.run([ados, "--stats", *programs], input=keys, capture_output=True)
    m = re.search(rb"^emulated ([0-9.]+) s, host ([0-9.]+) s", out.stderr, re.M)
    if out.returncode != 0 or not m:
        sys.exit("sidebyside: %s %s went wrong (status %d): %s"
                 % (ados, " ".join(programs), out.returncode, out.stderr.decode(errors="replace")))
    return float(m.group(1)), float(m.group(2))


def spawn_wall(argv, stdin_path):
    """Wall seconds from fork to the reaped exit."""
    with open(stdin_path, "rb") as fin, open(os.devnull, "wb") as fout:
        t0 = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, fin.fileno(), 0),
                                           (os.POSIX_SPAWN_DUP2, fout.fileno(), 1),
                                           (os.POSIX_SPAWN_DUP2, fout.fileno(), 2)])
        _, status, _ = os.wait4(pid, 0)
        t1 = time.perf_counter_ns()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("sidebyside: %s ended with status %d" % (" ".join(argv), status))
    return (t1 - t0) / 1e9


def instructions(ados, programs, keys):
    """Instructions of one whole run under callgrind."""
    with tempfile.TemporaryDirectory() as d:
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + d + "/cg",
                              ados, *programs], input=keys, capture_output=True)
    m = re.search(rb"Collected : ([0-9]+)", out.stderr)
    if not m:
        sys.exit("sidebyside: callgrind gave no count: " + out.stderr.decode(errors="replace"))
    return int(m.group(1))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: sidebyside.py BUILD_DIR [BASE_BUILD_DIR [RUNS]]")
    builds = [("new", os.path.join(sys.argv[1], "app/ados"))]
    if len(sys.argv) > 2:
        builds.append(("base", os.path.join(sys.argv[2], "app/ados")))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    for _, ados in builds:
        if not os.access(ados, os.X_OK):
            sys.exit("sidebyside: %s is missing; build the bench preset" % ados)

    keys = cycle_keys(CYCLES)
    paths = {"bios": ["plottest"], "int14drv": ["int14drv", "plottest"]}
    rates = {(b, p): [] for b, _ in builds for p in paths}
    for _ in range(runs):
        for p, programs in paths.items():
            for b, ados in builds:
                emulated, host = stats_run(ados, programs, keys)
                rates[(b, p)].append(emulated / host)

    work = tempfile.mkdtemp()
    try:
        one = os.path.join(work, "keys")
        with open(one, "wb") as f:
            f.write(b"Y\rK")
        emulated1, _ = stats_run(builds[0][1], ["plottest"], b"Y\rK")
        walls = {b: [] for b, _ in builds}
        walls["true"] = []
        for _ in range(runs * 3):
            walls["true"].append(spawn_wall(["/bin/true"], os.devnull))
            for b, ados in builds:
                walls[b].append(spawn_wall([ados, "plottest"], one))
    finally:
        shutil.rmtree(work)

    names = [b for b, _ in builds]
    print("sidebyside: %d cycles of E in process, median of %d (emulated over host time):"
          % (CYCLES, runs))
    for p in paths:
        cells = ["%s %7.0fx" % (b, statistics.median(rates[(b, p)])) for b in names]
        new = statistics.median(rates[("new", p)])
        print("sidebyside:   %-9s %s   goal %d: %s" % (p, "   ".join(cells), GOALS[p],
                                                    "met" if new >= GOALS[p] else "MISSED"))
    print("sidebyside: one full check as a whole process (fork to wait4), fastest of %d:"
          % (runs * 3))
    t = min(walls["true"])
    for b in names:
        w = min(walls[b])
        print("sidebyside:   %-4s %.2f ms, %.0fx real time, %.2f ms above /bin/true (%.2f ms)"
              % (b, w * 1e3, emulated1 / w, (w - t) * 1e3, t * 1e3))
    new = emulated1 / min(walls["new"])
    print("sidebyside:   goal %d: %s" % (GOALS["process"], "met" if new >= GOALS["process"]
                                           else "MISSED"))
    if shutil.which("valgrind"):
        print("sidebyside: instructions per cycle of E (callgrind, 9 cycles less 1):")
        for p, programs in paths.items():
            cells = []
            for b, ados in builds:
                per = (instructions(ados, programs, cycle_keys(9)) -
                       instructions(ados, programs, cycle_keys(1))) / 8
                cells.append("%s %6.2f M" % (b, per / 1e6))
            print("sidebyside:   %-9s %s" % (p, "   ".join(cells)))
    print("sidebyside: machine: %d processors, load average %s"
          % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))


if __name__ == "__main__":
    main()
