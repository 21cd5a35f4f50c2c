#!/usr/bin/python3
"""Noise-free single-point positioning vectors, made independently of the C++ library.

Written from the GPS (IS-GPS-200), Galileo (OS SIS ICD) and BeiDou (B1I ICD) user algorithms:

  * satellite positions and clocks (with the relativistic term) from tools/orbit_oracle.py;
  * signal transmission time found by iterating the light time, the satellite position rotated by
    the earth's rotation during the flight (exact rotation, not the first-order Sagnac term);
  * pseudorange = range + c (receiver clock - satellite clock) + c group delay (GPS TGD, Galileo
    BGD E1/E5a, BeiDou TGD1) + Klobuchar delay (L1, scaled by (f_L1/f)^2) + Saastamoinen delay
    (relative humidity 0.7), both as the receiver's model library defines them;
  * Doppler = -(range rate) / wavelength, the range rate exact (central differences of the full
    light-time range in receive time) -- or, for the earth-rotation case, the time derivative of the
    geometric range with the first-order earth-rotation term, satellite at the transmission time;
  * the receiver's truth position comes from PROJ: cct +proj=cart +ellps=WGS84.

Epoch time tags are receiver time (true GPS time + receiver clock), whole seconds.

Writes, into the directory given (default: ../data/pntpos next to this script):
  nav.bin          the 65,880-byte navigation block (198 Ephemeris, 27 GloEphemeris, IonUtcRecord)
  <case>.epoch     a 17,504-byte epoch record (status word, count, 128 ObsData from byte 80)
  <case>.txt       truth and expectations, one "key value..." line each
"""
import math
import os
import struct
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import orbit_oracle as oo  # noqa: E402

C = 299792458.0
OMGE = 7.2921151467e-5
WEEK = 604800.0
F_L1, F_L2, F_E5A, F_B1I, F_B2A = 1575.42e6, 1227.60e6, 1176.45e6, 1561.098e6, 1176.45e6
LAM_L1 = C / F_L1
LAM_B1I = C / F_B1I

SYS_GPS, SYS_GLO, SYS_GAL, SYS_BDS = 0x01, 0x04, 0x08, 0x20

GPS_WEEK = 2300
EPOCH_SOW = 346000.0  # receiver time of the first epoch
TOE = 345600.0

ION_GPS = [1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08, 90112.0, 16384.0, -196608.0, -65536.0]


# ---------------------------------------------------------------------------------------------
# Satellite numbering (1-198) of the receiver
def satno(sys_, prn):
    if sys_ == SYS_GPS:
        return prn
    if sys_ == SYS_GLO:
        return 32 + prn
    if sys_ == SYS_GAL:
        return 59 + prn
    if sys_ == SYS_BDS:
        return 105 + prn
    raise ValueError


# ---------------------------------------------------------------------------------------------
# Models as the receiver's model library defines them (Klobuchar, Saastamoinen)
def klobuchar(tow, ion, lat, lon, az, el):
    if el <= 0.0:
        return 0.0
    if all(v == 0.0 for v in ion):
        ion = [1.118e-08, -7.451e-09, -5.961e-08, 1.192e-07, 116700.0, -229400.0, -131100.0, 1049000.0]
    E = el / math.pi
    phi_u, lam_u = lat / math.pi, lon / math.pi
    psi = 0.0137 / (E + 0.11) - 0.022
    phi_i = phi_u + psi * math.cos(az)
    phi_i = max(-0.416, min(0.416, phi_i))
    lam_i = lam_u + psi * math.sin(az) / math.cos(phi_i * math.pi)
    phi_m = phi_i + 0.064 * math.cos((lam_i - 1.617) * math.pi)
    t = 4.32e4 * lam_i + tow
    t -= math.floor(t / 86400.0) * 86400.0
    F = 1.0 + 16.0 * (0.53 - E) ** 3
    amp = ion[0] + phi_m * (ion[1] + phi_m * (ion[2] + phi_m * ion[3]))
    per = ion[4] + phi_m * (ion[5] + phi_m * (ion[6] + phi_m * ion[7]))
    amp = max(amp, 0.0)
    per = max(per, 72000.0)
    x = 2.0 * math.pi * (t - 50400.0) / per
    if abs(x) < 1.5707963267948966:
        return C * F * (5e-9 + amp * math.cos(x))
    return C * F * 5e-9


