#!/usr/bin/python3
"""The default run, as a user starts it with ./run.sh and reads it from ICOM1:

  - the log headers reach FINESTEERING within seconds of the start (the time
    status follows the baseband's, which counts in steady time two seconds after
    its program starts) and stay there;
  - the header time is the scenario's: the BeiDou start time plus the time the
    module has run, within the latency of one epoch;
  - $GPRMC carries the UTC date and time of its epoch (the header's GPS time less
    the leap seconds erfa knows);
  - BESTPOSA, BESTXYZA and $GPGGA lie within 0.05 m of the scenario's position;
  - gpsd, reading ICOM1 as a TCP source, reports a 3D fix (mode 3) at the same
    UTC times.
"""
import datetime
import time

import systest as st

FINE_WITHIN = 15.0  # s from ICOM1 coming up to the first FINESTEERING header
LIMIT_M = 0.05
LATENCY = 2.0  # s an epoch's log may take to arrive

case = st.Case("default_run")
truth, bdt_start = st.scenario()
utc_start = st.bdt_to_utc(*bdt_start)
seconds = st.minutes(0.5) * 60

run = st.Run(case)
if not run.start():
    case.finish()
t_ready = time.time()
t_proc = st.proc_start_wall(run.module_pid())
icom = run.connect()
for line in ("LOG BESTPOSA ONTIME 1", "LOG BESTXYZA ONTIME 1", "LOG GPGGA ONTIME 1", "LOG GPRMC ONTIME 1",
             "LOG GPGSA ONTIME 1"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
gpsd = st.Gpsd(run, run.icom1)
case.check(gpsd.pipe is not None, "gpsd did not come up")
time.sleep(seconds)
gpsd_err = gpsd.stop()
records = icom.since()
run.stop()

# Framing: every log and sentence checks.
bad = [r.raw[:80] for r in records if not r.crc_ok]
case.check(not bad, "%d lines fail their CRC or checksum, first %r" % (len(bad), bad[:3]))
logs = [r for r in records if r.kind == "log" and r.crc_ok]
case.check(len(logs) >= seconds, "only %d logs in %.0f s" % (len(logs), seconds))

# Time status.
statuses = sorted({r.time_status for r in logs})
case.figure("time status seen: %s" % ", ".join(statuses))
fine = [i for i, r in enumerate(logs) if r.time_status == "FINESTEERING"]
if case.check(fine, "no header reached FINESTEERING in %.0f s (%s)" % (seconds, statuses)):
    first = logs[fine[0]]
    case.figure("first FINESTEERING header %.1f s after ICOM1 came up" % (first.at - t_ready))
    case.check(first.at - t_ready <= FINE_WITHIN,
               "the first FINESTEERING header came %.1f s after ICOM1 came up" % (first.at - t_ready))
    later = [r.time_status for r in logs[fine[0]:] if r.time_status != "FINESTEERING"]
    case.check(not later, "after FINESTEERING the headers fell back to %s" % sorted(set(later)))

# Header time against the scenario: true BeiDou time runs from the start time
# with the board clock, which starts after the module process and before ICOM1
# came up; a line arrives within the latency of its epoch.


def outside(utc, at):
    """How far (s) a time stamped on a line that arrived at wall time `at` lies
    outside the scenario's time; 0 inside."""
    late = utc - (utc_start + at - t_proc) - 0.05
    early = (utc_start + at - t_ready) - utc - LATENCY
    return max(late, early, 0.0)


header_utc = {round(st.gps_to_utc(*r.gps_time), 2) for r in logs}
worst = max([outside(st.gps_to_utc(*r.gps_time), r.at) for r in logs if r.time_status != "UNKNOWN"], default=0.0)
case.check(worst == 0.0, "header times off the scenario's time by up to %.2f s" % worst)

# $GPRMC: date and time of its epoch in UTC.
rmc = [r for r in records if r.kind == "nmea" and r.crc_ok and r.name == "GPRMC"]
fixed = [r for r in rmc if r.msg.status == "A"]
if case.check(fixed, "no $GPRMC with a fix (%d sentences)" % len(rmc)):
    timed = [(st.rmc_utc(r.msg), r.at) for r in fixed]
    case.check(all(t is not None for t, _ in timed), "%d of %d $GPRMC with a fix have no date or time" %
               (sum(t is None for t, _ in timed), len(timed)))
    timed = [(t, at) for t, at in timed if t is not None]
    off = [t for t, at in timed if outside(t, at) > 0.0]
    case.check(not off, "%d $GPRMC times are not the scenario's UTC, first %s" %
               (len(off), [datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat() for t in off[:2]]))
    unpaired = [t for t, _ in timed if round(t, 2) not in header_utc]
    case.check(not unpaired, "%d $GPRMC times are the UTC of no log header" % len(unpaired))


def judge(name, errors, minimum):
    if not case.check(len(errors) >= minimum, "%s: %d computed positions, expected %d or more" %
                      (name, len(errors), minimum)):
        return
    case.figure("%s: %d positions, error mean %.4f m, max %.4f m" % (name, len(errors), sum(errors) / len(errors),
                                                                    max(errors)))
    case.check(max(errors) <= LIMIT_M, "%s: position error up to %.3f m" % (name, max(errors)))


minimum = int(seconds * 0.75)
judge("BESTPOSA", st.geodetic_errors([st.bestpos_llh(r) for r in logs if r.name == "BESTPOSA" and st.computed(r)],
                                     truth), minimum)
judge("BESTXYZA", st.ecef_errors([st.bestxyz(r) for r in logs if r.name == "BESTXYZA" and st.computed(r)], truth),
      minimum)
gga = [r.msg for r in records if r.kind == "nmea" and r.crc_ok and r.name == "GPGGA" and r.msg.quality]
judge("GPGGA", st.geodetic_errors([st.gga_llh(m) for m in gga], truth), minimum)

# gpsd: a 3D fix at the receiver's UTC times.
tpv = [t for t in gpsd.reports if t.get("class") == "TPV"]
mode3 = [t for t in tpv if t.get("mode") == 3]
fix3 = [t for t in mode3 if "time" in t]
case.figure("gpsd: %d TPV reports, %d with mode 3, %d of them with a time" % (len(tpv), len(mode3), len(fix3)))
if case.check(fix3, "gpsd reported no 3D fix with a time (modes %s; %s)" % (sorted({t.get("mode") for t in tpv}),
                                                                            gpsd_err.strip()[-200:])):
    times = [(datetime.datetime.fromisoformat(t["time"].replace("Z", "+00:00")).timestamp(), t["_at"]) for t in fix3]
    off = [t for t, at in times if outside(t, at) > 0.0]
    case.check(not off, "%d of %d gpsd fix times are not the scenario's UTC" % (len(off), len(times)))
    unpaired = [t for t, _ in times if round(t, 2) not in header_utc]
    case.check(not unpaired, "%d of %d gpsd fix times are the UTC of no log header" % (len(unpaired), len(times)))
case.finish()
