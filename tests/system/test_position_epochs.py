#!/usr/bin/python3
"""Epochs without a position, in the running receiver with its defaults (epochs
at 2 Hz, positions at 1 Hz): GGA, RMC and AGRICA asked every half second come
only for the epochs with a position, each carrying it; AGRICA, KXSTATUSA and
BESTPOSA asked ONCE each bring one record with the position whatever half second
the request lands in, and KXSTATUSA's baseline is 0 without a differential
solution.  Before any GPS ionosphere/UTC page came (one every 12.5 minutes),
LOG IONUTCA ONCE answers that no data came rather than sending zeros."""
import time

import systest as st

FIX_WAIT = 60.0  # s from ICOM1 coming up to the first computed solution
SPAN = 8.0  # s of half-second sentences
ONCE_ROUNDS = 6
ONCE_WAIT = 5.0  # s for a ONCE request's record (positions come every second)

case = st.Case("position_epochs")
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()

reply = icom.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 1: reply %r" % reply)
if not case.check(icom.wait_for(st.computed, FIX_WAIT), "no computed solution within %.0f s" % FIX_WAIT):
    case.finish()
icom.command("UNLOG BESTPOSA")

# IONUTC seconds after the start (start-up has loaded its block by the first
# fix): the block holds the leap table start-up installed and the GPS ionosphere
# values of the stored block run.sh restores, but no GPS UTC set before a GPS
# page brings one (every 12.5 minutes).
start = icom.count()
reply = icom.command("LOG IONUTCA ONCE")
ion = icom.wait_for(lambda r: r.name == "IONUTCA", 2.0, start)
case.figure("LOG IONUTCA ONCE: %r, record %r" % (reply, ion.raw if ion else None))
if reply is not None and reply.startswith("<ERROR"):
    case.check("No data received yet" in reply, "LOG IONUTCA ONCE: %r" % reply)
    case.check(ion is None, "an IONUTCA after the error reply: %r" % (ion.raw if ion else b""))
else:
    # A GPS page came already: the record carries its leap seconds.
    case.check(ion is not None and len(ion.fields) > 14 and int(ion.fields[14]) != 0,
               "LOG IONUTCA ONCE: reply %r, record %r" % (reply, ion.raw if ion else None))


def agric_lat(r):
    return float(r.fields[29]) if len(r.fields) > 31 else 0.0


# Every half second: only the epochs with a position, each with it.
start = icom.count()
for line in ("LOG GPGGA ONTIME 0.5", "LOG GPRMC ONTIME 0.5", "LOG AGRICA ONTIME 0.5"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
time.sleep(SPAN)
icom.command("UNLOGALL")
got = icom.since(start)
gga = [r for r in got if r.kind == "nmea" and r.name.endswith("GGA")]
rmc = [r for r in got if r.kind == "nmea" and r.name.endswith("RMC")]
agric = [r for r in got if r.name == "AGRICA"]
case.figure("in %.0f s: %d GGA, %d RMC, %d AGRICA" % (SPAN, len(gga), len(rmc), len(agric)))
for name, recs in (("GGA", gga), ("RMC", rmc), ("AGRICA", agric)):
    case.check(len(recs) >= SPAN - 3, "%d %s in %.0f s (a position a second)" % (len(recs), name, SPAN))
bad = [r.raw for r in gga if not r.crc_ok or not r.msg.quality or r.msg.lat == ""]
case.check(not bad, "%d of %d GGA without a position, first %r" % (len(bad), len(gga), bad[:1]))
bad = [r.raw for r in rmc if not r.crc_ok or r.msg.status != "A"]
case.check(not bad, "%d of %d RMC without a fix, first %r" % (len(bad), len(rmc), bad[:1]))
bad = [r.raw for r in agric if agric_lat(r) == 0.0]
case.check(not bad, "%d of %d AGRICA without a position, first %r" % (len(bad), len(agric), bad[:1]))


def kxstatus_position(r):
    """(position type, latitude, baseline) of a KXSTATUSA: the field "lat lon height"
    is the one with two spaces, the position type eleven fields before it."""
    for i, f in enumerate(r.fields):
        if f.count(" ") == 2 and i >= 11 and i + 1 < len(r.fields):
            return r.fields[i - 11], float(f.split()[0]), r.fields[i + 1]
    return None, 0.0, None


# ONCE, landing on either half second: one record each, with the position.
missing, zero = [], []
for k in range(ONCE_ROUNDS):
    time.sleep(0.17 * k % 0.5)
    start = icom.count()
    for log in ("AGRICA", "KXSTATUSA", "BESTPOSA"):
        reply = icom.command("LOG %s ONCE" % log)
        case.check(reply is not None and reply.startswith("<OK"), "LOG %s ONCE: reply %r" % (log, reply))
    for log in ("AGRICA", "KXSTATUSA", "BESTPOSA"):
        r = icom.wait_for(lambda r, log=log: r.name == log, ONCE_WAIT, start)
        if r is None:
            missing.append("%s (round %d)" % (log, k))
        elif log == "AGRICA" and agric_lat(r) == 0.0:
            zero.append(r.raw)
        elif log == "KXSTATUSA":
            pos_type, lat, baseline = kxstatus_position(r)
            if pos_type in (None, "0") or lat == 0.0 or baseline != "0.000000000":
                zero.append(r.raw)
        elif log == "BESTPOSA" and not st.computed(r):
            zero.append(r.raw)
    time.sleep(1.0)
    extra = [r.raw for r in icom.since(start) if r.name in ("AGRICA", "KXSTATUSA", "BESTPOSA")]
    case.check(len(extra) <= 3, "round %d: %d records for three ONCE requests" % (k, len(extra)))
case.check(not missing, "ONCE requests never answered: %s" % missing)
case.check(not zero, "%d ONCE records without the position (or with a baseline without a differential "
           "solution), first %r" % (len(zero), zero[:1]))
run.stop()
case.finish()
