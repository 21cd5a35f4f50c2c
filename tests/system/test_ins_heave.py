#!/usr/bin/python3
"""The time tags of RAWIMUA on a busy host (RCV_SYSTEST_MINUTES sets its length,
1 minute by default): run alone or pinned to two cores beside a load, it prints
the share of samples off their tag, tags twice and tags missing.

An IMU heaving on the spot (RCV_SIM_TRAJECTORY "heave 0.2 1": 0.2 m up and
down once a second, accelerometers without noise), found by SETINSTYPE UNKNOWN,
SAVECONFIG and a restart, with RAWIMUA ONNEW on ICOM1.  The up specific force a
sample carries is a sinusoid of the instant the chip took it, so against the
heave's own period it tells that instant to a few microseconds:

  - every sample's up force is within 0.5 ms (in phase) of the value at its
    time tag, except a sample the simulated board listed at the stop (it gave
    that edge late, skipped it, or held or overwrote it unread while the
    module's read task waited for the host's processor or started late for the
    board's own lateness).  The INS engine puts this chip's
    sample times on a 0.5 ms grid (after its data-ready delay of 0.2 ms), so a
    sample stamped at once carries a tag 0.5 ms before its instant; the figure
    is measured to 0.1 ms;
  - no time tag is missing except at a sample the board listed (the same rule
    as system_test_ins_stationary's), and none comes twice except at such a
    sample with another sample's words: a sample tagged a whole sample off (the
    first rule forgives it at a listed sample) takes its neighbour's tag, while
    one sample given twice is the module's wherever it comes.

Where the sinusoid is flat (near its peaks) a phase error shows little in the
force: only samples at least half its steepest slope are judged."""
import math
import time

import systest as st
import vehicle as vh

AMPLITUDE_M = 0.2
PERIOD_S = 1.0
MOTION = "heave %g %g" % (AMPLITUDE_M, PERIOD_S)
IMU_RATE = 200.0  # Hz: ADIS16467, the chip the probe finds
PHASE_MS = 0.5
MEASURED_MS = 0.1  # the fit's own uncertainty, and the stamp's few tens of microseconds
START_WITHIN = 120.0  # s from the LOG to the first RAWIMUA (the INS engine runs)

case = st.Case("ins_heave")
env = dict(vh.LATE_LOG_ENV, RCV_SIM_TRAJECTORY=MOTION, RCV_SIM_IMU_ACC_NOISE="0", RCV_SIM_IMU_GYRO_NOISE="0")
pos, bdt_start = st.scenario(env)
car = vh.Vehicle(MOTION, pos, bdt_start)
seconds = st.minutes(1.0) * 60
run = st.Run(case, env=env)
if not run.start() or not vh.set_imu_type(case, run, "UNKNOWN"):
    case.finish()
icom = run.connect(rcvbuf=st.READER_BUFFER)
reply = icom.command("LOG RAWIMUA ONNEW")
case.check(reply is not None and reply.startswith("<OK"), "LOG RAWIMUA ONNEW: reply %r" % reply)
first = icom.wait_for(lambda r: r.name == "RAWIMUA", START_WITHIN)
if not case.check(first is not None, "no RAWIMUA within %.0f s: %r" % (START_WITHIN, run.tail())):
    case.finish()
start = icom.count()
time.sleep(seconds)
records = icom.since(start)
run.stop()
case.figure(vh.board_line(run))

raw = [r for r in records if r.kind == "log" and r.crc_ok and r.name == "RAWIMUA"]
if not case.check(len(raw) > IMU_RATE * 10, "%d RAWIMUA" % len(raw)):
    case.finish()
w = 2.0 * math.pi / PERIOD_S
tags = [int(r.fields[0]) * 604800.0 + float(r.fields[1]) for r in raw]
# The up axis: the accelerometer word that follows the heave (RAWIMUA's first
# three words are Z, -Y and X acceleration).
words = [[float(r.fields[3 + k]) for r in raw] for k in range(3)]


def fit(ys, use):
    """Least squares y = a + b sin(w tau) + c cos(w tau) over the samples in use."""
    n = [[0.0] * 3 for _ in range(3)]
    v = [0.0] * 3
    for i in use:
        tau = tags[i] - car.origin
        row = (1.0, math.sin(w * tau), math.cos(w * tau))
        for j in range(3):
            v[j] += row[j] * ys[i]
            for k in range(3):
                n[j][k] += row[j] * row[k]
    # Gauss-Jordan on the 3x3 normal equations
    m = [n[j] + [v[j]] for j in range(3)]
    for j in range(3):
        p = max(range(j, 3), key=lambda r: abs(m[r][j]))
        m[j], m[p] = m[p], m[j]
        for r in range(3):
            if r != j:
                f = m[r][j] / m[j][j]
                m[r] = [x - f * y for x, y in zip(m[r], m[j])]
    return [m[j][3] / m[j][j] for j in range(3)]


every = range(len(tags))
fits = [fit(words[k], every) for k in range(3)]
axis = max(range(3), key=lambda k: math.hypot(fits[k][1], fits[k][2]))
ys = words[axis]


