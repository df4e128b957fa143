#!/usr/bin/python3
"""The bench as the operator's station, in headless Chromium: a check run from the page alone
(keys typed into the page's Screen, the switch prompt answered by clicks) ends with the same
screen, report and verdict as the same keys piped to ados; the prompt the PC waits at is in
the page's DOM; the watcher's token watches and gets 403 for a key or an action; the cookie
lets a reload in; at 800, 1024 and 1400 px the Screen's last line and the switches' labels
are in view and apart. Exit 77 (skipped) only when the browser or its driver is missing.

bench_page_test.py ADOS WORKDIR"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_browser_test as bench  # noqa: E402

fail, wait_until = bench.fail, bench.wait_until

PROMPT = "СТАНДАРТНЫЙ РЕЖИМ ВЫПОЛНЕНИЯ?(?/Y/N):[Y]"
SWITCH_PROMPT = "НАЖМИТЕ <ВВОД>"
# The full check (Enter at the subtest prompt), subtest 1 (the switch prompt), then K.
KEYS = ["Y", "\r", "Y", "1", "\r", "K"]
SIZES = [(1400, 1000), (1024, 700), (800, 900)]


def pc_screen(lines):
    """The PC's own lines, without ados's; a line of ados's (the panel's confirmation of a
    click) ends the PC's line it comes in, so the blank line that follows goes too."""
    return [l for l in lines if l.strip() and not l.startswith("ados:")]


def comparable(report):
    report = dict(report)
    report.pop("command", None)
    return report


