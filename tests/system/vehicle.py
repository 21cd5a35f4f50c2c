"""The simulated vehicle's truth as the system tests compute it on their own:
the motion of RCV_SIM_TRAJECTORY laid out in the east-north-up plane tangent to
the ellipsoid at the scenario's position (PROJ's cct for the geodetic
coordinates), from the scenario's start time, and the INS logs read against it."""
import bisect
import math
import os

import systest as st

GPS_MINUS_BDT_WEEKS = 1356
GPS_MINUS_BDT_SECONDS = 14.0


class Vehicle:
    def __init__(self, motion, pos, bdt_start):
        words = motion.split()
        self.kind = words[0]
        v = [float(x) for x in words[1:]]
        self.radius = self.speed = self.heading = self.heave = 0.0
        self.heave_period = 1.0
        if self.kind == "circle":
            self.radius, self.speed = v[0], v[1]
            self.heading = math.radians(v[2] if len(v) > 2 else 0.0)
        elif self.kind == "straight":
            self.speed = v[0]
            self.heading = math.radians(v[1] if len(v) > 1 else 0.0)
        elif self.kind == "heave":
            self.heave, self.heave_period = v[0], v[1]
            self.speed = v[2] if len(v) > 2 else 0.0
            self.heading = math.radians(v[3] if len(v) > 3 else 0.0)
        elif self.kind != "stationary":
            raise ValueError("motion %r" % motion)
        self.origin = (bdt_start[0] + GPS_MINUS_BDT_WEEKS) * 604800.0 + bdt_start[1] + GPS_MINUS_BDT_SECONDS
        self.r0 = pos
        lon, lat, h = st.cct([pos], inverse=True)[0]
        self.lat, self.lon, self.h = lat, lon, h
        p, l = math.radians(lat), math.radians(lon)
        # columns east, north, up in ECEF
        self.e = (-math.sin(l), math.cos(l), 0.0)
        self.n = (-math.sin(p) * math.cos(l), -math.sin(p) * math.sin(l), math.cos(p))
        self.u = (math.cos(p) * math.cos(l), math.cos(p) * math.sin(l), math.sin(p))

    def enu(self, t):
        """Position (east, north, up), velocity (east, north, up) and heading
        (rad, clockwise from north) t seconds after the start."""
        if self.kind == "circle":
            w = self.speed / self.radius
            psi = self.heading - w * t
            c = (-self.radius * math.cos(self.heading), self.radius * math.sin(self.heading))
            return ((c[0] + self.radius * math.cos(psi), c[1] - self.radius * math.sin(psi), 0.0),
                    (self.speed * math.sin(psi), self.speed * math.cos(psi), 0.0), psi)
        u = (math.sin(self.heading), math.cos(self.heading))
        w = 2.0 * math.pi / self.heave_period
        return ((self.speed * t * u[0], self.speed * t * u[1], self.heave * math.sin(w * t)),
                (self.speed * u[0], self.speed * u[1], self.heave * w * math.cos(w * t)), self.heading)

    def at(self, week, sow):
        """ECEF position, ENU velocity and heading at a GPS time."""
        p, v, psi = self.enu(week * 604800.0 + sow - self.origin)
        xyz = tuple(self.r0[i] + p[0] * self.e[i] + p[1] * self.n[i] + p[2] * self.u[i] for i in range(3))
        return xyz, v, psi


def inspva(r):
    """(week, sow), (lat, lon, h), velocity (east, north, up), azimuth (deg), status of an INSPVAA."""
    f = r.fields
    return ((int(f[0]), float(f[1])), (float(f[2]), float(f[3]), float(f[4])),
            (float(f[6]), float(f[5]), float(f[7])), float(f[10]), f[11])


def angle_diff(a, b):
    """a - b in degrees, wrapped to [-180, 180)."""
    return (a - b + 180.0) % 360.0 - 180.0


def tenth(r):
    """A record's GPS time in tenths of a second since week 0."""
    return round((r.gps_time[0] * 604800 + r.gps_time[1]) * 10)