def saastamoinen(lat, h, el, humi=0.7):
    if h < -100.0 or h > 1e4 or el <= 0.0:
        return 0.0
    hgt = max(h, 0.0)
    pres = 1013.25 * (1.0 - 2.2557e-5 * hgt) ** 5.2568
    temp = 15.0 - 6.5e-3 * hgt + 273.16
    e = 6.108 * humi * math.exp((17.15 * temp - 4684.0) / (temp - 38.45))
    z = math.pi / 2.0 - el
    trph = 0.0022768 * pres / (1.0 - 0.00266 * math.cos(2.0 * lat) - 0.00028 * hgt / 1e3) / math.cos(z)
    trpw = 0.002277 * (1255.0 / temp + 0.05) * e / math.cos(z)
    return trph + trpw


def enu_matrix(lat, lon):
    sl, cl, sp, cp = math.sin(lon), math.cos(lon), math.sin(lat), math.cos(lat)
    return np.array([[-sl, cl, 0.0], [-sp * cl, -sp * sl, cp], [cp * cl, cp * sl, sp]])


def azel(lat, lon, los):
    e = enu_matrix(lat, lon) @ los
    az = math.atan2(e[0], e[1])
    if az < 0:
        az += 2 * math.pi
    return az, math.asin(e[2])


def geodetic_to_ecef(lat_deg, lon_deg, h):
    """Truth position through PROJ's cct."""
    out = subprocess.run(["cct", "-d", "6", "+proj=cart", "+ellps=WGS84"],
                         input="%.12f %.12f %.6f 0\n" % (lon_deg, lat_deg, h), capture_output=True,
                         text=True, check=True).stdout.split()
    return np.array([float(out[0]), float(out[1]), float(out[2])])


# ---------------------------------------------------------------------------------------------
# Constellation
class Sat:
    def __init__(self, sys_, prn, elems):
        self.sys, self.prn, self.el = sys_, prn, elems
        self.sat = satno(sys_, prn)

    def oracle_case(self, week, sow):
        c = dict(self.el)
        c["system"] = {SYS_GPS: "GPS", SYS_GAL: "GAL", SYS_BDS: "BDS"}[self.sys]
        c["prn"] = self.prn
        c["t"] = {"week": week, "sow": sow}
        return c

    def state(self, t):
        """ECEF position, velocity, clock (s, relativistic term included) at GPS time t (s of week)."""
        if self.sys == SYS_GLO:
            c = {"t": {"week": GPS_WEEK, "sow": t}, "toe": {"week": GPS_WEEK, "sow": TOE},
                 "pos": list(self.el["pos"]), "vel": list(self.el["vel"]), "acc": [0.0, 0.0, 0.0],
                 "tauN": self.el["tauN"], "gammaN": self.el["gammaN"]}
            p, v, clk, drift = oo.glonass(c)
            return np.array(p), np.array(v), clk, drift
        p, v, clk, drift = oo.keplerian(self.oracle_case(GPS_WEEK, t))
        return np.array(p), np.array(v), clk, drift


def gps_elems(k):
    plane, slot = k % 6, k // 6
    return {"week": GPS_WEEK, "toe": TOE, "toc": TOE, "sqrtA": 5153.65 + 0.7 * k, "e": 0.004 + 0.001 * (k % 5),
            "i0": 0.9599 + 0.002 * (k % 3), "Omega0": -2.9 + plane * math.pi / 3.0, "omega": 0.5 + 0.1 * k,
            "M0": slot * 2.0 * math.pi / 5.0 + plane * 0.4 - 0.5 - 0.1 * k, "deltaN": 4.5e-9,
            "OmegaDot": -8.1e-9, "IDOT": 2.5e-10, "Cuc": -1.2e-6, "Cus": 8.5e-6, "Crc": 230.5, "Crs": -22.3,
            "Cic": 5.6e-8, "Cis": -1.1e-7, "af0": 1.0e-4 * ((k % 7) - 3), "af1": 2.3e-12 * ((k % 3) - 1),
            "af2": 0.0}


def gal_elems(k):
    plane, slot = k % 3, k // 3
    return {"week": GPS_WEEK - 1024, "toe": TOE, "toc": TOE, "sqrtA": 5440.61 + 0.3 * k, "e": 0.0002 + 0.0001 * k,
            "i0": 0.9774, "Omega0": 0.6 + plane * 2.0 * math.pi / 3.0, "omega": -0.8 + 0.05 * k,
            "M0": slot * 2.0 * math.pi / 8.0 + plane * 0.3, "deltaN": 2.9e-9, "OmegaDot": -5.5e-9,
            "IDOT": -1.8e-10, "Cuc": 3.8e-7, "Cus": 8.1e-6, "Crc": 168.2, "Crs": 13.7, "Cic": 2.2e-8,
            "Cis": -3.0e-8, "af0": -6.2e-4 + 1e-5 * k, "af1": 3.7e-12, "af2": 0.0}


