#!/usr/bin/python3
"""The bench of a real line in a real browser: pa1175sim on a pty stands in for a plotter whose
carriage stops short, and ados --view 0 --line 1=PTY runs subtest 9 while headless Chromium
shows the page. The page must say that its sheet is the one a sound plotter draws, draw the
--plot picture's strokes (the expected sheet), mark the frame the plotter refused, list the
divergence and offer no front panel. Exit 77 (skipped) only when the browser or its driver is
not installed.

bench_real_line_test.py ADOS PA1175SIM WORKDIR"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_browser_test import (SKIP, Ados, bench_url, end_all, fail, find_browser,  # noqa: E402
                                page_shown, page_strokes, page_text,
                                picture_strokes, png_shows_something, same_strokes,
                                start_browser, wait_until)


def main():
    if len(sys.argv) < 4:
        fail(__doc__)
    ados, sim, work = sys.argv[1], sys.argv[2], sys.argv[3]
    chromium, driver, missing = find_browser()
    if missing:
        print("SKIP: " + missing)
        return SKIP
    os.makedirs(work, exist_ok=True)
    plotter = subprocess.Popen([sim, "--pty", "--sim", "limit-x=4000"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    pty = plotter.stdout.readline().decode().strip()
    if not pty.startswith("/dev/"):
        fail("pa1175sim gave no pty: %r" % pty)
    plot = os.path.join(work, "expected.svg")
    session = Ados(ados, ["--view", "0", "--line", "1=" + pty, "--plot", plot, "plottest"])
    profile = tempfile.mkdtemp(prefix="bench-chromium-")
    browser = None
    try:
        url = bench_url(session)
        browser = start_browser(chromium, driver, profile)
        browser.get(url)

        def script(code, *args):
            return browser.execute_script(code, *args)

        def text(css):
            return page_text(browser, css)

        def shown(css):
            return page_shown(browser, css)

        wait_until("the page to go live", lambda: text("#link") == "live", 20)
        session.type("Y9")
        wait_until("the divergence", lambda: "plotter: A, a sound plotter: T" in text("#divergences"),
                   30, lambda: "; the page's wire ends: " + text("#wire")[-400:])
        if not shown("#sheet-kind") or "the sheet a sound plotter draws" not in text("#sheet-kind"):
            fail("the page does not say which sheet it shows: %r" % text("#sheet-kind"))
        if "not what the plotter" not in text("#sheet-kind"):
            fail("the page does not say the sheet is not the plotter's own")
        if shown("section.panel"):
            fail("the page offers a front panel it cannot work")
        wait_until("the mark of the refused frame",
                   lambda: script("return document.querySelectorAll("
                                  "'#marks g.refused[data-block=\"2\"][data-answer=\"A\"]').length"),
                   10)
        if "(a real plotter)" not in text("#line"):
            fail("the line is not told as a real plotter's: %r" % text("#line"))

        session.type("K")
        status = session.end(30)
        if status != 0:
            fail("ados ended with %d" % status)
        wait_until("the verdict", lambda: text("#verdict"), 10)
        if "the plotter did not take 1 drawing block" not in text("#verdict"):
            fail("the verdict does not tell the block not taken: %r" % text("#verdict"))
        drawn, pictured = page_strokes(browser), picture_strokes(plot)
        if not pictured or not same_strokes(drawn, pictured):
            fail("the page drew %d lines, the expected sheet has %d, or their points differ"
                 % (len(drawn), len(pictured)))
        shot = os.path.join(work, "bench-real-line.png")
        if not browser.save_screenshot(shot) or not png_shows_something(shot):
            fail("the screenshot " + shot + " is blank")
        print("bench_real_line_test: the expected sheet, %d lines, its mark and the divergence"
              % len(drawn))
        return 0
    finally:
        end_all(browser, [session.proc, plotter], profile)


if __name__ == "__main__":
    sys.exit(main())
