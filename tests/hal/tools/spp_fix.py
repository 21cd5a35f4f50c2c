#!/usr/bin/python3
"""An independent single-point fix of one solution record's epoch, with numpy.

Reads the navigation block (the 65,880-byte image; an eph.dat carries its time after it) and a
solution record as the MainApp stand-in writes it (observations from byte 13328, 136 bytes each,
the master count at 39440, one used flag a satellite at 1904).  With the satellites the record
marks as used (GPS, GLONASS, Galileo, BeiDou) and their first pseudorange it solves position and
one receiver clock per system by iterated weighted least squares, with the models of the
positioning vector generator (tests/gnss/tools):

  * satellite orbit and clock by orbit_oracle: the Keplerian user algorithms (relativistic term
    included; BeiDou GEO frame) and the GLONASS integration; the first group delay of a Keplerian
    satellite removed (P - c TGD, as a single-frequency user does);
  * transmission time by the light time from the receiver time tag less the clock estimate, the
    satellite position rotated by the earth's rotation during the flight (exact rotation);
  * Klobuchar (the block's GPS set, at the receiver time of week; scaled by (lambda / lambda_L1)^2)
    and Saastamoinen (humidity 0.7) from spp_gen.

Usage: spp_fix.py <navigation block> <solution record>
Output: "x y z nsat" (m).
"""
import math
import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "gnss", "tools"))
import orbit_oracle as oo  # noqa: E402
import spp_gen as gen  # noqa: E402

C = 299792458.0
GPS0 = 315964800  # 1980-01-06 in seconds since 1970
NAV_SIZE, EPH_SIZE, GEPH_AT, GEPH_SIZE, ION_GPS_AT = 65880, 288, 57024, 168, 61560 + 448
SYSTEMS = {gen.SYS_GPS: "GPS", gen.SYS_GAL: "GAL", gen.SYS_BDS: "BDS"}
OBS_AT, OBS_SIZE, COUNT_AT, USED_AT = 13328, 136, 39440, 1904
WGS_A, WGS_F = 6378137.0, 1.0 / 298.257223563


def gps_seconds(b, off):
    t, frac = struct.unpack_from("<qd", b, off)
    return (t - GPS0) + frac