def bds_elems(k):
    plane, slot = k % 4, k // 4
    return {"week": GPS_WEEK - 1356, "toe": TOE - 14.0, "toc": TOE - 14.0, "sqrtA": 5282.62 + 0.4 * k,
            "e": 0.0006 + 0.0002 * k, "i0": 0.9582, "Omega0": -1.0 + plane * 2.0 * math.pi / 4.0,
            "omega": -0.5 + 0.03 * k, "M0": slot * 2.0 * math.pi / 10.0 + plane * 0.5 + 0.2,
            "deltaN": 3.9e-9, "OmegaDot": -6.8e-9, "IDOT": 1.9e-10, "Cuc": -6.1e-7, "Cus": 9.6e-6,
            "Crc": 176.4, "Crs": -10.1, "Cic": -4.4e-8, "Cis": 1.2e-8, "af0": -2.5e-4 + 2e-5 * k,
            "af1": 1.3e-11, "af2": 0.0}


def glo_elems(k):
    """State at toe of a circular GLONASS orbit (25,510 km, 64.8 deg), earth-fixed; frequency channel."""
    plane, slot = k % 3, k // 3
    r = 25510000.0
    n = math.sqrt(3.9860044e14 / r ** 3)
    inc = math.radians(64.8)
    raan = plane * 2.0 * math.pi / 3.0 + 0.3
    u = slot * 2.0 * math.pi / 8.0 + plane * math.pi / 12.0
    p = r * np.array([math.cos(u), math.sin(u), 0.0])
    v = r * n * np.array([-math.sin(u), math.cos(u), 0.0])
    R = oo.rot_z(-raan) @ oo.rot_x(-inc)
    p, v = R @ p, R @ v
    v = v - np.cross([0.0, 0.0, 7.292115e-5], p)
    return {"pos": p, "vel": v, "tauN": -2.0e-5 + 1e-6 * k, "gammaN": 9.1e-13, "k": (k % 14) - 7}


TGD = {SYS_GLO: lambda k: 0.0, SYS_GPS: lambda k: -1.1e-8 + 1.5e-9 * (k % 5), SYS_GAL: lambda k: 2.3e-9 + 4e-10 * k,
       SYS_BDS: lambda k: 5.0e-9 - 1e-9 * (k % 4)}


def make_constellation():
    sats = []
    for k in range(30):
        s = Sat(SYS_GPS, k + 1, gps_elems(k))
        s.tgd = TGD[SYS_GPS](k)
        sats.append(s)
    for k in range(24):
        s = Sat(SYS_GLO, k + 1, glo_elems(k))
        s.tgd = 0.0
        sats.append(s)
    for k in range(24):
        s = Sat(SYS_GAL, k + 1, gal_elems(k))
        s.tgd = TGD[SYS_GAL](k)
        sats.append(s)
    for k in range(40):
        s = Sat(SYS_BDS, k + 19, bds_elems(k))
        s.tgd = TGD[SYS_BDS](k)
        sats.append(s)
    return sats


# ---------------------------------------------------------------------------------------------
# Measurements
def wavelength(s):
    if s.sys == SYS_GLO:
        return C / (1602e6 + s.el["k"] * 562.5e3)
    return LAM_B1I if s.sys == SYS_BDS else LAM_L1


def exact_range(s, rr, tr):
    """Light-time range with the exact earth rotation; returns (range, transmission time, rotated pos)."""
    tau = 0.075
    for _ in range(10):
        p, _, _, _ = s.state(tr - tau)
        th = OMGE * tau
        R = np.array([[math.cos(th), math.sin(th), 0.0], [-math.sin(th), math.cos(th), 0.0], [0.0, 0.0, 1.0]])
        pr = R @ p
        rho = float(np.linalg.norm(pr - rr))
        tau = rho / C
    return rho, tr - tau, pr


def geodist_rate(s, rr, ttx, h=0.05):
    """d/dt of |rs(t) - rr| + OMGE (xs yr - ys xr) / c, satellite at t, by central differences."""
    def g(t):
        p, _, _, _ = s.state(t)
        return float(np.linalg.norm(p - rr)) + OMGE * (p[0] * rr[1] - p[1] * rr[0]) / C
    return (g(ttx + h) - g(ttx - h)) / (2.0 * h)


