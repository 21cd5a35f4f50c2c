#!/usr/bin/python3
"""A vehicle driving a circle (RCV_SIM_TRAJECTORY "circle 50 10 30": 50 m radius,
10 m/s, starting north-east at 30 degrees) with an IMU set by SETINSTYPE IMU-3,
SAVECONFIG and a restart, its accelerometers biased by 0.01 m/s2 on each axis.
The sky, the IMU and the MainApp stand-in see the same vehicle.  On ICOM1, with
INSPVAA ONTIME 0.1, BESTPOSA ONTIME 1 and INSSTDEVA ONTIME 1:

  - INSPVAA reaches INS_SOLUTION_GOOD; INSPVAXA (ONTIME 0.5) and
    INSUPDATESTATUSA (ONTIME 1) give the GNSS position type INS_PSRSP of the
    stand-in's single-point positions in every epoch after it (the
    observations come twice a second, the positions once: a record between
    two positions is no loss of GNSS); for the minute after it comes ten a
    second (a tenth missing only beside an IMU sample or an output timer
    expiry the board disturbed) and agrees with the vehicle's truth (computed
    here from the motion's own formula); BESTPOSA is the INS's (INS_PSRSP) in
    every epoch of that minute and within a few centimetres of the truth, and
    INSSTDEVA's position and velocity deviations are within a factor of 3 of
    the actual errors;
  - ECUTOFF 90 for 30 s leaves the stand-in no GNSS position: the INS runs free,
    its error grows as free inertial does (about tenfold from 10 s to 30 s) and
    the reported deviation grows with it, and the status leaves
    INS_SOLUTION_GOOD.

The stand-in corrects the INS from the simulator's truth where it computed a
position, so the agreement shows the chain (sky, IMU words, engine, logs) is
consistent, not a filter's accuracy."""
import math
import re
import time

import systest as st
import vehicle as vh

MOTION = "circle 50 10 30"
ACC_BIAS = "0.01,0.01,0.01"
IMU_RATE = 100.0  # Hz: IMU-3
# Between two corrections a second apart the biased INS drifts by about 9 mm and
# 17 mm/s: the bounds give that road a few times over.
POS_M = 0.05
VEL_MS = 0.05
AZIMUTH_DEG = 0.5
BESTPOS_M = 0.05  # BESTPOSA from the INS
SD_FACTOR = 3.0
GOOD_WITHIN = 120.0  # s from the LOG to INS_SOLUTION_GOOD (alignment, then the first corrections)
STEADY = 60.0  # s after INS_SOLUTION_GOOD: BESTPOSA from the INS in every epoch
OUTAGE = 30.0  # s of ECUTOFF 90

case = st.Case("ins_circle")
env = dict(vh.LATE_LOG_ENV, RCV_SIM_TRAJECTORY=MOTION, RCV_SIM_IMU_ACC_BIAS=ACC_BIAS)
pos, bdt_start = st.scenario(env)
car = vh.Vehicle(MOTION, pos, bdt_start)
run = st.Run(case, env=env)
if not run.start() or not vh.set_imu_type(case, run, "IMU-3"):
    case.finish()
