#!/usr/bin/env python3
"""Lists the product's functions longer than a limit (60 lines by default), data tables aside.

    tools/long_functions.py [--limit N] [FOLDER...]

A function is what clang-format leaves in this tree: a definition whose body opens at the end
of a line at the left margin (a namespace member or a member defined out of line) and closes
with a '}' at the left margin; its length counts the lines from its signature's first line to
that '}'. An initialiser ending in "= {" is data, not a function, and so is a function whose
body is one returned table. Exit status 1 when any is
over the limit, so a check can run it.
"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PRODUCT = ["app", "devices", "endbanner", "host", "int14drv", "machine", "monitor", "net",
           "plotter", "plottest", "view"]
NOT_A_FUNCTION = re.compile(r"^(namespace|class|struct|union|enum|extern|template\b.*>\s*$)")


def functions(path):
    """(name, first line, length) of each function definition in `path`."""
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    found = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line[:1] in ("", " ", "\t", "#", "/", "}") or NOT_A_FUNCTION.match(line):
            i += 1
            continue
        # A declaration starts at the margin: its signature runs to a '{' or a ';'.
        j = i
        while j + 1 < len(lines) and not lines[j].rstrip().endswith(("{", ";")) and j - i < 10:
            j += 1
        signature = " ".join(l.strip() for l in lines[i:j + 1])
        if not signature.endswith("{") or "(" not in signature or re.search(r"=\s*\{$", signature):
            i = j + 1
            continue
        end = j + 1
        while end < len(lines) and not lines[end].startswith("}"):
            end += 1
        table = j + 1 < len(lines) and lines[j + 1].strip().startswith("return {")
        if not table:
            words = signature.split("(")[0].split()
            found.append((words[-1] if words else "?", i + 1, end - i + 1))
        i = end + 1
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limit", type=int, default=60)
    ap.add_argument("folders", nargs="*", default=PRODUCT)
    a = ap.parse_args()
    over = []
    for folder in a.folders:
        for path in sorted((ROOT / folder).rglob("*.cpp")):
            for name, line, length in functions(path):
                if length > a.limit:
                    over.append((length, f"{path.relative_to(ROOT)}:{line}: {name}, {length} lines"))
    for _, text in sorted(over, reverse=True):
        print(text)
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
