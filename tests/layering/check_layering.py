#!/usr/bin/env python3
"""Fails when a source file includes a folder its floor may not use.

The floors of the receiver: a folder uses only folders of lower floors (a folder
on the same floor does not count as below); sim/ and mainapp/ have lists of their
own; apps/ (the executables' main) may use everything.  Nothing outside sim/,
apps/, tests/ and bench/ includes sim/.

hal/ is built as rooms in the order RCV_HAL_ROOMS of hal/CMakeLists.txt declares
(bottom first); its top-level files are the top room.  A room that is a library
of its own (its subfolder has a CMakeLists.txt) includes only rooms declared
below it, never a higher room nor a top-level header of hal/; every subfolder of
hal/ but link/ is a declared room.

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
HAL_INCLUDE = re.compile(r'\s*#\s*include\s*"hal/([^"]+)"')
HAL_ROOMS = re.compile(r'set\(RCV_HAL_ROOMS\s+([^)]*)\)')
HAL_NOT_ROOMS = {"link"}  # the seams' registration object linked into each program, part of the top


def hal_rooms(root):
    """The rooms of hal/ bottom first, and those that are libraries of their own."""
    with open(os.path.join(root, "hal", "CMakeLists.txt")) as f:
        m = HAL_ROOMS.search(f.read())
    order = m.group(1).split() if m else []
    built = {r for r in order if os.path.exists(os.path.join(root, "hal", r, "CMakeLists.txt"))}
    return order, built


def room_of(hal_path, order):
    """The room of a path below hal/: its subfolder, or None for the top room."""
    head, _, rest = hal_path.partition("/")
    return head if rest and head in order else None


def room_allowed(me, it, order):
    """Whether room me may include a header of room it (None: the top room)."""
    if it == me:
        return True
    return it is not None and order.index(it) < order.index(me)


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
    order, built = hal_rooms(root)
    for sub in sorted(os.listdir(os.path.join(root, "hal"))):
        if os.path.isdir(os.path.join(root, "hal", sub)) and sub not in order and sub not in HAL_NOT_ROOMS:
            bad.append("hal/%s/: a subfolder of hal/ that RCV_HAL_ROOMS does not declare" % sub)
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
                        h = HAL_INCLUDE.match(line)
                        me = room_of(os.path.relpath(path, os.path.join(root, "hal")), order) if top == "hal" else None
                        if h and me in built:
                            it = room_of(h.group(1), order)
                            if not room_allowed(me, it, order):
                                bad.append("%s:%d: room hal/%s/ may not include %s (declared above it)" %
                                           (os.path.relpath(path, root), n, me, "hal/" + h.group(1)))
    for b in bad:
        print(b)
    print("%d files checked, %d includes against the floors and hal/'s rooms (%s; built on their own: %s)" %
          (checked, len(bad), " < ".join(order), ", ".join(r for r in order if r in built)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
