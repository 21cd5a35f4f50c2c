#!/usr/bin/python3
"""Reference satellite states and clocks from broadcast navigation data.

Written from the user algorithms of the signal-in-space interface documents
(GPS / QZSS Keplerian ephemeris with its rate equations, Galileo, BeiDou with
the GEO frame rotation, NavIC, GLONASS Runge-Kutta integration of the PZ-90
equations of motion, SBAS quadratic extrapolation), with the constants and
clock conventions of this receiver.  It shares no code with the C++ library.

Input (stdin): a JSON list of cases.  Every case has

  "system"  "GPS", "QZS", "GAL", "BDS", "IRN", "GLO" or "SBS"
  "prn"     PRN within the system (BeiDou: 1-5 and above 58 are GEO)
  "t"       evaluation time, GPS time: {"week": GPS week, "sow": seconds}
            (sow may lie outside 0..604800; the pair is read as a sum)

Keplerian systems (GPS, QZS, GAL, BDS, IRN) add the broadcast fields, with
the week and seconds in the system's OWN time scale (GPS time for GPS and
QZSS; Galileo system time, week 0 = GPS week 1024; BeiDou time, week 0 =
GPS week 1356, 14 s behind GPS time; NavIC time, week 0 = GPS week 1024):

  "week", "toe", "toc"                    week and seconds of week of toe/toc
  "sqrtA" (m^0.5), "e", "i0", "Omega0", "omega", "M0" (rad),
  "deltaN", "OmegaDot", "IDOT" (rad/s),
  "Cuc", "Cus", "Cic", "Cis" (rad), "Crc", "Crs" (m),
  "af0" (s), "af1" (s/s), "af2" (s/s^2)

  toc is taken in the same week as toe.

GLONASS adds "toe": {"week", "sow"} in GPS time (the reference time tb
already turned into GPS time), "pos" (m), "vel" (m/s), "acc" (m/s^2,
luni-solar, held constant), "tauN" (s), "gammaN".

SBAS adds "t0": {"week", "sow"} in GPS time, "pos", "vel", "acc" (m, m/s,
m/s^2), "af0" (s), "af1" (s/s).

Output (stdout): a JSON list, one object per line and in input order:

  {"pos": [x, y, z], "vel": [vx, vy, vz], "clk": dt, "drift": ddt}

ECEF position (m; PZ-90 for GLONASS), velocity (m/s: analytic derivative of
the Kepler equations; the integrated velocity for GLONASS; p' = v + a t for
SBAS), clock offset (s) and clock drift (s/s).  Keplerian clocks are
af0 + af1 t + af2 t^2 plus the relativistic term F e sqrt(A) sin E with
F = -2 sqrt(mu) / c^2; no group delay is applied.  GLONASS: -tauN + gammaN t.
SBAS: af0 + af1 t.
"""
import json
import math
import sys

import numpy as np

C = 299792458.0
WEEK = 604800.0

# mu (m^3/s^2) and earth rotation rate (rad/s) of each Keplerian system.
KEPLER_CONST = {
    "GPS": (3.986005e14, 7.2921151467e-5),
    "QZS": (3.986005e14, 7.2921151467e-5),
    "IRN": (3.986005e14, 7.2921151467e-5),
    "GAL": (3.986004418e14, 7.2921151467e-5),
    "BDS": (3.986004418e14, 7.292115e-5),
}
# Own week 0 as a GPS week, and the own-scale lag behind GPS time (s).
TIME_SCALE = {
    "GPS": (0, 0.0),
    "QZS": (0, 0.0),
    "GAL": (1024, 0.0),
    "IRN": (1024, 0.0),
    "BDS": (1356, 14.0),
}

# GLONASS PZ-90 force model of the receiver.
GLO_GM = 3.9860044e14
GLO_J2 = 1.0826257e-3
GLO_RE = 6378136.0
GLO_OMGE = 7.292115e-5
GLO_STEP = 60.0


def gps_diff(week_a, sow_a, week_b, sow_b):
    """a - b in seconds, weeks subtracted first to keep full precision."""
    return (week_a - week_b) * WEEK + (sow_a - sow_b)


def own_to_gps(system, week, sow):
    w0, lag = TIME_SCALE[system]
    return week + w0, sow + lag


def kepler_E(M, e):
    E = M
    for _ in range(50):
        dE = (M - E + e * math.sin(E)) / (1.0 - e * math.cos(E))
        E += dE
        if abs(dE) < 1e-15:
            break
    return E


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, s], [0.0, -s, c]])


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]])


def drot_z(a):
    """d/da of rot_z(a)."""
    c, s = math.cos(a), math.sin(a)
    return np.array([[-s, c, 0.0], [-c, -s, 0.0], [0.0, 0.0, 0.0]])


