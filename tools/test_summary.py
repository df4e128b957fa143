#!/usr/bin/env python3
"""make test's report: one line per suite (its passed, failed and skipped tests and its time),
then each failure in full, from ctest's JUnit file. Exits 1 when a test failed.

    test_summary.py CTEST.xml"""

import collections
import sys
import xml.etree.ElementTree as ET


def main():
    root = ET.parse(sys.argv[1]).getroot()
    suites = collections.OrderedDict()
    failed = []
    for case in root.iter("testcase"):
        name = case.get("name", "")
        suite = name.split(".")[0].split("/")[-1] if "." in name else name
        counts = suites.setdefault(suite, {"passed": 0, "failed": 0, "skipped": 0, "time": 0.0})
        counts["time"] += float(case.get("time", "0") or 0)
        status = case.get("status", "")
        if case.find("failure") is not None or status == "fail":
            counts["failed"] += 1
            out = case.find("system-out")
            failed.append((name, out.text if out is not None and out.text else ""))
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            counts["skipped"] += 1
        else:
            counts["passed"] += 1
    width = max((len(s) for s in suites), default=0)
    for suite, c in suites.items():
        line = "%-*s %4d passed" % (width, suite, c["passed"])
        if c["failed"]:
            line += ", %d FAILED" % c["failed"]
        if c["skipped"]:
            line += ", %d skipped" % c["skipped"]
        print(line + "  (%.1f s)" % c["time"])
    total = sum(c["passed"] + c["failed"] + c["skipped"] for c in suites.values())
    for name, out in failed:
        print("\n===== FAILED: %s =====\n%s" % (name, out.rstrip()))
    print("\n%d tests in %d suites: %d failed, %d skipped"
          % (total, len(suites), len(failed), sum(c["skipped"] for c in suites.values())))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
