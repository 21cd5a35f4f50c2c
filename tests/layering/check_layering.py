#!/usr/bin/env python3
"""Fails when a source file includes a folder its floor may not use.

The floors of the receiver: a folder uses only folders of lower floors (a folder
on the same floor does not count as below); sim/ and mainapp/ have lists of their
own; apps/ (the executables' main) may use everything.  Nothing outside sim/,
apps/, tests/ and bench/ includes sim/.

Usage: check_layering.py SOURCE_DIR   (exit 1 with one line per offending include)
"""
import os
import re
import sys

FLOORS = {
    "platform": 1, "runtime": 2, "ipc": 3, "gnss": 3, "stream": 4, "source": 5,
    "nav": 6, "rcv": 7, "ins": 7, "ptl": 8, "hal": 9, "apps": 10,
}
MAY_USE = {
    "sim": {"platform", "runtime", "gnss"},
    "mainapp": {"ipc", "gnss", "ins", "runtime", "platform"},
}
FREE = {"tests", "bench"}  # test and benchmark programs include what they test
INCLUDE = re.compile(r'\s*#\s*include\s*"([a-z_]+)/')


def allowed(me, it):
    if it == me:
        return True
    if me == "apps":
        return True
    if me in MAY_USE:
        return it in MAY_USE[me]
    if it in MAY_USE:  # sim/ and mainapp/ stand beside the floors, reached from main only
        return False
    if me in FLOORS and it in FLOORS:
        return FLOORS[it] < FLOORS[me]
    return False


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    bad = []
    checked = 0
    for top in sorted(os.listdir(root)):
        if top in FREE or top.startswith(".") or top.startswith("build"):
            continue
        if top not in FLOORS and top not in MAY_USE:
            continue
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".hpp", ".c")):
                    continue
                path = os.path.join(dirpath, name)
                checked += 1
                with open(path, errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and (m.group(1) in FLOORS or m.group(1) in MAY_USE) and not allowed(top, m.group(1)):
                            bad.append("%s:%d: %s/ may not include %s/" % (os.path.relpath(path, root), n, top,
                                                                          m.group(1)))
    for b in bad:
        print(b)
    print("%d files checked, %d includes against the floors" % (checked, len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
