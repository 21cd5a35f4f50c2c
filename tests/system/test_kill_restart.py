#!/usr/bin/python3
"""A receiver killed and started again, as a user does after a crash: the killed
module leaves its IPC objects behind; run.sh, started again on the same data
root, starts the MainApp stand-in first, on those leftovers, then the module,
which replaces them.  The stand-in attaches to the new module, not to the dead
run's objects, so positions are computed again; the run then ends cleanly with
nothing left behind."""
import os
import signal
import time

import systest as st

FIX_WITHIN = 90.0  # s from ICOM1 coming up to a computed position

case = st.Case("kill_restart")
run = st.Run(case)


def fix_after_start(what):
    """A computed BESTPOSA on ICOM1; the seconds it took, None when none came."""
    icom = run.connect()
    reply = icom.command("LOG BESTPOSA ONTIME 1")
    case.check(reply is not None and reply.startswith("<OK"), "%s: LOG BESTPOSA ONTIME 1: reply %r" % (what, reply))
    t0 = time.monotonic()
    fix = icom.wait_for(st.computed, FIX_WITHIN)
    if not case.check(fix is not None, "%s: no computed position within %.0f s: %r" % (what, FIX_WITHIN, run.tail())):
        return None
    return time.monotonic() - t0


if not run.start():
    case.finish()
took = fix_after_start("first run")
if took is not None:
    case.figure("first run: computed position %.1f s after ICOM1 came up" % took)

module = run.module_pid()
if not case.check(module is not None, "no module process under run.sh"):
    run.kill()
    case.finish()
os.kill(module, signal.SIGKILL)
try:
    rc = run.proc.wait(30.0)
except Exception:
    rc = None
case.check(rc == 128 + signal.SIGKILL, "run.sh after its module was killed: status %r" % rc)
run.close_ports()
left = st.ipc_objects(run.tag)
case.check(left, "the killed module left no objects behind (nothing to restart on)")
case.figure("%d objects left by the killed module" % len(left))

if not run.start():
    run.kill()
    case.finish()
took = fix_after_start("restarted run")
if took is not None:
    case.figure("restarted run: computed position %.1f s after ICOM1 came up" % took)
run.stop()
case.finish()