def tenths(records):
    """The GPS times of records in tenths of a second, and the tenths missing between the first and the last."""
    ts = sorted({tenth(r) for r in records})
    missing = sorted(set(range(ts[0], ts[-1] + 1)) - set(ts)) if ts else []
    return ts, missing


# The file (in the data root) where the simulated board lists the IMU samples it
# disturbed; a case names it in its environment as LATE_LOG_ENV.
LATE_LOG = "sim_imu_late.txt"
LATE_LOG_ENV = {"RCV_SIM_IMU_LATE_LOG": LATE_LOG}


def board_disturbed(run):
    """The IMU samples the simulated board itself disturbed over the run, from
    its list at the stop: (kind, GPS seconds since week 0) with kind "skipped"
    (its edge thread came a whole sample late and gave none), "late" (its edge
    thread or interrupt dispatcher started the sample's interrupt a quarter
    sample late or more: the time tag may be a sample off), "lost" (the next
    edge came before the late one's interrupt ran), "held" / "held-lost" (the
    edge came while the module's IMU read task, starved of the processor by a
    loaded host, had not yet enabled the interrupt again after the last sample,
    and waited past that quarter sample or was lost to the next edge), or
    "overwritten" (the chip replaced the sample with the next while the read
    task, or the interrupt thread that wakes it, waited for the processor).  The module's logic itself loses none, so
    only these may be missing.  Edges held and samples overwritten while the
    read task did not wait for the processor ("...-by-module") are the
    module's delay and excuse nothing."""
    return [e for e in late_log(run) if not e[0].startswith("timer-") and not e[0].endswith("-by-module")]


# How far a listed sample's time may lie from the sample it disturbed: its own
# (the list's times are the board's clock, within a few microseconds), or the
# next or last one, where a late read can move its data.
def sample_reach(rate):
    return 1.0 / rate + 1e-4


# How far from a tenth the output timer's expiry that gives it may lie: the
# timer's phase to GPS time drifts by a few milliseconds between its corrections,
# and its fastest period here is 5 ms.
TIMER_REACH = 0.005


def timer_disturbed(run):
    """The expiries of the INS output's timer the simulated board disturbed, from
    the same list (kinds "timer-late", "timer-lost", "timer-held", "timer-held-lost",
    at the expiry's GPS time): an expiry served a quarter period late or more
    may give the output the next tenth's time, and one lost gives none, so only
    beside these (or a disturbed IMU sample) may a tenth of INSPVAA be missing."""
    return [e for e in late_log(run) if e[0].startswith("timer-")]


def late_log(run, with_waits=False):
    """Everything the simulated board listed at the stop, every kind: (kind, GPS
    seconds since week 0), and with with_waits what the module's read task waited
    on for a sample the module itself lost ("overwritten-by-module"; else "")."""
    out = []
    try:
        with open(os.path.join(run.root, LATE_LOG)) as f:
            for line in f:
                kind, week, sow, *wait = line.split(None, 3)
                e = (kind, int(week) * 604800.0 + float(sow))
                out.append(e + (" ".join(wait).strip(),) if with_waits else e)
    except FileNotFoundError:
        pass
    return sorted(out, key=lambda e: e[1])


def module_waits(run, times, reach):
    """For each GPS time, the samples within reach that the board lists as the
    module's own loss with what its read task waited on then: (kind, ms from
    the time, the wait)."""
    own = [e for e in late_log(run, True) if e[2]]
    return [[(k, round((at - t) * 1e3, 2), w) for k, at, w in own if abs(at - t) <= reach] for t in times]


def excused(disturbed, t, reach):
    """True when a disturbed sample lies within reach seconds of the GPS time t."""
    i = bisect.bisect_left(disturbed, t - reach, key=lambda e: e[1])
    return i < len(disturbed) and disturbed[i][1] <= t + reach


def mainapp_line(run):
    """The stand-in's "MainApp INS:" line at the stop (aligns and inits; updates, answered without
    GNSS, dropped)."""
    return next((line[line.find("MainApp INS:"):] for line in run.lines if "MainApp INS:" in line),
                "no MainApp INS line")


