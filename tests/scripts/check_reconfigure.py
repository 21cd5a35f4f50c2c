#!/usr/bin/python3
"""Checks that configuring a build folder again leaves run.sh's programs with
nothing to rebuild: run.sh configures at every start, and a file the configure
step rewrote unchanged would make each start recompile and relink (and replace
the programs a receiver already started from the same folder runs).

The folder is configured, run.sh's targets are brought up to date (already so
in a built folder: every test program depends on them), the folder is
configured again, and building the targets once more must have nothing to do.
run.sh's build lock is held meanwhile.

Usage: check_reconfigure.py CMAKE SOURCE_DIR BINARY_DIR   (exit 1 naming the work)
"""
import fcntl
import os
import subprocess
import sys

TARGETS = ["hal_module", "mainapp_sim"]


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def main():
    cmake, src, binary = sys.argv[1:4]
    configure = [cmake, "-S", src, "-B", binary]
    build = [cmake, "--build", binary, "--target"] + TARGETS
    with open(os.path.join(binary, ".build.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        run(configure)
        run(build)
        run(configure)
        out = run(build)
    # The glob check runs at every build; anything else is work the configure made.
    work = [l for l in out.splitlines() if l.startswith("[") and "Re-checking globbed directories" not in l]
    if work:
        print("the second configure left work to do:\n  " + "\n  ".join(work[:20]))
        sys.exit(1)
    print("the second configure left nothing to do")


if __name__ == "__main__":
    main()
