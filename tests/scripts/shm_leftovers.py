#!/usr/bin/python3
"""The test suite's leftovers in /dev/shm (and /dev/mqueue where mounted).

    shm_leftovers.py start MARK [PIDS]   records the start of the suite (and
                                         empties its list of test processes)
    shm_leftovers.py check MARK [PIDS]   fails naming every object of the suite's
                                         tags made since the start whose test
                                         process is gone

The suite's IPC tags are "<letters><pid>_<n>" (t, kx, ap ...).  An object whose
tag names a live process belongs to a run still going and is not counted.  With
PIDS (the list each test process of the suite writes its id to), only the tags
of those processes count: another suite on the same machine, or one that was
stopped there, leaves objects of its own that are not this suite's.
"""
import os
import re
import sys
import time

TAG = re.compile(r"\.([a-z]+)(\d+)_(\d+)$")
PLACES = ("/dev/shm", "/dev/mqueue")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def main():
    what, mark = sys.argv[1], sys.argv[2]
    pids_path = sys.argv[3] if len(sys.argv) > 3 else None
    if what == "start":
        with open(mark, "w") as f:
            f.write("%f\n" % time.time())
        if pids_path:
            open(pids_path, "w").close()
        return 0
    suite = None
    if pids_path:
        try:
            with open(pids_path) as f:
                suite = {int(line) for line in f if line.strip().isdigit()}
        except OSError:
            suite = None
    try:
        with open(mark) as f:
            since = float(f.read().strip())
    except (OSError, ValueError):
        since = 0.0
    left = []
    for place in PLACES:
        if not os.path.isdir(place):
            continue
        for name in sorted(os.listdir(place)):
            m = TAG.search(name)
            if not m:
                continue
            path = os.path.join(place, name)
            try:
                st = os.stat(path)
            except OSError:
                continue
            pid = int(m.group(2))
            if st.st_uid != os.getuid() or st.st_ctime < since - 1 or alive(pid):
                continue
            if suite is not None and pid not in suite:
                continue
            left.append(path)
    for path in left:
        print("left behind by the test suite: " + path)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