def keplerian(case):
    system = case["system"]
    mu, omge = KEPLER_CONST[system]
    geo = system == "BDS" and (case["prn"] <= 5 or case["prn"] > 58)

    wt, st = case["t"]["week"], case["t"]["sow"]
    we, se = own_to_gps(system, case["week"], case["toe"])
    wc, sc = own_to_gps(system, case["week"], case["toc"])
    tk = gps_diff(wt, st, we, se)
    tc = gps_diff(wt, st, wc, sc)

    A = case["sqrtA"] ** 2
    e = case["e"]
    n0 = math.sqrt(mu / A ** 3)
    n = n0 + case["deltaN"]
    M = case["M0"] + n * tk
    E = kepler_E(M, e)
    sinE, cosE = math.sin(E), math.cos(E)
    nu = math.atan2(math.sqrt(1.0 - e * e) * sinE, cosE - e)
    phi = nu + case["omega"]
    s2, c2 = math.sin(2.0 * phi), math.cos(2.0 * phi)
    du = case["Cus"] * s2 + case["Cuc"] * c2
    dr = case["Crs"] * s2 + case["Crc"] * c2
    di = case["Cis"] * s2 + case["Cic"] * c2
    u = phi + du
    r = A * (1.0 - e * cosE) + dr
    i = case["i0"] + di + case["IDOT"] * tk
    xp, yp = r * math.cos(u), r * math.sin(u)

    # Rates (IS-GPS-200, Table 20-IV, second part).
    Edot = n / (1.0 - e * cosE)
    nudot = Edot * math.sqrt(1.0 - e * e) / (1.0 - e * cosE)
    idot = case["IDOT"] + 2.0 * nudot * (case["Cis"] * c2 - case["Cic"] * s2)
    udot = nudot + 2.0 * nudot * (case["Cus"] * c2 - case["Cuc"] * s2)
    rdot = e * A * Edot * sinE + 2.0 * nudot * (case["Crs"] * c2 - case["Crc"] * s2)
    xpdot = rdot * math.cos(u) - r * udot * math.sin(u)
    ypdot = rdot * math.sin(u) + r * udot * math.cos(u)

    if geo:
        # Elements refer to an inertial-like frame fixed at toe.
        Om = case["Omega0"] + case["OmegaDot"] * tk - omge * case["toe"]
        Omdot = case["OmegaDot"]
    else:
        Om = case["Omega0"] + (case["OmegaDot"] - omge) * tk - omge * case["toe"]
        Omdot = case["OmegaDot"] - omge
    sO, cO = math.sin(Om), math.cos(Om)
    si, ci = math.sin(i), math.cos(i)
    p = np.array([xp * cO - yp * ci * sO, xp * sO + yp * ci * cO, yp * si])
    v = np.array([
        -xp * Omdot * sO + xpdot * cO - ypdot * sO * ci - yp * (Omdot * cO * ci - idot * sO * si),
        xp * Omdot * cO + xpdot * sO + ypdot * cO * ci - yp * (Omdot * sO * ci + idot * cO * si),
        yp * idot * ci + ypdot * si,
    ])
    if geo:
        # BeiDou GEO: rotate by -5 deg about X, then by omge*tk about Z.
        rx = rot_x(math.radians(-5.0))
        R = rot_z(omge * tk) @ rx
        Rdot = omge * drot_z(omge * tk) @ rx
        p, v = R @ p, Rdot @ p + R @ v

    F = -2.0 * math.sqrt(mu) / (C * C)
    rel = F * e * case["sqrtA"] * sinE
    reldot = F * e * case["sqrtA"] * cosE * Edot
    clk = case["af0"] + case["af1"] * tc + case["af2"] * tc * tc + rel
    drift = case["af1"] + 2.0 * case["af2"] * tc + reldot
    return p, v, clk, drift


def glo_deriv(x, acc):
    p, v = x[:3], x[3:]
    r2 = float(p @ p)
    r = math.sqrt(r2)
    gm_r3 = GLO_GM / (r2 * r)
    j2 = 1.5 * GLO_J2 * GLO_GM * GLO_RE ** 2 / (r2 * r2 * r)
    z2r2 = p[2] * p[2] / r2
    w = GLO_OMGE
    a = np.array([
        -gm_r3 * p[0] - j2 * p[0] * (1.0 - 5.0 * z2r2) + w * w * p[0] + 2.0 * w * v[1] + acc[0],
        -gm_r3 * p[1] - j2 * p[1] * (1.0 - 5.0 * z2r2) + w * w * p[1] - 2.0 * w * v[0] + acc[1],
        -gm_r3 * p[2] - j2 * p[2] * (3.0 - 5.0 * z2r2) + acc[2],
    ])
    return np.concatenate([v, a])


def glonass(case):
    t = gps_diff(case["t"]["week"], case["t"]["sow"], case["toe"]["week"], case["toe"]["sow"])
    x = np.array(case["pos"] + case["vel"], dtype=float)
    acc = np.array(case["acc"], dtype=float)
    rest = t
    while abs(rest) > 1e-9:
        h = rest if abs(rest) < GLO_STEP else math.copysign(GLO_STEP, rest)
        k1 = glo_deriv(x, acc)
        k2 = glo_deriv(x + 0.5 * h * k1, acc)
        k3 = glo_deriv(x + 0.5 * h * k2, acc)
        k4 = glo_deriv(x + h * k3, acc)
        x = x + h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4)
        rest -= h
    return x[:3], x[3:], -case["tauN"] + case["gammaN"] * t, case["gammaN"]


def sbas(case):
    t = gps_diff(case["t"]["week"], case["t"]["sow"], case["t0"]["week"], case["t0"]["sow"])
    p0, v0, a = (np.array(case[k], dtype=float) for k in ("pos", "vel", "acc"))
    return p0 + v0 * t + 0.5 * a * t * t, v0 + a * t, case["af0"] + case["af1"] * t, case["af1"]


def main():
    cases = json.load(sys.stdin)
    out = []
    for case in cases:
        system = case["system"]
        if system in KEPLER_CONST:
            p, v, clk, drift = keplerian(case)
        elif system == "GLO":
            p, v, clk, drift = glonass(case)
        elif system == "SBS":
            p, v, clk, drift = sbas(case)
        else:
            raise SystemExit("unknown system %r" % system)
        out.append(json.dumps({"pos": [float(c) for c in p], "vel": [float(c) for c in v],
                               "clk": float(clk), "drift": float(drift)}))
    sys.stdout.write("[\n" + ",\n".join(out) + "\n]\n")


if __name__ == "__main__":
    main()
