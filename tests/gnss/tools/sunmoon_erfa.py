#!/usr/bin/python3
"""Independent sun/moon reference for the model tests, from ERFA.

Reads lines "utc_seconds_since_1970 ut1_minus_utc xp_rad yp_rad" on standard input.
Writes per line: the geocentric sun and moon unit vectors in the mean equator and
equinox of date (ERFA's IAU 2006 bias-precession matrix applied to GCRS), the
sun and moon distances (m), and the nine elements (row-major) of ERFA's
GCRS-to-ITRS matrix (IAU 2006/2000A) at that instant.
"""
import sys
import warnings

import erfa
import numpy as np

AU = 149597870700.0
warnings.simplefilter("ignore")  # leap seconds after today are unknown: "dubious year"

for line in sys.stdin:
    f = line.split()
    if len(f) < 4:
        continue
    sec, dut1, xp, yp = float(f[0]), float(f[1]), float(f[2]), float(f[3])
    u1, u2 = 2440587.5, sec / 86400.0
    tai1, tai2 = erfa.utctai(u1, u2)
    tt1, tt2 = erfa.taitt(tai1, tai2)
    ut11, ut12 = erfa.utcut1(u1, u2, dut1)
    pvh, _ = erfa.epv00(tt1, tt2)
    sun = -np.asarray(pvh["p"]) * AU
    moon = np.asarray(erfa.moon98(tt1, tt2)["p"]) * AU
    p = erfa.pmat06(tt1, tt2)
    sun_d = p @ sun
    moon_d = p @ moon
    c2t = erfa.c2t06a(tt1, tt2, ut11, ut12, xp, yp)
    vals = list(sun_d / np.linalg.norm(sun_d)) + list(moon_d / np.linalg.norm(moon_d))
    vals += [np.linalg.norm(sun), np.linalg.norm(moon)] + list(np.asarray(c2t).reshape(9))
    print(" ".join("%.15e" % v for v in vals))