icom = run.connect()
for line in ("LOG INSPVAA ONTIME 0.1", "LOG BESTPOSA ONTIME 1", "LOG INSSTDEVA ONTIME 1", "LOG INSPVAXA ONTIME 0.5",
             "LOG INSUPDATESTATUSA ONTIME 1"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
t0 = time.time()
good = icom.wait_for(lambda r: r.name == "INSPVAA" and r.fields[-1] == "INS_SOLUTION_GOOD", GOOD_WITHIN)
road = vh.status_road(icom.since(), t0)
case.figure("INS status from the LOG: " + road)
if not case.check(good is not None, "no INS_SOLUTION_GOOD within %.0f s (status %s): %r" %
                  (GOOD_WITHIN, road, run.tail())):
    run.stop()
    case.figure(vh.board_line(run))
    case.figure(vh.mainapp_line(run))
    case.finish()
first_fix = next((r for r in icom.since() if r.name == "BESTPOSA" and st.computed(r)), None)
case.figure("INS_SOLUTION_GOOD %.1f s after the LOG, the first computed BESTPOSA %s" %
            (time.time() - t0, "%.1f s after it" % (first_fix.at - t0) if first_fix else "not yet"))
time.sleep(STEADY)
mark = icom.count()
icom.command("ECUTOFF")
shown = icom.wait_for(lambda r: r.raw.startswith(b"ECUTOFF "), 5.0, mark)
mask = float(shown.raw.split()[1]) if shown else 5.0
reply = icom.command("ECUTOFF 90")
case.check(reply is not None and reply.startswith("<OK"), "ECUTOFF 90: reply %r" % reply)
outage_from = time.time()
time.sleep(OUTAGE)
icom.command("ECUTOFF %.3f" % mask)
records = icom.since()
run.stop()
case.figure(vh.board_line(run))

logs = [r for r in records if r.kind == "log"]
bad = [r.raw[:80] for r in logs if not r.crc_ok]
case.check(not bad, "%d logs fail their CRC, first %r" % (len(bad), bad[:3]))
logs = [r for r in logs if r.crc_ok]


def gps(r):
    week, sow = r.gps_time
    return week * 604800.0 + sow


def errors(records):
    """Per INSPVAA: GPS seconds, position error (m, ECEF), velocity error (m/s), azimuth error (deg)."""
    points = [vh.inspva(r) for r in records]
    truths = [car.at(*p[0]) for p in points]
    xyz = st.cct([(lon, lat, h) for _, (lat, lon, h), _, _, _ in points])
    return [(gps(r), math.dist(p, t[0]), math.dist(q[2], t[1]), abs(vh.angle_diff(q[3], math.degrees(t[2]))))
            for r, p, q, t in zip(records, xyz, points, truths)]


good_at = gps(good)
steady = [r for r in logs if r.at < outage_from]
after, gaps = vh.ins_from_good(case, run, steady, IMU_RATE)
if after:
    err = errors(after)
    pos_err, vel_err, az_err = ([e[i] for e in err] for i in (1, 2, 3))
    case.figure("INSPVAA against the truth over %d records: position worst %.4f m mean %.4f m; velocity worst "
                "%.4f m/s; azimuth worst %.4f deg" % (len(err), max(pos_err), sum(pos_err) / len(pos_err),
                                                     max(vel_err), max(az_err)))
    case.check(max(pos_err) <= POS_M, "INSPVAA position up to %.3f m from the truth" % max(pos_err))
    case.check(max(vel_err) <= VEL_MS, "INSPVAA velocity up to %.3f m/s from the truth" % max(vel_err))
    case.check(max(az_err) <= AZIMUTH_DEG, "INSPVAA azimuth up to %.3f deg from the truth" % max(az_err))

    # INSSTDEVA beside the actual error of the same second (root mean squares over the minute).
    by_time = {round(e[0], 2): e for e in err}
    pairs = []
    for r in steady:
        e = by_time.get(round(gps(r), 2)) if r.name == "INSSTDEVA" and gps(r) > good_at else None
        if e:
            sd = [float(x) for x in r.fields[:6]]
            pairs.append((math.hypot(*sd[:3]), e[1], math.hypot(*sd[3:6]), e[2]))
    if case.check(len(pairs) >= STEADY / 2, "%d INSSTDEVA beside an INSPVAA of their time" % len(pairs)):
        rms = [math.sqrt(sum(p[i] ** 2 for p in pairs) / len(pairs)) for i in range(4)]
        case.figure("biased circle over %d s: position error %.4f m, reported %.4f m; velocity error %.4f m/s, "
                    "reported %.4f m/s (root mean squares)" % (len(pairs), rms[1], rms[0], rms[3], rms[2]))
        for what, sd, actual in (("position", rms[0], rms[1]), ("velocity", rms[2], rms[3])):
            case.check(actual / SD_FACTOR <= sd <= actual * SD_FACTOR,
                       "INSSTDEVA %s deviation %.4f against an error of %.4f" % (what, sd, actual))

# BESTPOSA: the INS's in every epoch of the minute after INS_SOLUTION_GOOD.
fixes = [r for r in logs if r.name == "BESTPOSA" and st.computed(r)]
minute = [r for r in fixes if good_at < gps(r) <= good_at + STEADY]
if case.check(len(minute) >= STEADY - 2, "%d computed BESTPOSA in the minute after INS_SOLUTION_GOOD" %
              len(minute)):
    kinds = "".join("I" if r.fields[1] == "INS_PSRSP" else "S" if r.fields[1] == "SINGLE" else "?" for r in minute)
    case.figure("BESTPOSA types over the minute: %s" % kinds)
    case.check(set(kinds) == {"I"}, "BESTPOSA not INS_PSRSP in %d of %d epochs" % (len(kinds) - kinds.count("I"),
                                                                                  len(kinds)))
    xyz = st.cct([(lon, lat, h) for lat, lon, h in (st.bestpos_llh(r) for r in minute)])
    err = [math.dist(p, car.at(*r.gps_time)[0]) for p, r in zip(xyz, minute)]
    away = [math.dist(p, pos) for p in xyz]
    case.figure("BESTPOSA against the moving truth: worst %.3f m, mean %.3f m; up to %.1f m from the start" %
                (max(err), sum(err) / len(err), max(away)))
    case.check(max(err) <= BESTPOS_M, "BESTPOSA up to %.2f m from the moving truth" % max(err))
    case.check(max(away) >= 50.0, "BESTPOSA stays within %.1f m of the start: not moving" % max(away))

# The GNSS position type of the INS logs in the minute after INS_SOLUTION_GOOD: the stand-in's
# single-point position (INS_PSRSP) in every epoch but one whose INSPVAA tenth is missing (the
# INS had no result there, which ins_from_good judged), where the status log says NONE.
gaps = set(gaps or [])
for name, field in (("INSPVAXA", 1), ("INSUPDATESTATUSA", 0)):
    typed = [r for r in logs if r.name == name and good_at < gps(r) <= good_at + STEADY]
    if case.check(len(typed) >= STEADY / 2, "%d %s in the minute after INS_SOLUTION_GOOD" % (len(typed), name)):
        at_gap = [r for r in typed if round(gps(r) * 10) in gaps]
        other = [r.fields[field] for r in typed if r.fields[field] != "INS_PSRSP" and r not in at_gap]
        case.figure("%s: position type INS_PSRSP in %d of %d (%d at a missing INSPVAA tenth: %s)" %
                    (name, len(typed) - len(other) - len(at_gap), len(typed), len(at_gap),
                     sorted({r.fields[field] for r in at_gap})))
        case.check(not other, "%s position type not INS_PSRSP in %d of %d epochs (%s)" %
                   (name, len(other), len(typed), sorted(set(other))))

# The outage: the first epoch without a position is the one after the command.
free = [r for r in logs if r.at >= outage_from]
ins = [r for r in free if r.name == "INSPVAA"]
sds = {round(gps(r)): r for r in free if r.name == "INSSTDEVA"}
if case.check(ins and sds, "no INSPVAA or INSSTDEVA in the outage"):
    start = math.ceil(gps(ins[0]))
    seen = []
    by_tenth = {round(gps(r) * 10): r for r in ins}
    for want in (10, OUTAGE - 2):
        # The second nearest to it with both logs (a tenth may be missing beside a sample the board disturbed).
        after_s = next((s for s in (want, want - 1, want + 1)
                        if start + s in sds and (start + s) * 10 in by_tenth), None)
        if not case.check(after_s is not None, "no INSPVAA beside an INSSTDEVA %d s into the outage" % want):
            break
        r, sd = by_tenth[(start + after_s) * 10], sds[start + after_s]
        e = errors([r])[0]
        reported = math.hypot(*[float(x) for x in sd.fields[:3]])
        seen.append((after_s, e[1], reported, r.fields[-1]))
        case.figure("outage, %d s: position error %.3f m, reported %.3f m, status %s" % seen[-1])
        case.check(e[1] / SD_FACTOR <= reported <= e[1] * SD_FACTOR,
                   "%d s into the outage the position deviation is %.3f m against an error of %.3f m" %
                   (after_s, reported, e[1]))
    if len(seen) == 2:
        # A constant acceleration error: the position error grows with the square of the time.
        case.check(seen[1][1] >= 4 * seen[0][1] and seen[1][1] >= 1.0,
                   "the free-inertial error grows from %.3f m to only %.3f m" % (seen[0][1], seen[1][1]))
        case.check(seen[1][2] >= 4 * seen[0][2], "the reported deviation grows from %.3f m to only %.3f m" %
                   (seen[0][2], seen[1][2]))
        case.check(seen[1][3] != "INS_SOLUTION_GOOD", "INS_SOLUTION_GOOD %d s into the outage" % seen[1][0])
case.finish()