def measure(s, rr, lat, lon, h, T, dtr, clk_offsets, doppler_mode):
    """One observation at receiver time T: pseudorange, Doppler, azimuth/elevation."""
    tr = T - dtr
    rho, ttx, pr = exact_range(s, rr, tr)
    _, _, clk, drift = s.state(ttx)
    los = (pr - rr) / np.linalg.norm(pr - rr)
    az, el = azel(lat, lon, los)
    scale = (wavelength(s) / LAM_L1) ** 2
    iono = klobuchar(T, ION_GPS, lat, lon, az, el) * scale
    trop = saastamoinen(lat, h, el)
    P = rho + C * (dtr - clk) + C * s.tgd + iono + trop + clk_offsets.get(s.sys, 0.0)
    if doppler_mode == "exact":
        dh = 0.01
        rate = (exact_range(s, rr, tr + dh)[0] - exact_range(s, rr, tr - dh)[0]) / (2 * dh)
    else:
        rate = geodist_rate(s, rr, ttx)
    D = -(rate - C * drift) / wavelength(s)
    return {"sat": s.sat, "sys": s.sys, "P": P, "D": D, "az": az, "el": el, "s": s}


def visible(sats, rr, lat, lon, T, systems, elmin):
    out = []
    for s in sats:
        if not (s.sys & systems):
            continue
        p, _, _, _ = s.state(T - 0.07)
        los = (p - rr) / np.linalg.norm(p - rr)
        az, el = azel(lat, lon, los)
        if el > elmin:
            out.append((el, s))
    out.sort(key=lambda x: -x[0])
    return [s for _, s in out]


def dops(meas):
    G = np.array([[math.cos(m["el"]) * math.sin(m["az"]), math.cos(m["el"]) * math.cos(m["az"]),
                   math.sin(m["el"]), 1.0] for m in meas])
    Q = np.linalg.inv(G.T @ G)
    return [math.sqrt(Q[0, 0] + Q[1, 1] + Q[2, 2] + Q[3, 3]), math.sqrt(Q[0, 0] + Q[1, 1] + Q[2, 2]),
            math.sqrt(Q[0, 0] + Q[1, 1]), math.sqrt(Q[2, 2])]


def velocity_solutions(meas, rr, T, dtr):
    """Least-squares velocity of a static receiver from the Dopplers, with the corrected earth-rotation
    term and with the opposite sign; returns both velocity vectors."""
    out = []
    for sign in (+1.0, -1.0):
        H, y = [], []
        for m in meas:
            s = m["s"]
            tr = T - dtr
            _, ttx, _ = exact_range(s, rr, tr)
            p, v, _, drift = s.state(ttx)
            e = (p - rr) / np.linalg.norm(p - rr)
            # model with receiver velocity 0: rate = v.e + sign * OMGE/c (vxs yr - vys xr) + clock
            rate0 = float(v @ e) + sign * OMGE / C * (v[0] * rr[1] - v[1] * rr[0])
            H.append([-e[0], -e[1], -e[2], 1.0])
            y.append(-wavelength(s) * m["D"] - (rate0 - C * drift))
        x, *_ = np.linalg.lstsq(np.array(H), np.array(y), rcond=None)
        out.append(x[:3])
    return out


# ---------------------------------------------------------------------------------------------
# Record writers (layouts of the observation and navigation records)
def gnss_time(gps_week, sow):
    t = 315964800 + gps_week * 604800 + math.floor(sow)
    return struct.pack("<qd", t, sow - math.floor(sow))


def own_to_gps(sys_, week, sow):
    if sys_ == SYS_GAL:
        return week + 1024, sow
    if sys_ == SYS_BDS:
        return week + 1356, sow + 14.0
    return week, sow