def week_sow(s):
    week = int(s // 604800)
    return week, s - week * 604800.0


def own_seconds(sys_, s):
    """GPS seconds to the system's own time scale, counted from its week 0."""
    if sys_ == gen.SYS_GAL:
        return s - 1024 * 604800.0
    if sys_ == gen.SYS_BDS:
        return s - 14.0 - 1356 * 604800.0
    return s


class Kepler:
    def __init__(self, nav, off):
        sat, sys_, prn = struct.unpack_from("<hBB", nav, off)
        self.sat, self.sys = sat, sys_
        week, toe = week_sow(own_seconds(sys_, gps_seconds(nav, off + 32)))
        toc = own_seconds(sys_, gps_seconds(nav, off + 48)) - week * 604800.0
        v = struct.unpack_from("<21d", nav, off + 80)
        self.case = {"system": SYSTEMS[sys_], "prn": prn, "week": week, "toe": toe, "toc": toc,
                     "sqrtA": math.sqrt(v[0]), "e": v[1], "i0": v[2], "Omega0": v[3], "omega": v[4], "M0": v[5],
                     "deltaN": v[6], "OmegaDot": v[7], "IDOT": v[8], "Crc": v[9], "Crs": v[10], "Cuc": v[11],
                     "Cus": v[12], "Cic": v[13], "Cis": v[14], "af0": v[17], "af1": v[18], "af2": v[19]}
        self.tgd = v[20]
        self.lam = gen.LAM_B1I if sys_ == gen.SYS_BDS else gen.LAM_L1

    def state(self, t):  # t: GPS seconds
        c = dict(self.case)
        c["t"] = dict(zip(("week", "sow"), week_sow(t)))
        p, v, clk, drift = oo.keplerian(c)
        return np.array(p), np.array(v), clk, drift


class Glonass:
    def __init__(self, nav, off):
        self.sat, _, _, k = struct.unpack_from("<hhii", nav, off)
        self.sys, self.tgd = gen.SYS_GLO, 0.0
        self.toe = gps_seconds(nav, off + 24)
        v = struct.unpack_from("<11d", nav, off + 56)
        self.pos, self.vel, self.acc, self.tauN, self.gammaN = list(v[0:3]), list(v[3:6]), list(v[6:9]), v[9], v[10]
        self.lam = C / (1602e6 + k * 562.5e3)

    def state(self, t):
        c = {"t": dict(zip(("week", "sow"), week_sow(t))), "toe": dict(zip(("week", "sow"), week_sow(self.toe))),
             "pos": self.pos, "vel": self.vel, "acc": self.acc, "tauN": self.tauN, "gammaN": self.gammaN}
        p, v, clk, drift = oo.glonass(c)
        return np.array(p), np.array(v), clk, drift


def satellites(nav):
    out = {}
    for k in range(198):
        sat, sys_ = struct.unpack_from("<hB", nav, k * EPH_SIZE)
        if sat != 0 and sys_ in SYSTEMS:
            out[sat] = Kepler(nav, k * EPH_SIZE)
    for k in range(27):
        sat, slot = struct.unpack_from("<hh", nav, GEPH_AT + k * GEPH_SIZE)
        if sat != 0 and slot > 0:
            out[sat] = Glonass(nav, GEPH_AT + k * GEPH_SIZE)
    return out


def geodetic(r):
    e2 = WGS_F * (2.0 - WGS_F)
    p = math.hypot(r[0], r[1])
    lat = math.atan2(r[2], p * (1.0 - e2))
    for _ in range(10):
        n = WGS_A / math.sqrt(1.0 - e2 * math.sin(lat) ** 2)
        lat = math.atan2(r[2] + e2 * n * math.sin(lat), p)
    n = WGS_A / math.sqrt(1.0 - e2 * math.sin(lat) ** 2)
    h = p / math.cos(lat) - n if abs(lat) < 1.4 else r[2] / math.sin(lat) - n * (1.0 - e2)
    return lat, math.atan2(r[1], r[0]), h


def main():
    nav = open(sys.argv[1], "rb").read()[:NAV_SIZE]
    rec = open(sys.argv[2], "rb").read()
    ion = struct.unpack_from("<8d", nav, ION_GPS_AT)
    sats = satellites(nav)
    count = min(struct.unpack_from("<i", rec, COUNT_AT)[0], 128)
    obs = []
    for i in range(count):
        off = OBS_AT + OBS_SIZE * i
        sat, receiver = struct.unpack_from("<BB", rec, off + 16)
        P = struct.unpack_from("<d", rec, off + 64)[0]
        if receiver != 1 or P == 0.0 or sat not in sats or rec[USED_AT + sat - 1] == 0:
            continue
        obs.append((sats[sat], P, gps_seconds(rec, off)))
    systems = sorted({s.sys for s, _, _ in obs})
    if len(obs) < 3 + len(systems):
        sys.exit("too few satellites: %d" % len(obs))

    x = np.zeros(3 + len(systems))  # position, then one clock (m) per system
    for _ in range(20):
        placed = np.linalg.norm(x[:3]) > 1e6
        lat, lon, h = geodetic(x[:3]) if placed else (0.0, 0.0, 0.0)
        H, y, w = [], [], []
        for s, P, T in obs:
            col = 3 + systems.index(s.sys)
            rho, ttx, pr = gen.exact_range(s, x[:3], T - x[col] / C)
            _, _, clk, _ = s.state(ttx)
            los = (pr - x[:3]) / rho
            atm, sinel = 0.0, 1.0
            if placed:
                az, el = gen.azel(lat, lon, los)
                week, tow = week_sow(T)
                atm = (gen.klobuchar(tow, ion, lat, lon, az, el) * (s.lam / gen.LAM_L1) ** 2 +
                       gen.saastamoinen(lat, h, el))
                sinel = max(math.sin(el), 0.1)
            row = [-los[0], -los[1], -los[2]] + [0.0] * len(systems)
            row[col] = 1.0
            H.append(row)
            y.append(P - (rho + x[col] - C * clk + C * s.tgd + atm))
            w.append(1.0 / math.sqrt(1.0 + 1.0 / sinel))
        W = np.array(w)
        dx, *_ = np.linalg.lstsq(np.array(H) * W[:, None], np.array(y) * W, rcond=None)
        x += dx
        if np.linalg.norm(dx) < 1e-5:
            break
    print("%.4f %.4f %.4f %d" % (x[0], x[1], x[2], len(obs)))


if __name__ == "__main__":
    main()
