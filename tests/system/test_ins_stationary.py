#!/usr/bin/python3
"""An IMU on the board standing still, as a user sets it up: SETINSTYPE UNKNOWN
(the module probes and finds the board's chip), SAVECONFIG and a restart.  With
INSPVAA ONTIME 0.1 and RAWIMUA ONNEW on ICOM1:

  - every log checks its CRC;
  - RAWIMUA comes at the IMU's rate, one sample every 1/rate s, none missing;
  - INSPVAA reaches INS_SOLUTION_GOOD and from then on comes ten a second, not
    one tenth missing, within 0.05 m of the scenario's position and at rest;
  - CORRIMUDATAA (ONTIME 1) carries the GPS week of its header, the scenario's.

Where the simulated board itself skipped a sample or gave its edge late (a
loaded host; it lists each such sample at the stop), that very sample may be
missing or tagged a sample off, and the tenth beside it missing; likewise a
tenth whose expiry of the INS output's timer it served late or lost (listed
too); the module loses none.  Only the tenths of the timed output's first
second are never given (its timer starts at 1 s): a host that delays the IMU
clock model, which phases that timer, may put that second after
INS_SOLUTION_GOOD.

The MainApp stand-in corrects the INS from the simulator's truth: the position
check shows the chain delivers the right numbers, not a filter's accuracy."""
import time

import systest as st
import vehicle as vh

LIMIT_M = 0.05
REST_MS = 0.05  # m/s
GOOD_WITHIN = 120.0  # s from the LOG to INS_SOLUTION_GOOD (alignment, then the first corrections)
IMU_RATE = 200.0  # Hz: ADIS16467, the chip the probe finds

case = st.Case("ins_stationary")
truth, bdt_start = st.scenario()
truth_week = bdt_start[0] + vh.GPS_MINUS_BDT_WEEKS
seconds = st.minutes(0.5) * 60
run = st.Run(case, env=vh.LATE_LOG_ENV)
if not run.start() or not vh.set_imu_type(case, run, "UNKNOWN"):
    case.finish()
icom = run.connect(rcvbuf=st.READER_BUFFER)
for line in ("LOG INSPVAA ONTIME 0.1", "LOG RAWIMUA ONNEW", "LOG CORRIMUDATAA ONTIME 1"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
t0 = time.time()
good = icom.wait_for(lambda r: r.name == "INSPVAA" and r.fields[-1] == "INS_SOLUTION_GOOD", GOOD_WITHIN)
road = vh.status_road(icom.since(), t0)
case.figure("INS status from the LOG: " + road)
case.check(good is not None, "no INS_SOLUTION_GOOD within %.0f s (status %s): %r" % (GOOD_WITHIN, road, run.tail()))
t_good = time.time()
time.sleep(seconds)
records = icom.since()
run.stop()
case.figure(vh.board_line(run))
case.figure(vh.mainapp_line(run))
case.figure("INS_SOLUTION_GOOD %.1f s after the LOG" % (t_good - t0))

logs = [r for r in records if r.kind == "log"]
bad = [r.raw[:80] for r in logs if not r.crc_ok]
case.check(not bad, "%d logs fail their CRC, first %r" % (len(bad), bad[:3]))

raw = [r for r in logs if r.crc_ok and r.name == "RAWIMUA" and r.at >= t_good]
if case.check(len(raw) > 100, "%d RAWIMUA after INS_SOLUTION_GOOD" % len(raw)):
    week = int(raw[0].fields[0])
    tags = [int(r.fields[0]) * 604800.0 + float(r.fields[1]) for r in raw]
    diffs = [b - a for a, b in zip(tags, tags[1:])]
    rate = 1.0 / sorted(diffs)[len(diffs) // 2]  # the usual step
    # The samples by their number from the first: one missing where none has its
    # number, a step other than one sample where two neighbours are not one apart.
    got = {round((t - tags[0]) * IMU_RATE) for t in tags}
    missing = [tags[0] + k / IMU_RATE for k in range(max(got) + 1) if k not in got]
    odd = [(a, b) for a, b in zip(tags, tags[1:]) if round((b - a) * IMU_RATE) != 1]
    disturbed = vh.board_disturbed(run)
    # A sample may be missing only where the simulated board disturbed that very
    # sample (a late one may carry its neighbour's tag: one sample either way),
    # and a step be other than one sample only next to one it disturbed.
    reach = vh.sample_reach(IMU_RATE)
    lone = [t for t in missing if not vh.excused(disturbed, t, reach)]
    lone_steps = [(a, b) for a, b in odd if not vh.excused(disturbed, (a + b) / 2, (b - a) / 2 + reach)]
    case.figure("RAWIMUA: %d samples over %.1f s of time tags, steps of %.2f Hz; %d samples missing, %d steps "
                "not of one sample; the board disturbed %d samples (%s)" %
                (len(tags), tags[-1] - tags[0], rate, len(missing), len(odd), len(disturbed), vh.board_line(run)))
    case.check(abs(rate - IMU_RATE) <= 0.01 * IMU_RATE, "RAWIMUA time tags at %.2f Hz" % rate)
    case.check(not lone, "%d RAWIMUA samples missing where the board disturbed none, first at %s (the module's "
               "own losses the board lists beside them, with what the read task waited on: %s)" %
               (len(lone), ["%d %.3f" % (week, t - week * 604800.0) for t in lone[:5]],
                vh.module_waits(run, lone[:5], reach)))
    case.check(not lone_steps, "%d RAWIMUA steps other than one sample beside no sample the board disturbed, "
               "first %s" % (len(lone_steps), lone_steps[:3]))

corr = [r for r in logs if r.crc_ok and r.name == "CORRIMUDATAA"]
if case.check(len(corr) >= seconds / 2, "%d CORRIMUDATAA" % len(corr)):
    weeks = sorted({(r.gps_time[0], int(r.fields[0])) for r in corr})
    case.figure("CORRIMUDATAA (header week, record week): %s" % weeks)
    case.check(all(h == w == truth_week for h, w in weeks), "CORRIMUDATAA weeks %s, the scenario's GPS week %d" %
               (weeks, truth_week))

after, _ = vh.ins_from_good(case, run, logs, IMU_RATE)
if after:
    points = [vh.inspva(r) for r in after]
    errors = st.geodetic_errors([p[1] for p in points], truth)
    worst = max(errors)
    speed = max(sum(c * c for c in p[2]) ** 0.5 for p in points)
    case.figure("INSPVAA position error: worst %.4f m, mean %.4f m; largest speed %.4f m/s" %
                (worst, sum(errors) / len(errors), speed))
    case.check(worst <= LIMIT_M, "INSPVAA up to %.3f m from the truth" % worst)
    case.check(speed <= REST_MS, "INSPVAA moves at up to %.3f m/s" % speed)
case.finish()