def phase_errors(a, b, c):
    """Per judged sample: how long before its tag (s) the sample's force was true."""
    out = {}
    top = math.hypot(b, c) * w
    for i in every:
        tau = tags[i] - car.origin
        slope = w * (b * math.cos(w * tau) - c * math.sin(w * tau))
        if abs(slope) >= 0.5 * top:
            out[i] = (a + b * math.sin(w * tau) + c * math.cos(w * tau) - ys[i]) / slope
    return out


errors = phase_errors(*fits[axis])
# Once more without the samples far off, so that they do not pull the fit.
a, b, c = fit(ys, [i for i, e in errors.items() if abs(e) < 1e-3])
errors = phase_errors(a, b, c)
# The truth is -A w^2 sin(w tau): a fitted phase other than that is a constant
# delay of every tag.
delay = ((math.atan2(-c, -b) + math.pi) % (2 * math.pi) - math.pi) / w

listed = vh.board_disturbed(run)
near = 0.5 / IMU_RATE
# Each sample's tag less the instant its force was true.
errors = {i: e - delay for i, e in errors.items()}
off = [(tags[i], e) for i, e in errors.items() if abs(e) > (PHASE_MS + MEASURED_MS) * 1e-3]
lone_off = [(t, e) for t, e in off if not vh.excused(listed, t, near) and not vh.excused(listed, t - e, near)]
seen_at = {}
for i, t in enumerate(tags):
    seen_at.setdefault(t, []).append(i)
doubled_at = [(t, at) for t, at in seen_at.items() if len(at) > 1]
doubled = sum(len(at) - 1 for _, at in doubled_at)


def one_sample(at):
    return all(raw[j].fields[3:] == raw[at[0]].fields[3:] for j in at)


lone_doubled = [(t, at) for t, at in doubled_at
                if one_sample(at) or not vh.excused(listed, t, vh.sample_reach(IMU_RATE))]
got = {round((t - tags[0]) * IMU_RATE) for t in tags}
missing = [tags[0] + k / IMU_RATE for k in range(max(got) + 1) if k not in got]
lone_missing = [t for t in missing if not vh.excused(listed, t, vh.sample_reach(IMU_RATE))]
case.figure("RAWIMUA: %d samples, %d judged (steep part of the heave, axis %d); the tags %.3f ms before the "
            "samples' instants in the mean; "
            "%d (%.3f %%) off by more than %.1f ms, %d of them at no listed sample; %d tags twice, %d of them one "
            "sample's or at no listed sample; %d missing, %d at no listed sample; the board listed %d" %
            (len(tags), len(errors), axis, delay * 1e3, len(off), 100.0 * len(off) / max(1, len(errors)), PHASE_MS,
             len(lone_off), doubled, len(lone_doubled), len(missing), len(lone_missing), len(listed)))
case.check(abs(delay) <= (PHASE_MS + MEASURED_MS) * 1e-3, "the tags are %.3f ms before the samples' instants" %
           (delay * 1e3))
case.check(not lone_off, "%d RAWIMUA samples more than %.1f ms off their tag at no listed sample, first %s" %
           (len(lone_off), PHASE_MS, ["%.4f: %.2f ms" % (t % 604800, e * 1e3) for t, e in lone_off[:5]]))
# What the board listed beside each sample off at no listed sample (kinds that excuse nothing among
# them), for the cause.
every_kind = vh.late_log(run)
for t, e in lone_off[:5]:
    beside = [(k, round((at - (t - e)) * 1e3, 2)) for k, at in every_kind if abs(at - (t - e)) < 0.02]
    case.figure("off %.2f ms at %.4f: the board's list within 20 ms (kind, ms from the instant): %s" %
                (e * 1e3, t % 604800, beside))
# Each tag given twice, with the tags around it and the board's list beside it, for the cause.
for t, at in doubled_at[:5]:
    around = [round((tags[j] - t) * 1e3, 2) for j in range(max(0, at[0] - 2), min(len(tags), at[-1] + 3))]
    beside = [(k, round((x - t) * 1e3, 2)) for k, x in every_kind if abs(x - t) < 0.02]
    case.figure("tag %.4f given to records %s (%s); the tags around them (ms from it): %s; the board's list within "
                "20 ms (kind, ms from it): %s" % (t % 604800, at, "one sample's words" if one_sample(at) else
                                                  "other words", around, beside))
case.check(not lone_doubled, "%d RAWIMUA tags twice with one sample's words or at no listed sample, first %s" %
           (len(lone_doubled), ["%.4f" % (t % 604800) for t, _ in lone_doubled[:5]]))
case.check(not lone_missing, "%d RAWIMUA tags missing at no listed sample, first %s (the module's own losses "
           "the board lists beside them, with what the read task waited on: %s)" %
           (len(lone_missing), ["%.4f" % (t % 604800) for t in lone_missing[:5]],
            vh.module_waits(run, lone_missing[:5], vh.sample_reach(IMU_RATE))))
case.finish()