def ephemeris_bytes(s):
    e = s.el
    gw, gs = own_to_gps(s.sys, e["week"], e["toe"])
    cw, cs = own_to_gps(s.sys, e["week"], e["toc"])
    week = e["week"] + 1024 if s.sys == SYS_GAL else e["week"]
    b = struct.pack("<hBBiiih2siii", s.sat, s.sys, s.prn, 37, 37, 0, 0, b"\0\0", week, 1, 0)
    b += gnss_time(gw, gs) + gnss_time(cw, cs) + gnss_time(gw, gs - 600.0)
    b += struct.pack("<21d", e["sqrtA"] ** 2, e["e"], e["i0"], e["Omega0"], e["omega"], e["M0"], e["deltaN"],
                     e["OmegaDot"], e["IDOT"], e["Crc"], e["Crs"], e["Cuc"], e["Cus"], e["Cic"], e["Cis"],
                     e["toe"], 0.0, e["af0"], e["af1"], e["af2"], s.tgd)
    b += struct.pack("<5d", 0.0, 0.0, 0.0, 0.0, 0.0)
    assert len(b) == 288
    return b


def empty_ephemeris():
    b = struct.pack("<hBB", 0, 255, 255) + bytes(284)
    assert len(b) == 288
    return b


def nav_block(sats):
    eph = [empty_ephemeris() for _ in range(198)]
    for s in sats:
        if s.sys != SYS_GLO:
            eph[s.sat - 1] = ephemeris_bytes(s)
    geph = [struct.pack("<hh", 0, -1) + bytes(164) for _ in range(27)]
    for s in sats:
        if s.sys != SYS_GLO:
            continue
        e = s.el
        b = struct.pack("<hhiiiii", s.sat, s.prn, 10, e["k"], 0, 0, 0)
        b += gnss_time(GPS_WEEK, TOE) + gnss_time(GPS_WEEK, TOE - 30.0)
        b += struct.pack("<9d", *e["pos"], *e["vel"], 0.0, 0.0, 0.0)
        b += struct.pack("<3d3i4s", e["tauN"], e["gammaN"], 0.0, 0, 1, 0, bytes(4))
        assert len(b) == 168
        geph[s.prn - 1] = b
    ion = bytes(448) + struct.pack("<8d", *ION_GPS) + bytes(4320 - 448 - 64)
    blk = b"".join(eph) + b"".join(geph) + ion
    assert len(blk) == 65880
    return blk


CODE = {SYS_GPS: 1, SYS_GLO: 1, SYS_GAL: 12, SYS_BDS: 40}  # 1C, 1C, 1X, 2I


def obs_bytes(m, T):
    snr = int(round((35.0 + 15.0 * math.sin(m["el"])) * 4.0))
    b = gnss_time(GPS_WEEK, T)
    k = m["s"].el["k"] if m["sys"] == SYS_GLO else 0
    b += struct.pack("<BBb3B3B3B3B3B6s", m["sat"], 1, k, snr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     CODE[m["sys"]], 0, 0, bytes(6))
    b += struct.pack("<3d3d3f3f3I3H3H", 0.0, 0.0, 0.0, m["P"], 0.0, 0.0, m["D"], 0.0, 0.0, 0.0, 0.0, 0.0,
                     0, 0, 0, 0, 0, 0, 0, 0, 0)
    assert len(b) == 136
    return b


def epoch_bytes(meas, T):
    b = struct.pack("<Ii", 0, len(meas)) + bytes(72)
    for m in meas:
        b += obs_bytes(m, T)
    b += bytes(17504 - len(b))
    assert len(b) == 17504
    return b


