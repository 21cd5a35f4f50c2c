#!/usr/bin/python3
"""Independent reference values for the time tests.

calendar N SEED: N random instants from 1980-01-01 to 2099-12-31 as
    "unix-seconds year month day hour minute second" (Python datetime).
gmst: reads unix-style UT1 seconds (one per line) on the file given as the
    next argument and prints the IAU 1982 GMST in radians (erfa.gmst82).
"""
import datetime
import random
import sys

mode = sys.argv[1]
if mode == "calendar":
    n, seed = int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    epoch = datetime.datetime(1970, 1, 1)
    lo = int((datetime.datetime(1980, 1, 1) - epoch).total_seconds())
    hi = int((datetime.datetime(2100, 1, 1) - epoch).total_seconds())
    for _ in range(n):
        s = rng.randrange(lo, hi)
        d = epoch + datetime.timedelta(seconds=s)
        print(s, d.year, d.month, d.day, d.hour, d.minute, d.second)
elif mode == "gmst":
    import erfa
    with open(sys.argv[2]) as f:
        for line in f:
            s = float(line)
            days, frac = divmod(s, 86400.0)
            print("%.15f" % erfa.gmst82(2440587.5 + days, frac / 86400.0))
