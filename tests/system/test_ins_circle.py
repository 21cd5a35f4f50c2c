#!/usr/bin/python3
"""A vehicle driving a circle (RCV_SIM_TRAJECTORY "circle 50 10 30": 50 m radius,
10 m/s, starting north-east at 30 degrees) with an IMU set by SETINSTYPE IMU-3,
SAVECONFIG and a restart.  The sky, the IMU and the MainApp stand-in see the same
vehicle.  On ICOM1:

  - INSPVAA ONTIME 0.1 reaches INS_SOLUTION_GOOD; from then on ten a second, not
    one tenth missing; its position, velocity and azimuth agree with the
    vehicle's truth (computed here from the motion's own formula);
  - BESTPOSA ONTIME 1 follows the moving truth (single point before the INS is
    good, the INS after), while the circle carries it up to 100 m from the start.

The stand-in corrects the INS from the simulator's truth, so the agreement shows
the chain (sky, IMU words, engine, logs) is consistent, not a filter's accuracy."""
import math
import time

import systest as st
import vehicle as vh

MOTION = "circle 50 10 30"
POS_M = 0.10
VEL_MS = 0.05
AZIMUTH_DEG = 0.5
BESTPOS_M = 5.0
GOOD_WITHIN = 120.0  # s from the LOG to INS_SOLUTION_GOOD (alignment, then the first corrections)

case = st.Case("ins_circle")
env = {"RCV_SIM_TRAJECTORY": MOTION}
pos, bdt_start = st.scenario(env)
car = vh.Vehicle(MOTION, pos, bdt_start)
seconds = st.minutes(0.5) * 60
run = st.Run(case, env=env)
if not run.start() or not vh.set_imu_type(case, run, "IMU-3"):
    case.finish()
icom = run.connect()
for line in ("LOG INSPVAA ONTIME 0.1", "LOG BESTPOSA ONTIME 1"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
t0 = time.time()
good = icom.wait_for(lambda r: r.name == "INSPVAA" and r.fields[-1] == "INS_SOLUTION_GOOD", GOOD_WITHIN)
case.check(good is not None, "no INS_SOLUTION_GOOD within %.0f s: %r" % (GOOD_WITHIN, run.tail()))
case.figure("INS_SOLUTION_GOOD %.1f s after the LOG" % (time.time() - t0))
time.sleep(seconds)
records = icom.since()
run.stop()
case.figure(vh.board_line(run))

logs = [r for r in records if r.kind == "log"]
bad = [r.raw[:80] for r in logs if not r.crc_ok]
case.check(not bad, "%d logs fail their CRC, first %r" % (len(bad), bad[:3]))

after = vh.ins_from_good(case, run, logs)
if after:
    points = [vh.inspva(r) for r in after]
    truths = [car.at(*p[0]) for p in points]
    xyz = st.cct([(lon, lat, h) for _, (lat, lon, h), _, _, _ in points])
    pos_err = [sum((a - b) ** 2 for a, b in zip(p, t[0])) ** 0.5 for p, t in zip(xyz, truths)]
    vel_err = [sum((a - b) ** 2 for a, b in zip(p[2], t[1])) ** 0.5 for p, t in zip(points, truths)]
    az_err = [abs(vh.angle_diff(p[3], math.degrees(t[2]))) for p, t in zip(points, truths)]
    case.figure("INSPVAA against the truth over %d records: position worst %.4f m mean %.4f m; velocity worst "
                "%.4f m/s; azimuth worst %.4f deg" % (len(points), max(pos_err), sum(pos_err) / len(pos_err),
                                                     max(vel_err), max(az_err)))
    case.check(max(pos_err) <= POS_M, "INSPVAA position up to %.3f m from the truth" % max(pos_err))
    case.check(max(vel_err) <= VEL_MS, "INSPVAA velocity up to %.3f m/s from the truth" % max(vel_err))
    case.check(max(az_err) <= AZIMUTH_DEG, "INSPVAA azimuth up to %.3f deg from the truth" % max(az_err))

fixes = [r for r in logs if r.crc_ok and r.name == "BESTPOSA" and st.computed(r)]
if case.check(len(fixes) >= seconds / 2, "%d computed BESTPOSA" % len(fixes)):
    xyz = st.cct([(lon, lat, h) for lat, lon, h in (st.bestpos_llh(r) for r in fixes)])
    truths = [car.at(*r.gps_time)[0] for r in fixes]
    err = [sum((a - b) ** 2 for a, b in zip(p, t)) ** 0.5 for p, t in zip(xyz, truths)]
    away = [sum((a - b) ** 2 for a, b in zip(p, pos)) ** 0.5 for p in xyz]
    kinds = sorted({r.fields[1] for r in fixes})
    case.figure("BESTPOSA (%s) against the moving truth: worst %.3f m, mean %.3f m; up to %.1f m from the start" %
                (", ".join(kinds), max(err), sum(err) / len(err), max(away)))
    case.check(max(err) <= BESTPOS_M, "BESTPOSA up to %.2f m from the moving truth" % max(err))
    case.check(max(away) >= 50.0, "BESTPOSA stays within %.1f m of the start: not moving" % max(away))
case.finish()