def board_line(run):
    """The simulated board's "sim IMU:" line at the stop (samples made, skipped late, cost)."""
    return next((line[line.find("sim IMU:"):] for line in run.lines if "sim IMU:" in line), "no sim IMU line")


def output_start(ins):
    """The tenths the timed INS output never gives by design: it starts on a
    whole second with a period of 1 s, and its first record comes at its first
    phase adjustment, which also takes the logs' interval, but the period
    already loaded (1 s) runs once more.  So the tenths within the second after
    the first record of all (ins: every INSPVAA of the run, in order) are
    missing when that record is at a whole second.  The timer waits for the IMU
    clock model, which a loaded host may let the module learn only after
    INS_SOLUTION_GOOD; otherwise that second lies before it.  Gives the first
    record's tenth (None without records) and that set."""
    first = tenth(ins[0]) if ins else None
    if first is None or first % 10:
        return first, set()
    return first, set(range(first + 1, first + 10))


def status_road(records, t0):
    """The INS status of the INSPVAA records as it changed: "STATUS at s" for each
    change, s the seconds from t0 the record came (where a stuck road stopped)."""
    road, last = [], None
    for r in records:
        if r.kind == "log" and r.crc_ok and r.name == "INSPVAA" and r.fields[-1] != last:
            last = r.fields[-1]
            road.append("%s at %.1f s" % (last, r.at - t0))
    return ", ".join(road) or "no INSPVAA"


def ins_from_good(case, run, logs, rate):
    """The INSPVAA records from the first INS_SOLUTION_GOOD on (None without one)
    and the tenths missing among them, checked: the status stays good, and a
    tenth is missing only where the simulated board disturbed that tenth's own
    IMU sample or the one beside it (board_disturbed, sample_reach) or the
    output timer's expiry of that tenth (timer_disturbed), or in the timed
    output's start (output_start).  At a missing tenth the INS had no result,
    so the status logs of that epoch say so (no INS, no GNSS position type)."""
    ins = [r for r in logs if r.crc_ok and r.name == "INSPVAA"]
    first = next((i for i, r in enumerate(ins) if r.fields[-1] == "INS_SOLUTION_GOOD"), None)
    if not case.check(first is not None, "no INS_SOLUTION_GOOD in %d INSPVAA" % len(ins)):
        return None, []
    after = ins[first:]
    other = sorted({r.fields[-1] for r in after if r.fields[-1] != "INS_SOLUTION_GOOD"})
    case.check(not other, "after INS_SOLUTION_GOOD the status went to %s" % other)
    ts, missing = tenths(after)
    disturbed, timer = board_disturbed(run), timer_disturbed(run)
    first_record, start = output_start(ins)
    unexcused = [m for m in missing if not excused(disturbed, m / 10.0, sample_reach(rate))
                 and not excused(timer, m / 10.0, TIMER_REACH) and m not in start]
    in_start = sorted(start & set(missing))
    case.figure("INSPVAA: %d over %.1f s, %d tenths missing, %d beside no IMU sample and no output timer expiry the "
                "board disturbed (it disturbed %d samples, %d expiries)%s" %
                (len(ts), (ts[-1] - ts[0]) / 10.0, len(missing), len(unexcused), len(disturbed), len(timer),
                 "; in the second after the output's first record (GPS seconds %.1f): %s" %
                 (first_record / 10.0, [m / 10.0 for m in in_start]) if in_start else ""))
    case.check(not unexcused, "%d INSPVAA tenths missing where the board disturbed no IMU sample and no output "
               "timer expiry (first at GPS seconds %s)" % (len(unexcused), [m / 10.0 for m in unexcused[:5]]))
    case.check(len(ts) == len(after), "%d INSPVAA repeat a time" % (len(after) - len(ts)))
    return after, missing


def set_imu_type(case, run, name):
    """SETINSTYPE and SAVECONFIG, then a restart: the IMU type takes effect at the start."""
    icom = run.connect()
    for line in ("SETINSTYPE " + name, "SAVECONFIG"):
        reply = icom.command(line)
        case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
    return run.stop() and run.start()
