#!/usr/bin/python3
"""A replay's bench in a real browser: ados --replay-speed 8 --view 0 plays a recording made at
pa1175sim (tests/recordings/clean-full-check.jsonl) while headless Chromium shows the page.
The page must say its sheet is the recorded plotter's, offer a pause; its "pause" must stop the
sheet and the screen until "go on", after which the session ends as recorded, and the sheet the
page drew must be the --plot picture's. Exit 77 (skipped) only when the browser or its driver is
not installed.

bench_replay_test.py ADOS RECORDING WORKDIR"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_browser_test import (SKIP, Ados, bench_url, end_all, fail, find_browser,  # noqa: E402
                                page_shown, page_strokes, page_text,
                                picture_strokes, same_strokes, start_browser, wait_until)


def main():
    if len(sys.argv) < 4:
        fail(__doc__)
    ados, recording, work = sys.argv[1], sys.argv[2], sys.argv[3]
    chromium, driver, missing = find_browser()
    if missing:
        print("SKIP: " + missing)
        return SKIP
    os.makedirs(work, exist_ok=True)
    plot = os.path.join(work, "replayed.svg")
    session = Ados(ados, ["--replay-speed", "8", "--view", "0", "--line", "1=replay:" + recording,
                          "--plot", plot, "plottest"])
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

        def lines():
            return script("return document.querySelectorAll('#drawn polyline').length")

        wait_until("the page to go live", lambda: text("#link") == "live", 20)
        wait_until("the pause to be offered", lambda: shown("#pause"), 10)
        if "the sheet the recorded plotter drew" not in text("#sheet-kind"):
            fail("the page does not say whose sheet it shows: %r" % text("#sheet-kind"))
        if shown("#divergences-box"):
            fail("the page lists divergences from a sound plotter for a replayed simulator")
        session.type("Y\r")
        wait_until("the first lines drawn", lambda: lines() >= 2, 30)
        script("document.getElementById('pause').click()")
        wait_until("the page to say it stands still", lambda: "paused at" in text("#clock-note"), 10,
                   lambda: "; it says: " + text("#clock-note"))
        session.wait_line(r"paused from the bench at", 5)
        if text("#pause") != "go on":
            fail("the pause button does not offer to go on: %r" % text("#pause"))
        stood, screen = lines(), text("#screen")
        time.sleep(1.5)
        if lines() != stood or text("#screen") != screen:
            fail("the sheet or the screen moved while paused")
        script("document.getElementById('pause').click()")
        wait_until("the page to say it goes on", lambda: "going on from" in text("#clock-note"), 10)
        session.type("K")
        status = session.end(60)
        if status != 0:
            fail("ados ended with %d:\n%s" % (status, "\n".join(session.err)))
        wait_until("the verdict", lambda: text("#verdict"), 10)
        drawn, pictured = page_strokes(browser), picture_strokes(plot)
        if not pictured or not same_strokes(drawn, pictured):
            fail("the page drew %d lines, the picture has %d, or their points differ"
                 % (len(drawn), len(pictured)))
        print("bench_replay_test: the recorded plotter's sheet, %d lines, paused and gone on"
              % len(drawn))
        return 0
    finally:
        end_all(browser, [session.proc], profile)


if __name__ == "__main__":
    sys.exit(main())
