#!/usr/bin/python3
"""Reference values for the ECI-to-ECEF tests, computed with erfa's IAU 1976/1980 functions.

  erfa_oracle.py eci TT_DAYS UT1_JD1 UT1_JD2 XP YP [...]
      TT_DAYS: days of terrestrial time since J2000 (JD 2451545.0 TT);
      UT1_JD1 + UT1_JD2: Julian date of UT1; XP, YP: pole coordinates (rad).
      Prints per epoch: the nine elements of U = W Rz(gast) N P in column-major
      order, then gmst.
  erfa_oracle.py nut80 T [...]
      T: Julian centuries of TT since J2000.  Prints dpsi and deps (rad).
"""
import sys
import erfa
import numpy as np

mode, vals = sys.argv[1], [float(v) for v in sys.argv[2:]]
if mode == "eci":
    for i in range(0, len(vals), 5):
        tt, u1, u2, xp, yp = vals[i:i + 5]
        P = erfa.pmat76(2451545.0, tt)
        dpsi, deps = erfa.nut80(2451545.0, tt)
        N = erfa.numat(erfa.obl80(2451545.0, tt), dpsi, deps)
        gast = erfa.gst94(u1, u2)
        W = erfa.ry(-xp, erfa.rx(-yp, np.eye(3)))
        U = W @ erfa.rz(gast, N @ P)
        print(" ".join(repr(float(v)) for v in U.flatten(order="F")), repr(float(erfa.gmst82(u1, u2))))
elif mode == "nut80":
    for t in vals:
        dpsi, deps = erfa.nut80(2451545.0, t * 36525.0)
        print(repr(float(dpsi)), repr(float(deps)))
