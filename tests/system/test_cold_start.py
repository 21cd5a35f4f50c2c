#!/usr/bin/python3
"""A cold start: the receiver starts with no stored navigation file (the
synthetic sky, for which run.sh writes none) and its first fix comes from the
ephemerides it decodes from the air, within the time their broadcast allows.

Every system on the air repeats a satellite's ephemeris within one 30 s frame
(GPS, QZSS and BeiDou D1 subframes 1-3, the BeiDou GEOs' D2 pages, Galileo word
types 1-5, GLONASS strings 1-4); the part on the air when tracking began is
whole one subframe (6 s) into the next frame at most.  A loaded host that loses
a piece waits one frame more for its repetition.  So from the first epoch with
satellites tracked the first fix comes within FRAME + SUBFRAME + FRAME, and not
before the shortest set (GLONASS strings 1-4, 8 s) could have been heard.

Checked:
  - the data root holds no stored navigation file when ICOM1 comes up, and
    LOG GPSEPHEMA ONCE answers that no data came yet (judged when the answer
    came before a GPS ephemeris, subframes 1-3 of 18 s, could have been heard);
  - the first computed BESTPOSA comes within the bound of the first TRACKSTATA
    with tracked channels, and no sooner than the shortest ephemeris set;
  - that fix is within 30 m of the scenario's position."""
import os
import time

import systest as st

FRAME = 30.0  # s: the ephemeris of every system repeats within one frame
SUBFRAME = 6.0  # s: the piece on the air when tracking began is whole one subframe later
BOUND = FRAME + SUBFRAME + FRAME  # s from the first tracked epoch to the first fix (a frame for load)
SHORTEST = 8.0  # s: GLONASS strings 1-4, the shortest ephemeris on the air
GPS_SET = 18.0  # s: GPS subframes 1-3
TRACKING = 300.0  # s from ICOM1 to the first tracked epoch: start-up on a loaded host, not judged
FIX_ERROR = 30.0  # m: a single-point fix of the scenario
ENV = {"RCV_SIM_SCENARIO_NAV": "synthetic", "RCV_SIM_BDT_START": "1092,185746"}

case = st.Case("cold_start")
run = st.Run(case, ENV)
if not run.start():
    case.finish()
stored = [p for p in ("tffs1/eph.dat", "tffs1/alm.dat", "ram0/eph.dat", "ram0/alm.dat", "ram0/bak/eph.dat")
          if os.path.exists(os.path.join(run.root, p))]
case.check(not stored, "stored navigation files at the start: %s" % stored)
icom = run.connect()
for cmd in ("LOG TRACKSTATA ONTIME 1", "LOG BESTPOSA ONTIME 1"):
    reply = icom.command(cmd)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (cmd, reply))
ephemeris = icom.command("LOG GPSEPHEMA ONCE")
answered = time.time()


def tracked(r):
    return r.kind == "log" and r.name == "TRACKSTATA" and r.crc_ok and len(r.fields) > 3 and int(r.fields[3]) > 0


first = icom.wait_for(tracked, TRACKING)
if not case.check(first is not None, "no channel tracked within %.0f s of ICOM1" % TRACKING):
    run.stop()
    case.finish()
if answered < first.at + GPS_SET:
    case.check(ephemeris is not None and ephemeris.startswith("<ERROR:No data received yet"),
               "LOG GPSEPHEMA ONCE before any could be heard: %r" % ephemeris)
else:
    case.figure("LOG GPSEPHEMA ONCE answered %.1f s after tracking began: not judged" % (answered - first.at))
fix = icom.wait_for(lambda r: r.name == "BESTPOSA" and st.computed(r), BOUND + 10.0)  # the log of the bound's last epoch reaches the case too
bestpos = [r for r in icom.since() if r.kind == "log" and r.name == "BESTPOSA"]
if case.check(fix is not None, "no fix within %.0f s of the first tracked epoch (%d BESTPOSA, status %s)" %
              (BOUND + 10.0, len(bestpos), sorted({tuple(r.fields[:2]) for r in bestpos if r.fields}))):
    took = fix.at - first.at
    case.figure("first fix %.1f s after the first tracked epoch (bound %.0f s)" % (took, BOUND))
    case.check(took <= BOUND, "the first fix came %.1f s after the first tracked epoch, beyond %.0f s" %
               (took, BOUND))
    # Tracking began after the last epoch logged without a tracked channel: with
    # none logged (the case subscribed late), it may have begun before the first.
    untracked = [r for r in icom.since() if r.kind == "log" and r.name == "TRACKSTATA" and r.at < first.at]
    if untracked:
        case.check(took >= SHORTEST, "a fix %.1f s after tracking began: sooner than any ephemeris is heard" %
                   took)
    truth, _ = st.scenario(ENV)
    err = st.geodetic_errors([st.bestpos_llh(fix)], truth)
    case.check(err and err[0] <= FIX_ERROR, "the first fix is %.1f m from the scenario's position" %
               (err[0] if err else -1))
run.stop()
case.finish()