# ---------------------------------------------------------------------------------------------
def write_case(outdir, name, meas, T, rr, dtr, extra):
    with open(os.path.join(outdir, name + ".epoch"), "wb") as f:
        f.write(epoch_bytes(meas, T))
    d = dops(meas)
    lines = ["sow %.3f" % T, "pos %.6f %.6f %.6f" % tuple(rr), "clk %.6f" % (C * dtr),
             "dop %.12f %.12f %.12f %.12f" % tuple(d), "sats " + " ".join(str(m["sat"]) for m in meas)]
    lines += extra
    with open(os.path.join(outdir, name + ".txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "data", "pntpos")
    os.makedirs(outdir, exist_ok=True)
    sats = make_constellation()
    with open(os.path.join(outdir, "nav.bin"), "wb") as f:
        f.write(nav_block(sats))

    lat_d, lon_d, h = 35.25, 115.5, 60.0
    lat, lon = math.radians(lat_d), math.radians(lon_d)
    rr = geodetic_to_ecef(lat_d, lon_d, h)
    dtr = 1.0e-4 + 3.3e-7  # receiver clock near 100 us

    # GPS alone: the nine highest satellites, two epochs one second apart
    gps = visible(sats, rr, lat, lon, EPOCH_SOW, SYS_GPS, math.radians(20.0))[:9]
    assert len(gps) == 9, len(gps)
    for k, T in enumerate((EPOCH_SOW, EPOCH_SOW + 1.0)):
        meas = [measure(s, rr, lat, lon, h, T, dtr, {}, "exact") for s in gps]
        write_case(outdir, "gps9_%d" % k, meas, T, rr, dtr, [])

    # GPS + Galileo, Galileo 20 m behind the GPS clock
    gpsgal = visible(sats, rr, lat, lon, EPOCH_SOW, SYS_GPS, math.radians(20.0))[:6]
    gpsgal += visible(sats, rr, lat, lon, EPOCH_SOW, SYS_GAL, math.radians(20.0))[:5]
    meas = [measure(s, rr, lat, lon, h, EPOCH_SOW, dtr, {SYS_GAL: 20.0}, "exact") for s in gpsgal]
    write_case(outdir, "gpsgal", meas, EPOCH_SOW, rr, dtr, ["isb 20.0"])

    # BeiDou alone
    bds = visible(sats, rr, lat, lon, EPOCH_SOW, SYS_BDS, math.radians(16.0))[:9]
    assert len(bds) >= 9, len(bds)
    meas = [measure(s, rr, lat, lon, h, EPOCH_SOW, dtr, {}, "exact") for s in bds]
    write_case(outdir, "bds", meas, EPOCH_SOW, rr, dtr, [])

    # Benchmark epochs: 12 clean satellites (GPS and Galileo), and four systems (GPS, GLONASS, Galileo,
    # BeiDou) with GLONASS 15 m and BeiDou -8 m off the GPS clock
    b12 = visible(sats, rr, lat, lon, EPOCH_SOW, SYS_GPS, math.radians(20.0))[:8]
    b12 += visible(sats, rr, lat, lon, EPOCH_SOW, SYS_GAL, math.radians(20.0))[:4]
    meas = [measure(s, rr, lat, lon, h, EPOCH_SOW, dtr, {SYS_GAL: 20.0}, "exact") for s in b12]
    write_case(outdir, "sats12", meas, EPOCH_SOW, rr, dtr, [])
    four = visible(sats, rr, lat, lon, EPOCH_SOW, SYS_GPS, math.radians(20.0))[:5]
    for sy in (SYS_GLO, SYS_GAL, SYS_BDS):
        four += visible(sats, rr, lat, lon, EPOCH_SOW, sy, math.radians(20.0))[:4]
    assert len(four) == 17, len(four)
    offs = {SYS_GLO: 15.0, SYS_GAL: 20.0, SYS_BDS: -8.0}
    meas = [measure(s, rr, lat, lon, h, EPOCH_SOW, dtr, offs, "exact") for s in four]
    write_case(outdir, "four", meas, EPOCH_SOW, rr, dtr,
               ["offsets %.1f %.1f %.1f" % (offs[SYS_GLO], offs[SYS_GAL], offs[SYS_BDS])])

    # Static receiver, Dopplers from the time derivative of the geometric range with the earth-rotation
    # term: search a place where the opposite sign of that term misses by more than 2 mm/s.
    best = None
    for la in (0.0, 20.0, 35.25, 50.0, 65.0):
        for lo in (-120.0, -60.0, 0.0, 60.0, 115.5, 170.0):
            r = geodetic_to_ecef(la, lo, h)
            vis = visible(sats, r, math.radians(la), math.radians(lo), EPOCH_SOW, SYS_GPS, math.radians(16.0))
            if len(vis) < 9:
                continue
            vis = vis[:10]
            meas = [measure(s, r, math.radians(la), math.radians(lo), h, EPOCH_SOW, dtr, {}, "geodist")
                    for s in vis]
            good, part = velocity_solutions(meas, r, EPOCH_SOW, dtr)
            err = float(np.linalg.norm(part))
            if best is None or err > best[0]:
                best = (err, la, lo, r, meas, good, part)
    err, la, lo, r, meas, good, part = best
    assert err > 2e-3, err
    write_case(outdir, "vel_sagnac", meas, EPOCH_SOW, r, dtr,
               ["vel_corrected %.9f %.9f %.9f" % tuple(good), "vel_opposite %.9f %.9f %.9f" % tuple(part),
                "place %.2f %.2f" % (la, lo)])
    print("vel_sagnac at %.2f %.2f: corrected %.3e m/s, opposite sign %.3e m/s" %
          (la, lo, float(np.linalg.norm(good)), err))


if __name__ == "__main__":
    main()