def reference(ados, work):
    log, rep = os.path.join(work, "ref.log"), os.path.join(work, "ref.json")
    subprocess.run([ados, "--fast", "--log", log, "--report", rep, "plottest"],
                   input="".join(KEYS).encode("ascii"), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    lines = open(log, encoding="utf-8").read().split("\n")
    return pc_screen(lines), json.load(open(rep))


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    ados, work = sys.argv[1], sys.argv[2]
    chromium, driver, missing = bench.find_browser()
    if missing:
        print("SKIP: " + missing)
        return bench.SKIP
    from selenium.webdriver.common.keys import Keys

    os.makedirs(work, exist_ok=True)
    ref_screen, ref_report = reference(ados, work)
    rep = os.path.join(work, "page.json")
    # Standard input stays open and nobody writes on it: every key comes from the page.
    session = bench.Ados(ados, ["--view", "0", "--fast", "--report", rep, "plottest"])
    profile = tempfile.mkdtemp(prefix="bench-page-")
    browser = None
    try:
        url = bench.bench_url(session)
        watch_url = session.wait_line(r"to watch only: (http://\S+)", 5)[1]
        base = url.split("?")[0]
        browser = bench.start_browser(chromium, driver, profile)

        def text(css):
            return bench.page_text(browser, css)

        def post(path, body):
            return browser.execute_script(
                "const done = arguments[arguments.length - 1];"
                "fetch(arguments[0], {method: 'POST', body: arguments[1]})"
                ".then(r => done(r.status), e => done(String(e)));", path, body)

        # The watcher first: it sees the bench and works nothing.
        browser.get(watch_url)
        wait_until("the watcher's page to go live", lambda: text("#link") == "live", 20)
        watch_token = watch_url.split("token=")[1]
        for path, body in (("keys?token=" + watch_token, "Y"),
                           ("panel?token=" + watch_token, "manual")):
            status = browser.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "fetch(arguments[0], {method: 'POST', body: arguments[1]})"
                ".then(r => done(r.status), e => done(String(e)));", path, body)
            if status != 403:
                fail("the watcher's %s got %r, not 403" % (path.split("?")[0], status))
        browser.delete_all_cookies()

        browser.get(url)
        wait_until("the page to go live", lambda: text("#link") == "live", 20)
        # The prompt the PC waits at is on the page, the cursor after it.
        wait_until("the prompt in the page's DOM", lambda: text("#screen-open") == PROMPT, 20,
                   lambda: "; the Screen ends: %r" % text("#screen")[-200:])
        # A reload without the token finds its way by the cookie.
        browser.get(base)
        wait_until("the reloaded page to go live", lambda: text("#link") == "live", 20,
                   lambda: "; it shows: %r" % browser.page_source[:300])
        wait_until("the prompt after the reload", lambda: text("#screen-open") == PROMPT, 20)

        screen = browser.find_element("id", "screen")
        screen.click()
        for key in KEYS[:2]:
            screen.send_keys(Keys.ENTER if key == "\r" else key)
        wait_until("the full check's tally", lambda: "ЦИКЛОВ=001" in text("#screen"), 60,
                   lambda: "; the Screen ends: %r" % text("#screen")[-300:])
        wait_until("the prompt after the tally",
                   lambda: text("#screen-open") == PROMPT, 20)
        for key in KEYS[2:4]:
            screen.send_keys(key)
        wait_until("subtest 1's switch prompt", lambda: SWITCH_PROMPT in text("#screen-open"), 20,
                   lambda: "; the Screen ends: %r" % text("#screen")[-300:])
        # The prompt asks for manual, then computer: two clicks, then Enter.
        switch = browser.find_element("id", "switch-operating")
        def operating():
            return "on" in switch.get_attribute("class").split()
        switch.click()
        wait_until("the switch in manual", lambda: not operating(), 10,
                   lambda: "; the panel said %r" % text("#said"))
        switch.click()
        wait_until("the switch in computer", operating, 10,
                   lambda: "; the panel said %r" % text("#said"))
        # Without --plot the picture is refused, and the page says so where it was asked.
        browser.find_element("css selector", "button[data-action=plot]").click()
        wait_until("the refusal on the page", lambda: "no picture written" in text("#said"), 10,
                   lambda: "; the panel said %r" % text("#said"))
        screen.click()
        screen.send_keys(Keys.ENTER)
        wait_until("subtest 1's tally", lambda: text("#screen").count("ЦИКЛОВ=001") == 2, 30)
        wait_until("the prompt after it", lambda: text("#screen-open") == PROMPT, 20)

        # Every size: the Screen's last line in view, the switches' labels readable.
        for width, height in SIZES:
            browser.set_window_size(width, height)
            seen = browser.execute_script("""
                const open = document.getElementById('screen-open').getBoundingClientRect();
                const box = document.getElementById('screen').getBoundingClientRect();
                const labels = [...document.querySelectorAll('.switch .pos, .switch .name')];
                const overlap = [];
                for (const sw of document.querySelectorAll('.switch')) {
                  const r = [...sw.querySelectorAll('.pos, .name')].map(e => e.getBoundingClientRect());
                  for (let i = 0; i < r.length; ++i)
                    for (let j = i + 1; j < r.length; ++j)
                      if (r[i].left < r[j].right && r[j].left < r[i].right &&
                          r[i].top < r[j].bottom && r[j].top < r[i].bottom) overlap.push(sw.id);
                }
                const small = labels.filter(e => parseFloat(getComputedStyle(e).fontSize) < 11).length;
                return {rects: [open.top, open.bottom, box.top, box.bottom, window.innerHeight],
                        inView: open.bottom <= window.innerHeight && open.top >= box.top &&
                                open.bottom <= box.bottom + 1,
                        overlap, small};
            """)
            shot = os.path.join(work, "page-%d.png" % width)
            if not browser.save_screenshot(shot) or not bench.png_shows_something(shot):
                fail("the screenshot " + shot + " is blank")
            if not seen["inView"]:
                fail("at %d px the Screen's last line is out of view: %s" % (width, seen["rects"]))
            if seen["overlap"] or seen["small"]:
                fail("at %d px the switches' labels overlap (%s) or are small (%d)"
                     % (width, seen["overlap"], seen["small"]))

        # The drawing stays on the page, to be saved from it after the session.
        svg = browser.execute_script("return drawingSvg()")
        if svg.count("<polyline") < 10 or "pen-mark" in svg:
            fail("the page's drawing to save has %d lines" % svg.count("<polyline"))

        screen.click()
        screen.send_keys("K")
        status = session.end(30)
        wait_until("the verdict", lambda: text("#verdict"), 10)
        page_screen = pc_screen(browser.execute_script(
            "return document.getElementById('screen').textContent").split("\n"))
        if page_screen != ref_screen:
            fail("the page's Screen differs from the piped run's:\n%s\n---\n%s"
                 % ("\n".join(page_screen[-12:]), "\n".join(ref_screen[-12:])))
        page_report = json.load(open(rep))
        if comparable(page_report) != comparable(ref_report):
            fail("the page's report differs from the piped run's:\n%s\n%s"
                 % (json.dumps(comparable(page_report))[:1500],
                    json.dumps(comparable(ref_report))[:1500]))
        if text("#verdict") != ref_report["verdict_text"] or status != 0:
            fail("verdict %r, status %d; the piped run's: %r"
                 % (text("#verdict"), status, ref_report["verdict_text"]))
        if browser.execute_script("return drawingSvg()").count("<polyline") != svg.count("<polyline"):
            fail("the drawing to save changed when the session ended")
        print("bench_page_test: the page ran the check: %s" % text("#verdict"))
        return 0
    finally:
        bench.end_all(browser, [session.proc], profile)


if __name__ == "__main__":
    sys.exit(main())
