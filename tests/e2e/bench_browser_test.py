#!/usr/bin/python3
"""The bench in a real browser: ados --view 0 runs subtests 9 and A, then 3, while headless
Chromium shows the page. The drawing in the page's DOM must be the --plot picture's, a click
on the operating switch must end subtest 3 as Ctrl-T m does, and a screenshot must show
something. Exit 77 (skipped) only when the browser or its driver is not installed.

bench_browser_test.py ADOS WORKDIR [--full-check SHOT.png]
  --full-check: run the full check E instead and save the screenshot there (for README)."""

import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
import xml.etree.ElementTree as ET

SKIP = 77
SVG = "{http://www.w3.org/2000/svg}"


def fail(message):
    print("bench_browser_test: " + message, file=sys.stderr)
    sys.exit(1)


def find_browser():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    try:
        import selenium  # noqa: F401
    except ImportError:
        return None, None, "python3-selenium is not installed (tools/deps.sh test)"
    if not chromium or not driver:
        return None, None, "chromium or chromium-driver is not installed (tools/deps.sh test)"
    return chromium, driver, None


def start_browser(chromium, driver, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1400,1100",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
    browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    browser.set_page_load_timeout(30)
    browser.set_script_timeout(30)
    return browser


class Ados:
    """ados with its keys on a pipe that stays open, its standard error read line by line."""

    def __init__(self, ados, args):
        self.proc = subprocess.Popen([ados] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.err = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.err.append(line)
            self.lines.put(line)

    def wait_line(self, pattern, seconds):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            try:
                line = self.lines.get(timeout=max(0.01, until - time.monotonic()))
            except queue.Empty:
                break
            m = re.search(pattern, line)
            if m:
                return m
        fail("ados never said %r; it said:\n%s" % (pattern, "\n".join(self.err)))

    def type(self, keys):
        self.proc.stdin.write(keys.encode("ascii"))
        self.proc.stdin.flush()

    def end(self, seconds):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
            fail("ados did not end within %d s" % seconds)


def bench_url(session):
    """The bench's address as the session prints it."""
    return session.wait_line(r"the bench: (http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+)", 20)[1]


def page_text(browser, css):
    """The text of the page's first element matching css; '' when there is none."""
    return browser.execute_script(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", css)


def page_shown(browser, css):
    """Whether the page's first element matching css is there and inside nothing hidden."""
    return browser.execute_script(
        "const e = document.querySelector(arguments[0]); return !!e && !e.closest('[hidden]');",
        css)


def wait_until(what, check, seconds, seen=lambda: ""):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what + seen())


def numbers(points):
    return [float(v) for v in re.split(r"[ ,]+", points.strip()) if v]


def picture_strokes(svg_path):
    """(sheet, pen, points) of every pen's polyline in the --plot picture."""
    root = ET.parse(svg_path).getroot()
    out = []
    for layer in root.findall(SVG + "g"):
        if not re.fullmatch(r"pen[0-9]+", layer.get("id", "")):
            continue
        for sheet in layer.iter(SVG + "g"):
            if sheet.get("class") != "sheet":
                continue
            for line in sheet.iter(SVG + "polyline"):
                out.append((int(sheet.get("data-sheet")), int(layer.get("id")[3:]),
                            numbers(line.get("points"))))
    return out


def page_strokes(browser):
    rows = browser.execute_script("""
        return [...document.querySelectorAll('#drawn g.sheet polyline')].map(p =>
            [Number(p.parentNode.dataset.sheet), Number(p.dataset.pen), p.getAttribute('points')]);
    """)
    return [(s, pen, numbers(points)) for s, pen, points in rows]


def same_strokes(a, b):
    def key(r):
        return (r[0], r[1], [round(v, 1) for v in r[2]])
    a, b = sorted(a, key=key), sorted(b, key=key)
    return len(a) == len(b) and all(
        x[0] == y[0] and x[1] == y[1] and len(x[2]) == len(y[2]) and
        all(abs(p - q) < 0.06 for p, q in zip(x[2], y[2])) for x, y in zip(a, b))


def png_shows_something(path):
    """True when the PNG holds more than a few byte values: a blank page has one or two."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    at, idat = 8, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    pixels = zlib.decompress(idat)
    return len(set(pixels[::7])) > 20


def no_answer_text(ados, work):
    """What plottest prints when the plotter falls silent, from a run without the view."""
    log = os.path.join(work, "reference.log")
    subprocess.run([ados, "--fast", "--panel", "3000:manual", "--log", log, "plottest"],
                   input=b"Y3\r", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    lines = open(log, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if "manual, off line" in line:
            return next(l.strip() for l in lines[i + 1:] if l.strip())
    fail("the reference run never went off line")


def end_all(browser, procs, profile):
    """Closes the browser, ends each process still running (SIGTERM, then kill) and removes
    the browser's profile."""
    if browser:
        browser.quit()
    for proc in procs:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
    shutil.rmtree(profile, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    ados, work = sys.argv[1], sys.argv[2]
    full_check = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--full-check" else None
    chromium, driver, missing = find_browser()
    if missing:
        print("SKIP: " + missing)
        return SKIP
    os.makedirs(work, exist_ok=True)
    silent = None if full_check else no_answer_text(ados, work)
    plot = os.path.join(work, "bench.svg")
    # Fast: subtest A's pen travel and subtest 3's wait for a silent plotter (77 s at the real
    # pace) pass at once; --wire keeps the line heard call by call, so a click acts between
    # two INT 14h calls although the keys come from a pipe.
    wire = os.path.join(work, "bench-wire.txt")
    session = Ados(ados, ["--view", "0", "--fast", "--wire", wire, "--plot", plot, "plottest"])
    profile = tempfile.mkdtemp(prefix="bench-chromium-")
    browser = None
    try:
        url = bench_url(session)
        browser = start_browser(chromium, driver, profile)
        browser.get(url)

        def text(css):
            return page_text(browser, css)

        def tallies():
            return int(browser.execute_script(
                "return document.getElementById('tally').dataset.count || 0"))

        wait_until("the page to go live", lambda: text("#link") == "live", 20)
        if full_check:
            session.type("Y\r")
            wait_until("the full check's tally", lambda: tallies() >= 1, 120)
        else:
            session.type("Y9")
            wait_until("subtest 9's tally", lambda: tallies() >= 1, 60)
            # A fresh sheet put in from the page, and the panel's word on it.
            browser.find_element("css selector", "button[data-action='new-sheet']").click()
            wait_until("the new sheet's confirmation", lambda: "a new sheet" in text("#said"), 10,
                       lambda: "; the panel said %r" % text("#said"))
            session.type("\rA")
            wait_until("subtest A's tally", lambda: tallies() >= 2, 90)
            drawn = page_strokes(browser)
            frame = [r for r in drawn if max(r[2][0::2]) >= 8000 and max(r[2][1::2]) >= 5500]
            if not frame or len(drawn) < 5:
                fail("the page shows %d lines, %d of them the frame" % (len(drawn), len(frame)))

            session.type("\r3\r")
            wait_until("subtest 3's exchange", lambda: "subtest 3" in text("#wire"), 30,
                       lambda: "; the page's wire ends: " + text("#wire")[-400:] +
                       "\nits screen ends: " + text("#screen")[-400:])
            browser.find_element("id", "switch-operating").click()
            wait_until("the panel's answer", lambda: "manual" in text("#said"), 10)
            wait_until("the confirmation on the page's screen",
                       lambda: "manual, off line: it answers nothing" in text("#screen"), 20)
            wait_until("the no-answer message on the page's screen",
                       lambda: silent in text("#screen"), 20,
                       lambda: " (%s); its screen ends: %s" % (silent, text("#screen")[-300:]))
            classes = browser.find_element("id", "switch-operating").get_attribute("class")
            if "on" in classes.split():
                fail("the operating switch still shows computer")
            session.wait_line(r"plotter 1, [0-9.]+ s: manual, off line", 10)

        session.type("K")
        status = session.end(30)
        wait_until("the verdict", lambda: text("#verdict"), 10)
        verdict = text("#verdict")
        expected = ("pass: subtest E (full check), 1 cycle, no error counted" if full_check
                    else "fail: subtest 3 (endless exchange), 1 cycle, 1 error counted")
        if verdict != expected or status != (0 if full_check else 1):
            fail("verdict %r, status %d; expected %r" % (verdict, status, expected))

        drawn, pictured = page_strokes(browser), picture_strokes(plot)
        if not pictured or not same_strokes(drawn, pictured):
            fail("the page drew %d lines, the picture has %d, or their points differ"
                 % (len(drawn), len(pictured)))
        shot = full_check or os.path.join(work, "bench.png")
        browser.execute_script("document.getElementById('fit').click()")
        if not browser.save_screenshot(shot) or not png_shows_something(shot):
            fail("the screenshot " + shot + " is blank")
        print("bench_browser_test: %d lines as pictured, %s; screenshot %s"
              % (len(drawn), verdict, shot))
        return 0
    finally:
        end_all(browser, [session.proc], profile)


if __name__ == "__main__":
    sys.exit(main())
