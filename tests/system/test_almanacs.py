#!/usr/bin/python3
"""Almanacs from the air: the receiver under the synthetic sky learns every
system's almanac from the navigation messages alone (no stored files).

The start is chosen where the skies' superframes meet: four minutes before the
end of a GPS superframe (page 25, the week of the set, ends at GPS second
186,000) and just before a BeiDou one (page 8 at 254 s); a GLONASS superframe
ends every 150 s.  So after about five minutes the receiver holds GPS almanacs
of the pages it has heard (SV 19-24; the whole GPS set takes a full 12.5-minute
superframe, which this case does not wait for), BeiDou, GLONASS and Galileo.

Checked:
  - before any almanac came, LOG ALMANACA ONCE answers with a log of none;
  - SATVIS2A carries a record for each of GPS, GLONASS, Galileo and BeiDou;
  - ALMANACA, GLOALMANACA, BDSALMANACA and GALALMANACA answer ONCE with entries
    whose orbits are the scenario's: the synthetic constellation's shells
    (semi-major axis within its 2 km spread, inclination within its spread and
    the planes' tilt since the orbits' reference time, small eccentricity),
    BeiDou's geosynchronous satellites on the 42,164 km orbit."""
import math
import time

import systest as st

GPS_START = 185760  # GPS second of the week 2448 the board starts at
ENV = {"RCV_SIM_SCENARIO_NAV": "synthetic", "RCV_SIM_BDT_START": "1092,%d" % (GPS_START - 14)}
WAIT = 600.0  # s for the almanacs of every system to appear in SATVIS2A

# The synthetic constellation's orbits (sim/gnss_constellation.cpp): semi-major axis (m)
# and inclination (deg) of each shell; its satellites spread 2 km and 0.8 degrees, and
# their planes tilt by up to 2e-10 rad/s (the geosynchronous ones 1e-10) from the
# orbits' reference time, GPS week 2300.
SINCE_REF = (2448 - 2300) * 604800.0 + GPS_START
TILT = math.degrees(2e-10 * SINCE_REF)
SHELLS = {"GPS": (26559700.0, 55.0), "GLONASS": (25508200.0, 64.8), "Galileo": (29599800.0, 56.0),
          "BEIDOU": (27906100.0, 55.0)}
GEOSYNC = 42164172.0  # cbrt(mu / omega_e^2), BeiDou GEO and IGSO
BDS_GEO = set(range(1, 6))
BDS_IGSO = {6, 7, 8, 9, 10, 13, 16}
LOGS = [("ALMANACA", "GPS"), ("GLOALMANACA", "GLONASS"), ("BDSALMANACA", "BEIDOU"), ("GALALMANACA", "Galileo")]


def entries(r):
    """The satellites of an ALMANAC-family log: (PRN, A, inclination deg, e)."""
    f = r.fields
    n = int(f[0])
    out = []
    for k in range(n):
        g = f[1 + 17 * k:1 + 17 * (k + 1)]
        out.append((int(g[0]), float(g[11]), math.degrees(float(g[12])), float(g[3])))
    return n, out


def expected(system, prn):
    """Semi-major axis, inclination (deg) and tolerances the scenario flies."""
    if system == "BEIDOU" and prn in BDS_GEO:
        return GEOSYNC, 1.0, 3000.0, 1.0
    if system == "BEIDOU" and prn in BDS_IGSO:
        return GEOSYNC, 55.0, 3000.0, TILT / 2 + 0.05
    a, inc = SHELLS[system]
    return a, inc, 2300.0, 0.8 + TILT + 0.05


case = st.Case("almanacs")
run = st.Run(case, env=ENV)
if not run.start():
    case.finish()
t0 = time.monotonic()
icom = run.connect()

# Nothing heard yet: the list log answers with a count of none.
mark = icom.count()
reply = icom.command("LOG ALMANACA ONCE")
case.check(reply is not None and reply.startswith("<OK"), "LOG ALMANACA ONCE at start: reply %r" % reply)
first = icom.wait_for(lambda r: r.kind == "log" and r.name == "ALMANACA", 10.0, mark)
if case.check(first is not None, "LOG ALMANACA ONCE at start sent no log"):
    case.check(first.crc_ok and first.fields[0] == "0", "ALMANACA at start: %r" % first.raw[:120])

reply = icom.command("LOG SATVIS2A ONTIME 10")
case.check(reply is not None and reply.startswith("<OK"), "LOG SATVIS2A ONTIME 10: reply %r" % reply)
wanted = {s for _, s in LOGS}
seen = {}
start = icom.count()
while time.monotonic() - t0 < WAIT and set(seen) != wanted:
    time.sleep(5.0)
    for r in icom.since(start):
        if r.kind == "log" and r.name == "SATVIS2A" and r.crc_ok and len(r.fields) > 3 and int(r.fields[3]) > 0:
            seen[r.fields[0]] = (time.monotonic() - t0, int(r.fields[3]))
    start = max(start, icom.count() - 50)
for s in sorted(wanted):
    if case.check(s in seen, "SATVIS2A has no %s record within %.0f s (records: %s)" % (s, WAIT, seen)):
        case.figure("SATVIS2A %s: %d satellites, first %.0f s after the start" % (s, seen[s][1], seen[s][0]))
case.figure("SATVIS2A systems with almanacs: %s" % ", ".join(sorted(seen)))
icom.command("UNLOG SATVIS2A")

for name, system in LOGS:
    mark = icom.count()
    reply = icom.command("LOG %s ONCE" % name)
    case.check(reply is not None and reply.startswith("<OK"), "LOG %s ONCE: reply %r" % (name, reply))
    r = icom.wait_for(lambda r: r.kind == "log" and r.name == name, 10.0, mark)
    if not case.check(r is not None and r.crc_ok, "LOG %s ONCE sent no good log" % name):
        continue
    n, sats = entries(r)
    case.figure("%s: %d almanacs" % (name, n))
    case.check(n >= 3, "%s carries %d almanacs" % (name, n))
    for prn, a, inc, e in sats:
        wa, wi, ta, ti = expected(system, prn)
        case.check(abs(a - wa) <= ta and abs(inc - wi) <= ti and 0.0 <= e < 0.016,
                   "%s PRN %d: A %.0f m, i %.3f deg, e %.6f; the scenario flies A %.0f, i %.1f" %
                   (name, prn, a, inc, e, wa, wi))
run.stop()
case.finish()
