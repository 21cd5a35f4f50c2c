#!/usr/bin/python3
"""Higher rates as a user sets them: SET OBSFREQ 20 and SET PVTFREQ 10, then
SAVECONFIG and a restart (rates take effect at the next start).  With
BESTPOSA ONTIME 0.1 on ICOM1, every record is a computed solution (none
before the first fix), and from the first on every tenth of a second brings
one: ten a second, none missing, none with a made-up position (0 N 0 E or far
from the scenario's position); and every epoch of the basebands reaches
MainApp.  An epoch the simulated board itself put out too late for the module
to read, or one the module's reader waited for the host's processor to read (a
loaded host kept the receiver's threads off it), is the host's loss, not the
receiver's: the board lists each such epoch with its time, and only a tenth
or an epoch at a listed one may be missing."""
import re
import time

import baseband
import systest as st

SETTLE = 30.0
NEAR_M = 50.0  # a computed solution, not a zero-filled record; accuracy is the default run's case
OBS_INTERVAL = 0.05


def board_lateness(run):
    """The simulated board's "sim baseband" lines at the last stop: per side
    (epochs, put out late, overwritten unread, of those the ones it put out late
    itself, and of the others the ones whose reader waited runnable for the
    processor; then those put out over unread while no routine of the module
    served the baseband: before its start, or a baseband it does not read)."""
    sides = {}
    for line in run.lines:
        m = re.search(r"sim baseband (\d): (\d+) epochs, (\d+) put out late, (\d+) overwritten unread "
                      r"\((\d+) of them by lateness, (\d+) with the reader kept off the processor\), (\d+) unserved",
                      line)
        if m:
            sides[int(m.group(1))] = tuple(int(g) for g in m.groups()[1:])
    return sides


case = st.Case("rates")
truth, _ = st.scenario()
seconds = st.minutes(0.5) * 60
run = st.Run(case, env=baseband.ENV)
if not run.start():
    case.finish()
icom = run.connect()
for line in ("SET OBSFREQ 20", "SET PVTFREQ 10", "SAVECONFIG"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
if not run.stop():
    case.finish()
baseband.clear_pops(run)
if not run.start():
    case.finish()
icom = run.connect()
reply = icom.command("LOG BESTPOSA ONTIME 0.1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 0.1: reply %r" % reply)
t0 = time.time()
time.sleep(seconds)
records = icom.since()
run.stop()

logs = [r for r in records if r.kind == "log" and r.name == "BESTPOSA"]
bad = [r for r in logs if not r.crc_ok]
case.check(not bad, "%d BESTPOSA fail their CRC" % len(bad))
logs = [r for r in logs if r.crc_ok]
first = next((i for i, r in enumerate(logs) if st.computed(r)), None)
if case.check(first is not None, "no computed solution in %.0f s (%d BESTPOSA)" % (seconds, len(logs))):
    case.check(logs[first].at - t0 <= SETTLE, "the first computed solution came %.1f s after the LOG" %
               (logs[first].at - t0))
    # Judged from the first record: before its first fix the receiver sends no
    # position log at all, not one with a made-up position.
    zero = [r for r in logs if abs(float(r.fields[2])) < 1e-9 and abs(float(r.fields[3])) < 1e-9]
    case.check(not zero, "%d records at 0 N 0 E (%s)" % (len(zero), sorted({tuple(r.fields[:2]) for r in zero})))
    other = [r for r in logs if not st.computed(r)]
    case.check(not other, "%d of %d records carry no computed solution, %d of them before the first fix (%s)" %
               (len(other), len(logs), first, sorted({tuple(r.fields[:2]) for r in other})))
    good = [r for r in logs if st.computed(r)]
    errors = st.geodetic_errors([st.bestpos_llh(r) for r in good], truth)
    far = [e for e in errors if e > NEAR_M]
    case.check(not far, "%d computed positions more than %.0f m from the truth" % (len(far), NEAR_M))
    tenths = [round((r.gps_time[0] * 604800 + r.gps_time[1]) * 10) for r in good]
    span = tenths[-1] - tenths[0] + 1
    missing = sorted(set(range(tenths[0], tenths[-1] + 1)) - set(tenths))
    per_second = {}
    for t in tenths:
        per_second[t // 10] = per_second.get(t // 10, 0) + 1
    whole = list(per_second.values())[1:-1]
    case.figure("solutions expected %d, received %d computed of %d logs; per whole second min %s max %s" %
                (span, len(set(tenths)), len(logs), min(whole, default=0), max(whole, default=0)))
    # The board's own timing is the floor: a tenth whose epoch (of either
    # baseband: an aligned receiver drops an epoch without its slave half) the
    # board lists lost to the host may be missing; no other.
    board = board_lateness(run)
    case.figure("board: %s" % ", ".join("side %d %d epochs, %d late, %d overwritten unread (%d by lateness, %d "
                                        "with the reader kept off the processor), %d unserved" %
                                        ((k,) + v) for k, v in sorted(board.items())))
    case.check(board, "no board counts at the stop")
    listed = baseband.lost(run)
    excused = [m for m in missing if baseband.near(listed, m / 10.0, OBS_INTERVAL / 4)]
    unexcused = [m for m in missing if m not in excused]
    case.figure("%d tenths missing, %d of them at an epoch the board lists lost to the host" %
                (len(missing), len(excused)))
    case.check(not unexcused,
               "%d tenths of a second without a computed solution where the board lists no epoch lost to the host, "
               "first at GPS second %s (the board lists there: %s)" %
               (len(unexcused), ["%.1f" % (m / 10.0 % 604800) for m in unexcused[:5]],
                [baseband.near(listed, m / 10.0, OBS_INTERVAL / 4, ("overwritten",)) for m in unexcused[:5]]))
    baseband.check_every_epoch(case, run, baseband.pops(run), OBS_INTERVAL, tenths[0] / 10.0, tenths[-1] / 10.0)
    case.check(len(tenths) == len(set(tenths)), "%d epochs logged twice" % (len(tenths) - len(set(tenths))))
    case.check(len(logs) >= seconds * 10 * 0.7, "only %d records in %.0f s" % (len(logs), seconds))
case.finish()
