#!/usr/bin/python3
"""Writes stream fixture pairs for the makers' formats beyond GREIS and UBX: per pair
NAME.<format number>.bin (the bytes as the receiver sends them) and NAME.expect (the
decode they must give, in the lines tests/rcv/test_streams.cpp prints).

  stream_pairs.py [directory]      (default: tests/rcv/streams beside this tool)

The lines: "epoch WEEK TOW n=COUNT" (or "epoch at SECONDS n=COUNT" for a time before 1980,
known only within its repeat period) and one line per observation and filled slot for
each epoch handed out; "eph SAT ..." for each ephemeris stored; "drops signals=N epochs=M"
at the end.  Every frame is packed here field by field from the maker's published message layout,
and every expected line is worked out from the same field values with the layout's
scale factors and the carrier frequencies of the signal documents.  Nothing here is
taken from the decoders under test: a misreading shared by packer and decoder is
what these pairs are meant to catch, so the expectations never run the decoder.
"""
import os
import struct
import sys

import crcmod

HERE = os.path.dirname(os.path.abspath(__file__))
C = 299792458.0

# carrier frequencies (Hz) of the signal documents
F_L1, F_L2, F_L5 = 1575.42e6, 1227.60e6, 1176.45e6
F_E5B, F_B1I = 1207.14e6, 1561.098e6


def f_g1(k):
    return 1602.0e6 + 562500.0 * k


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def obs_line(sat, slot, code, p, l, d, s, i):
    return "%s %d %s P=%.3f L=%.3f D=%.3f S=%d I=%d" % (sat, slot, code, p, l, d, s, i)


def epoch_head(week, tow, n):
    return "epoch %d %.3f n=%d" % (week, tow, n)


def eph_line(sid, e):
    """An ephemeris as the replay prints it (angles in rad, rates in rad/s)."""
    return ("eph %s iode=%d iodc=%d week=%d toe=%d %.3f svh=%d A=%.3f e=%.12f i0=%.12f OMG0=%.12f omg=%.12f "
            "M0=%.12f deln=%.6e OMGd=%.6e idot=%.6e crc=%.4f crs=%.4f cuc=%.6e cus=%.6e cic=%.6e cis=%.6e "
            "af0=%.6e af1=%.6e af2=%.6e tgd=%.6e" %
            (sid, e["iode"], e["iodc"], e["week"], e["week"], e["toe"], e.get("svh", 0), e["A"], e["e"], e["i0"],
             e["Omega0"], e["omega"], e["M0"], e["dn"], e["OmegaDot"], e["idot"], e["crc"], e["crs"], e["cuc"],
             e["cus"], e["cic"], e["cis"], e["af0"], e["af1"], e["af2"], e["tgd"]))


# One GPS broadcast ephemeris (A in m, angles in rad, rates in rad/s), the same for every
# format that carries decoded ephemerides
GPS_EPH = {"iode": 77, "iodc": 333, "week": 2300, "toe": 349200.0, "toc": 349200.0, "A": 26560123.456789,
           "e": 0.0123456789012, "i0": 0.961234567891, "Omega0": -2.123456789012, "omega": 0.712345678901,
           "M0": 1.234567890123, "dn": 4.56789e-9, "OmegaDot": -8.12345e-9, "idot": 2.34567e-10, "crc": 234.5625,
           "crs": -45.28125, "cuc": -2.41354e-6, "cus": 7.98702e-6, "cic": 1.11759e-7, "cis": -5.58794e-8,
           "af0": 1.23456e-4, "af1": -3.41061e-12, "af2": 0.0, "tgd": -1.11759e-8}


def drops(signals=0, epochs=0):
    return "drops signals=%d epochs=%d" % (signals, epochs)


# ------------------------------------------------------------------ Septentrio SBF

crc_ccitt = crcmod.mkCrcFun(0x11021, initCrc=0, rev=False, xorOut=0)

# SBF signal number -> (carrier frequency, or None for GLONASS L1, RINEX code, observation
# slot of the receiver: the first, second or third band it tracks of that system)
SBF_SIG = {0: (F_L1, "1C", 0), 2: (F_L2, "2W", 1), 8: (None, "1C", 0), 17: (F_L1, "1C", 0),
           20: (F_L5, "5Q", 1), 28: (F_B1I, "2I", 0)}
# SVID ranges of the measurement blocks: (first SVID, last, letter, PRN offset)
SBF_SVID = [(1, 37, "G", 0), (38, 61, "R", 37), (71, 102, "E", 70), (141, 177, "C", 140)]


def sbf_block(num, tow_ms, week, body):
    data = struct.pack("<HHIH", num, 0, tow_ms, week) + body
    while (len(data) + 4) % 4:
        data += b"\x00"
    data = data[:2] + struct.pack("<H", len(data) + 4) + data[4:]
    return b"$@" + struct.pack("<H", crc_ccitt(data)) + data


def sbf_svid(svid):
    for lo, hi, letter, off in SBF_SVID:
        if lo <= svid <= hi:
            return "%s%02d" % (letter, svid - off)
    raise ValueError(svid)


def sbf_cn0(sig, cn0):
    """C/N0 in dB-Hz as the block description gives it: 0.25 dB-Hz units, plus 10 dB-Hz
    for every signal but the P(Y) ones (1, 2); the decode keeps 0.25 dB-Hz units."""
    return cn0 + (0 if sig in (1, 2) else 40)


def sbf_measepoch(tow_ms, week, sats, lock_table):
    """sats: [{svid, sig, k, code_mm, dopp, carr, cn0, lock, half, t2: [{sig, code_off, carr,
    dopp_off, cn0, lock}]}] with carrier and offsets in the block's integer units.
    Returns (block, expected lines)."""
    sub = b""
    out = [epoch_head(week, tow_ms / 1000.0, len(sats))]
    for s in sats:
        cmsb, clsb = divmod(s["carr"], 65536)
        info = (4 if s.get("half") else 0) | ((s.get("k", 0) + 8) << 3)
        sub += struct.pack("<BBBBIiHbBHBB", 0, s["sig"], s["svid"], s["code_mm"] >> 32, s["code_mm"] & 0xFFFFFFFF,
                           s["dopp"], clsb, cmsb, s["cn0"], s["lock"], info, len(s.get("t2", [])))
        freq, code, slot = SBF_SIG[s["sig"]]
        f1 = freq or f_g1(s.get("k", 0))
        sid = sbf_svid(s["svid"])
        p1 = s["code_mm"] * 0.001
        l1 = p1 * f1 / C + s["carr"] * 0.001
        d1 = s["dopp"] * 1e-4
        lli = 2 if s.get("half") else 0
        key = (sid, s["sig"])
        if s["lock"] < lock_table.get(key, 0):
            lli |= 1
        lock_table[key] = s["lock"]
        slots = {slot: obs_line(sid, slot, code, p1, l1, f32(d1), sbf_cn0(s["sig"], s["cn0"]), lli)}
        for t in s.get("t2", []):
            omsb, olsb = divmod(t["code_off"], 65536)
            dmsb, dlsb = divmod(t["dopp_off"], 65536)
            c2msb, c2lsb = divmod(t["carr"], 65536)
            sub += struct.pack("<BBBBbBHHH", t["sig"], t["lock"], t["cn0"], (omsb & 7) | ((dmsb & 31) << 3), c2msb, 0,
                               olsb, c2lsb, dlsb)
            f2, code2, slot2 = SBF_SIG[t["sig"]]
            p2 = p1 + t["code_off"] * 0.001
            l2 = f2 * p2 / C + t["carr"] * 0.001
            d2 = d1 * f2 / f1 + t["dopp_off"] * 1e-4
            key2 = (sid, t["sig"])
            lli2 = 1 if t["lock"] < lock_table.get(key2, 0) else 0
            lock_table[key2] = t["lock"]
            slots[slot2] = obs_line(sid, slot2, code2, p2, l2, f32(d2), sbf_cn0(t["sig"], t["cn0"]), lli2)
        out += [slots[k] for k in sorted(slots)]
    body = struct.pack("<BBBBBB", len(sats), 20, 12, 0, 0, 0) + sub
    return sbf_block(4027, tow_ms, week, body), out


def sbf_pairs():
    # GPS L1 C/A with L2 P(Y) behind it, GLONASS L1 at frequency number -2, Galileo E1 with
    # E5a, BeiDou B1I; pseudoranges above 2^32 mm so the code MSB counts.
    def sats(k):
        return [
            {"svid": 5, "sig": 0, "code_mm": 21000000123 + 7 * k, "dopp": -12345678, "carr": -195374 + k, "cn0": 160,
             "lock": 30 + k, "t2": [{"sig": 2, "code_off": 3210, "carr": 4321, "dopp_off": -150, "cn0": 170,
                                     "lock": 30 + k}]},
            {"svid": 40, "sig": 8, "k": -2, "code_mm": 19500000500 + k, "dopp": 23456789, "carr": 77777, "cn0": 150,
             "lock": 200 + k, "half": k == 0},
            {"svid": 81, "sig": 17, "code_mm": 24000000999 + k, "dopp": 5550000, "carr": -1000, "cn0": 155,
             "lock": 100, "t2": [{"sig": 20, "code_off": -2500, "carr": -7000, "dopp_off": 320, "cn0": 148,
                                  "lock": 90}]},
            {"svid": 167, "sig": 28, "code_mm": 38000000000 + k, "dopp": -900000, "carr": 65535, "cn0": 120,
             "lock": 400},
        ]

    lock, data, exp = {}, b"", []
    for k, tow in enumerate((345600000, 345601000, 345602000)):
        s = sats(k)
        if k == 2:  # Galileo E1 and GPS L2 P(Y) lose lock: their lock times restart
            s[2]["lock"] = 20
            s[0]["t2"][0]["lock"] = 1
        b, e = sbf_measepoch(tow, 2300, s, lock)
        data += b
        exp += e
    # GPSNav: a decoded GPS ephemeris, angles in semicircles, the week modulo 1024 (widened
    # by the time of the measurement epochs)
    e, pi = GPS_EPH, 3.1415926535898
    body = struct.pack("<BBHBBBBHBBBBfIfffffdfdfdIfdfdfdffHH", 5, 0, e["week"] % 1024, 0, 2, 0, 0, e["iodc"],
                       e["iode"], e["iode"], 0, 0, f32(e["tgd"]), int(e["toc"]), f32(e["af2"]), f32(e["af1"]),
                       f32(e["af0"]), f32(e["crs"]), f32(e["dn"] / pi), e["M0"] / pi, f32(e["cuc"]), e["e"],
                       f32(e["cus"]), e["A"] ** 0.5, int(e["toe"]), f32(e["cic"]), e["Omega0"] / pi, f32(e["cis"]),
                       e["i0"] / pi, f32(e["crc"]), e["omega"] / pi, f32(e["OmegaDot"] / pi), f32(e["idot"] / pi),
                       e["week"] % 1024, e["week"] % 1024)
    data += sbf_block(5891, 345602500, 2300, body)
    conv = {k: f32(e[k]) for k in ("tgd", "af2", "af1", "af0", "crs", "cuc", "cus", "cic", "cis", "crc")}
    conv.update({k: f32(e[k] / pi) * pi for k in ("dn", "OmegaDot", "idot")})
    conv.update({k: e[k] / pi * pi for k in ("M0", "Omega0", "i0", "omega")})
    exp.append(eph_line("G05", dict(e, A=e["A"] ** 0.5 * e["A"] ** 0.5, **conv)))
    return {"sbf_meas": (13, data, exp + [drops()])}


# ------------------------------------------------------------------ NovAtel OEM4 / OEM3

sys.path.insert(0, HERE)
import novatel_pack  # noqa: E402  (packs the logs from the published layouts)

# OEM4 channel tracking status: system (bits 16-18) and signal type (bits 21-25) -> (letter,
# RINEX code, slot) as the OEM4 log documentation names the signals.
OEM4_SIG = {(0, 0): ("G", "1C", 0), (0, 9): ("G", "2D", 1), (1, 0): ("R", "1C", 0), (3, 2): ("E", "1C", 0),
            (3, 12): ("E", "5Q", 1), (4, 0): ("C", "2I", 0)}


def oem4_status(sysno, sig, parity=True, half=False):
    """Tracking state 4 (phase lock loop), phase and code locked, parity known."""
    return 4 | 1 << 10 | (1 << 11 if parity else 0) | 1 << 12 | sysno << 16 | sig << 21 | (1 << 28 if half else 0)


def range_stream(fmt_recs, table, prn_of, kept=lambda r: True):
    """RANGEB logs of three epochs (frames, expected lines) from records fmt_recs(k):
    phase = minus the accumulated Doppler, C/N0 x 4 rounded, a slip when the lock time grew
    by less than the 1 s between epochs, bit 1 parity unknown, bit 6 half cycle added."""
    msgs, exp, lock = [], [], {}
    for k in range(3):
        rs = fmt_recs(k)
        for r in rs:
            r["status"] = oem4_status(r["sys"], r["sig"], r.get("parity", True), r.get("half", False))
        msgs.append(novatel_pack.oem4_frame({"log": "RANGEB", "week": 2300, "ms": 345600000 + 1000 * k,
                                             "records": rs}))
        sats, order = {}, []
        for r in rs:
            if (r["sys"], r["sig"]) not in table or not kept(r):
                continue
            letter, code, slot = table[(r["sys"], r["sig"])]
            sid = "%s%02d" % (letter, prn_of(letter, r["prn"]))
            if sid not in sats:
                sats[sid] = {}
                order.append(sid)
            lli = 0
            if (sid, slot) in lock:
                if f32(r["locktime"]) - lock[(sid, slot)] + 0.05 <= 1.0:
                    lli |= 1
            lock[(sid, slot)] = f32(r["locktime"])
            lli |= (0 if r.get("parity", True) else 2) | (0x40 if r.get("half") else 0)
            sats[sid][slot] = obs_line(sid, slot, code, r["psr"], -r["adr"], f32(r["dopp"]),
                                       int(f32(r["cn0"]) * 4 + 0.5), lli)
        exp.append(epoch_head(2300, 345600.0 + k, len(order)))
        for sid in order:
            exp += [sats[sid][s] for s in sorted(sats[sid])]
    return b"".join(msgs), exp + [drops()]


def range_recs(k, beidou_prn):
    """GPS L1 C/A and L2 P (semi-codeless), GLONASS L1 (parity known from the second
    epoch), Galileo E1C and E5a, BeiDou B1I; GPS L1 loses lock in the third epoch."""
    return [
        {"prn": 5, "sys": 0, "sig": 0, "psr": 21000000.125 + k, "adr": -110355550.25 - 5.25 * k,
         "dopp": -1234.5, "cn0": 45.3, "locktime": 0.5 if k == 2 else 100.0 + k},
        {"prn": 5, "sys": 0, "sig": 9, "psr": 21000003.5 + k, "adr": -85991500.75 - 4.09 * k,
         "dopp": -961.25, "cn0": 38.0, "locktime": 90.0 + k, "half": k == 1},
        {"prn": 40, "glofreq": 5, "sys": 1, "sig": 0, "psr": 19500000.5 + k, "adr": -104128992.5,
         "dopp": 2345.75, "cn0": 41.9, "locktime": 50.0 + k, "parity": k != 0},
        {"prn": 11, "sys": 3, "sig": 2, "psr": 24000001.0 + k, "adr": -126120855.5, "dopp": 555.0,
         "cn0": 47.6, "locktime": 300.0 + k},
        {"prn": 11, "sys": 3, "sig": 12, "psr": 23999998.5 + k, "adr": -94181142.25, "dopp": 414.5,
         "cn0": 44.1, "locktime": 300.0 + k},
        {"prn": beidou_prn, "sys": 4, "sig": 0, "psr": 38000000.0 + k, "adr": -197876037.5, "dopp": -90.0,
         "cn0": 36.2, "locktime": 20.0 + k},
    ]


def oem4_pairs():
    data, exp = range_stream(lambda k: range_recs(k, 27), OEM4_SIG, lambda l, p: p - 37 if l == "R" else p)
    e = GPS_EPH
    f = dict(e, prn=5, tow=345600.0, health=0, iode1=e["iode"], iode2=e["iode"], ura=2.0)
    data += novatel_pack.oem4_frame({"log": "GPSEPHEM", "week": 2300, "ms": 345603000, "fields": f})
    return {"oem4_range": (2, data, exp[:-1] + [eph_line("G05", e), exp[-1]])}


# Tersus logs: the OEM4 frame with its own signal table (BeiDou B1I is "1I", Galileo E5a
# is the third slot; GPS L2C, Galileo E5b and GLONASS L2 C/A are left out without options)
TERSUS_SIG = {(0, 0): ("G", "1C", 0), (0, 9): ("G", "2D", 1), (1, 0): ("R", "1C", 0), (3, 2): ("E", "1C", 0),
              (3, 12): ("E", "5Q", 2), (4, 0): ("C", "1I", 0), (4, 1): ("C", "7I", 1)}


def tersus_pairs():
    def recs(k):
        r = range_recs(k, 187)  # BeiDou PRN + 160
        r.append({"prn": 187, "sys": 4, "sig": 1, "psr": 38000001.0 + k, "adr": -152000000.25, "dopp": -70.0,
                  "cn0": 35.0, "locktime": 20.0 + k})
        r.append({"prn": 11, "sys": 3, "sig": 17, "psr": 24000002.0, "adr": -1.0, "dopp": 1.0, "cn0": 40.0,
                  "locktime": 1.0})
        r.append({"prn": 40, "glofreq": 5, "sys": 1, "sig": 1, "psr": 19500002.0, "adr": -1.0, "dopp": 1.0,
                  "cn0": 40.0, "locktime": 1.0})
        return r

    data, exp = range_stream(recs, TERSUS_SIG, lambda l, p: p - 37 if l == "R" else p - 160 if l == "C" else p,
                             kept=lambda r: r["sys"] != 1 or r.get("parity", True))  # GLONASS needs parity
    return {"tersus_range": (15, data, exp)}


def oem3_pairs():
    """RGEB: slot 0 is L1 C/A, slot 1 (status bit 20) L2 P; system in status bits 15-17
    (1 GLONASS, 2 SBAS, else GPS), parity known in bit 10."""
    def recs(k):
        return [
            {"prn": 7, "sys": 0, "l2": 0, "psr": 22000000.25 + k, "adr": -115610783.5 - 5.25 * k, "dopp": -1500.25,
             "cn0": 44.6, "locktime": 200.0 + k, "parity": 1},
            {"prn": 7, "sys": 0, "l2": 1, "psr": 22000002.75 + k, "adr": -90086000.25 - 4.09 * k, "dopp": -1168.75,
             "cn0": 39.2, "locktime": 150.0 + k, "parity": 1},
            {"prn": 3, "sys": 1, "l2": 0, "psr": 20000000.0 + k, "adr": -106904000.5, "dopp": 800.5, "cn0": 42.0,
             "locktime": 60.0 + k, "parity": k % 2},
            {"prn": 122, "sys": 2, "l2": 0, "psr": 38000000.5 + k, "adr": -199690000.75, "dopp": 12.25, "cn0": 40.4,
             "locktime": 1000.0 + k, "parity": 1},
        ]

    msgs, exp, lock = [], [], {}
    letter = {0: "G", 1: "R", 2: ""}
    for k in range(3):
        rs = recs(k)
        if k == 2:
            rs[1]["locktime"] = 3.0  # L2 lost lock
        for r in rs:
            r["status"] = r["sys"] << 15 | r["parity"] << 10 | r["l2"] << 20
        msgs.append(novatel_pack.oem3_frame({"log": "RGEB", "fields": {"week": 2300, "secs": 432000.0 + k},
                                             "records": rs}))
        sats, order = {}, []
        for r in rs:
            slot = r["l2"]
            sid = ("%s%02d" % (letter[r["sys"]], r["prn"])) if r["sys"] != 2 else "%d" % r["prn"]
            if sid not in sats:
                sats[sid] = {}
                order.append(sid)
            old = lock.get((sid, slot))
            lost = old is not None and f32(r["locktime"]) - old[0] + 0.05 < 1.0
            lost = lost or (old is not None and r["parity"] != old[1])  # no parity before the first
            lock[(sid, slot)] = (f32(r["locktime"]), r["parity"])
            lli = (int(lost) | r["parity"] << 1) ^ 2
            sats[sid][slot] = obs_line(sid, slot, "2P" if slot else "1C", r["psr"], -r["adr"], f32(r["dopp"]),
                                       int(f32(r["cn0"]) * 4 + 0.5), lli)
        exp.append(epoch_head(2300, 432000.0 + k, len(order)))
        for sid in order:
            exp += [sats[sid][s] for s in sorted(sats[sid])]
    return {"oem3_rgeb": (3, b"".join(msgs), exp + [drops()])}


# ------------------------------------------------------------------ SkyTraq

import stq_pack  # noqa: E402  (packs SkyTraq messages from their field values)


def stq_expect(week, tow_ms, blocks, sid_of):
    """One observation per block in slot 0: range, phase and Doppler when their flag
    (bits 0, 2, 1) is set, C/N0 in 0.25 dB-Hz, the slip flag (bit 3) only beside a phase."""
    out = [epoch_head(week, tow_ms / 1000.0, len(blocks))]
    for b in blocks:
        sid, code = sid_of(b)
        fl = b["flags"]
        cp = b["cp"] if fl & 4 else 0.0
        out.append(obs_line(sid, 0, code, b["pr"] if fl & 1 else 0.0, cp, f32(b["dop"]) if fl & 2 else 0.0,
                            b["cn0"] * 4, (fl >> 3 & 1) if cp else 0))
    return out


def stq_pairs():
    week = 2300
    data, exp = b"", []

    def dd_sid(b):  # PRN ranges of the raw measurement message
        p = b["prn"]
        if p <= 32:
            return "G%02d" % p, "1C"
        if 65 <= p <= 91:
            return "R%02d" % (p - 64), "1C"
        return "C%02d" % (p - 200), "1I"

    for k in range(2):
        tow = 518400000 + 1000 * k
        blocks = [
            {"prn": 12, "cn0": 44, "pr": 23000000.5 + k, "cp": 120865000.25 + 5.25 * k, "dop": -250.5, "flags": 7},
            {"prn": 68, "cn0": 40, "pr": 21000000.25 + k, "cp": 112290000.5, "dop": 1000.25,
             "flags": 15 if k == 1 else 7},
            {"prn": 210, "cn0": 35, "pr": 37000000.75 + k, "cp": 0.0, "dop": 33.5, "flags": 11},
        ]
        data += stq_pack.message({"m": "time", "iod": 5 + k, "week": week, "tow": tow})
        data += stq_pack.message({"m": "raw", "iod": 5 + k, "blocks": blocks})
        exp += stq_expect(week, tow, blocks, dd_sid)
    # extended raw measurements: system from the GNSS type (0 GPS, 1 SBAS, 2 GLONASS, 3 Galileo, 5 BeiDou)
    letters = {0: "G", 2: "R", 3: "E", 5: "C"}

    def e5_sid(b):
        if b["gnss"] == 1:
            return "%d" % b["sv"], "1C"
        return "%s%02d" % (letters[b["gnss"]], b["sv"]), "1I" if b["gnss"] == 5 else "1C"

    tow = 518402000
    blocks = [
        {"gnss": 0, "sv": 12, "cn0": 44, "pr": 23000002.5, "cp": 120865010.75, "dop": -250.5, "flags": 7},
        {"gnss": 2, "sv": 4, "freq": 6, "cn0": 40, "pr": 21000002.25, "cp": 112290000.5, "dop": 1000.25, "flags": 7},
        {"gnss": 3, "sv": 19, "cn0": 41, "pr": 25000000.0, "cp": 131375886.5, "dop": -11.75, "flags": 5},
        {"gnss": 1, "sv": 127, "cn0": 38, "pr": 38500000.0, "cp": 202318865.25, "dop": 2.5, "flags": 7},
        {"gnss": 5, "sv": 21, "cn0": 33, "pr": 39000000.0, "cp": 204946383.5, "dop": -1.25, "flags": 7},
    ]
    data += stq_pack.message({"m": "rawx", "iod": 7, "week": week, "tow": tow, "blocks": blocks})
    exp += stq_expect(week, tow, blocks, e5_sid)
    return {"stq_raw": (7, data, exp + [drops()])}


# ------------------------------------------------------------------ NVS BINR


def nvs_frame(mid, payload):
    """DLE, id, payload with every DLE doubled, DLE ETX."""
    out = bytearray([0x10])
    for b in bytes([mid]) + payload:
        out += bytes([b, 0x10]) if b == 0x10 else bytes([b])
    return bytes(out + b"\x10\x03")


def nvs_pairs():
    """Raw measurements 0xF5: time of week and time shift in ms, blocks of signal type (1
    GLONASS, 2 GPS, 4 SBAS with PRN - 120), PRN, frequency, SNR (dB-Hz), phase (cycles),
    pseudorange (ms), Doppler (Hz) and flags (bit 3: a new lock)."""
    data, exp, prev = b"", [], {}
    for k in range(2):
        tow, shift = 259200000.0 + 1000 * k + 0.4, -0.1
        blocks = [
            {"type": 2, "prn": 9, "snr": 45, "L": 115000000.25 + 5 * k, "P": 72.123456789 + 3e-6 * k, "D": -875.5,
             "flags": 8 if k else 0},
            {"type": 1, "prn": 5, "k": 250, "snr": 39, "L": 108000000.5, "P": 68.5, "D": 1200.25, "flags": 8},
            {"type": 4, "prn": 3, "snr": 37, "L": 200000000.75, "P": 128.0, "D": 1.5, "flags": 0},
        ]
        p = struct.pack("<dHd", tow, 2300, shift) + bytes(9)
        for b in blocks:
            p += struct.pack("<BBBbdddBB", b["type"], b["prn"], b.get("k", 0), b["snr"], b["L"], b["P"], b["D"],
                             b["flags"], 0)
        data += nvs_frame(0xF5, p)
        t = tow + shift
        r = int(t / 10 + 0.5) * 10  # the epoch on whole 10 ms
        exp.append(epoch_head(2300, r * 0.001, len(blocks)))
        for b in blocks:
            sid = {2: "G%02d", 1: "R%02d", 4: "%d"}[b["type"]] % (b["prn"] + (120 if b["type"] == 4 else 0))
            new = b["flags"] & 8 and not prev.get(sid, 0) & 8
            prev[sid] = b["flags"]
            exp.append(obs_line(sid, 0, "1C", (b["P"] - (t - r)) * C * 0.001, b["L"], f32(b["D"]),
                                int(b["snr"] * 4 + 0.5) & 0xFF, 1 if new else 0))
    # 0xF7: a GPS ephemeris in the receiver's units (ms, rad/ms, ms/ms^2)
    e = GPS_EPH
    rec = struct.pack("<ffdfdfddfdfdfdddfdfffhhhhhH", f32(e["crs"]), f32(e["dn"] / 1000), e["M0"], f32(e["cuc"]),
                      e["e"], f32(e["cus"]), e["A"] ** 0.5, e["toe"] * 1000, f32(e["cic"]), e["Omega0"],
                      f32(e["cis"]), e["i0"], f32(e["crc"]), e["omega"], e["OmegaDot"] / 1000, e["idot"] / 1000,
                      e["tgd"] * 1000, e["toc"] * 1000, e["af2"] / 1000, e["af1"], e["af0"] * 1000, 2,
                      e["iode"], e["iodc"], 1, 0, e["week"])
    data += nvs_frame(0xF7, struct.pack("<BB", 1, 9) + rec)
    conv = {"crs": f32(e["crs"]), "dn": f32(e["dn"] / 1000) * 1000, "cuc": f32(e["cuc"]), "cus": f32(e["cus"]),
            "cic": f32(e["cic"]), "cis": f32(e["cis"]), "crc": f32(e["crc"]),
            "OmegaDot": e["OmegaDot"] / 1000 * 1000, "idot": e["idot"] / 1000 * 1000,
            "tgd": f32(e["tgd"] * 1000) * 0.001, "af2": f32(e["af2"] / 1000) * 1000, "af1": f32(e["af1"]),
            "af0": f32(e["af0"] * 1000) * 0.001, "A": e["A"] ** 0.5 * e["A"] ** 0.5}
    exp.append(eph_line("G09", dict(e, **conv)))
    return {"nvs_f5": (10, data, exp + [drops()])}


# ------------------------------------------------------------------ BINEX

import binex_pack  # noqa: E402  (packs BINEX frames from their field values)

# BINEX 0x7F-05 signal codes used here, per system number: code -> (RINEX code, slot, wavelength
# or None for GLONASS L1 of the satellite's frequency number)
BNX_SIG = {0: {0: ("1C", 0, C / F_L1), 10: ("2W", 1, C / F_L2), 25: ("5Q", 2, C / F_L5)},
           1: {0: ("1C", 0, None)},
           3: {0: ("1C", 0, C / F_L1), 12: ("7Q", 1, C / F_E5B)}}
BNX_LETTER = {0: "G", 1: "R", 3: "E"}


def bnx_pairs():
    """Prototyping observation records 0x7F-05: ranges in mm (the first observation of a
    satellite in full, the others as 16-bit differences), phases as 22-bit offsets from
    the range in 0.02 mm, Doppler in 1/256 Hz when flag value 0 has bit 0x04, C/N0 in
    0.4 dB-Hz plus 2-bit 0.1 dB-Hz corrections, the GLONASS frequency number in bits 5-2
    of flag value 2."""
    data, exp = b"", []
    for k in range(2):
        sats = [
            {"prn": 14, "sys": 0, "obs": [
                {"code": 0, "snr": 110, "snr_adj": 1, "range_mm": 21456789012 + 1000 * k, "ph": 123456 + k,
                 "flags": [[0, 0x04]], "dop": -256 * 1500 - 64},
                {"code": 10, "snr": 95, "delta_mm": 4321, "ph": -234567},
                {"code": 25, "snr": 105, "delta_mm": -1234, "ph": 345678, "slip": k == 1}]},
            {"prn": 6, "sys": 1, "obs": [
                {"code": 0, "snr": 100, "range_mm": 20111222333 + 1000 * k, "ph": -1000,
                 "flags": [[0, 0x04], [2, ((-3) & 15) << 2]], "dop": 256 * 800 + 128}]},
            {"prn": 30, "sys": 3, "obs": [
                {"code": 0, "snr": 112, "range_mm": 25999888777 + 1000 * k, "ph": 5, "snr_adj2": -1},
                {"code": 12, "snr": 108, "delta_mm": 2500, "ph": 77777}]},
        ]
        secs = 2300 * 604800 + 345600 + 30 * k
        data += binex_pack.rec7f05({"minutes": secs // 60, "ms": secs % 60 * 1000, "sats": sats})
        exp.append(epoch_head(2300, 345600.0 + 30 * k, len(sats)))
        for s in sats:
            sid = "%s%02d" % (BNX_LETTER[s["sys"]], s["prn"])
            r0 = s["obs"][0]["range_mm"] * 0.001
            for o in s["obs"]:
                code, slot, wl = BNX_SIG[s["sys"]][o["code"]]
                if wl is None:
                    wl = C / (1.602e9 + -3 * 562500)
                rng = r0 if o is s["obs"][0] else r0 + o["delta_mm"] * 0.001
                snr = o["snr"] * 0.4 + o.get("snr_adj", 0) * 0.1 + o.get("snr_adj2", 0) * 0.1
                dop = o["dop"] / 256.0 if "dop" in o else 0.0
                exp.append(obs_line(sid, slot, code, rng, (rng + o["ph"] * 0.00002) / wl, dop, int(snr * 4 + 0.5),
                                    1 if o.get("slip") else 0))
    # record 0x01-01: a GPS ephemeris with single-precision clock, harmonic and rate terms,
    # the rates in semicircles per second
    e = GPS_EPH
    pi = binex_pack.PI
    data += binex_pack.rec01(dict(e, subrec=1, prn=14, ttr=345600, toc=int(e["toc"]), sqrtA=e["A"] ** 0.5,
                                  acc=20.0, health=0, flags=0, fit=0))
    single = {k: f32(e[k]) for k in ("tgd", "af2", "af1", "af0", "cic", "crc", "cis", "crs", "cuc", "cus")}
    rates = {k: f32(e[k] / pi) * pi for k in ("dn", "OmegaDot", "idot")}
    exp.append(eph_line("G14", dict(e, A=e["A"] ** 0.5 * e["A"] ** 0.5, **single, **rates)))
    return {"binex_7f05": (11, data, exp + [drops()])}


# ------------------------------------------------------------------ Trimble RT17

import trimble_pack  # noqa: E402  (packs Trimble packets from their field values)


def rt17_pairs():
    """A GSOF position-time record gives the week; type-17 observation records follow,
    the first in the expanded layout cut into 100-byte pages, the second concise.
    flags1: bit 6 L1 present, bit 0 L2 present, bits 4/5 L1/L2 phase valid, bits 1/2 L1/L2
    slip; flags2: bit 0 L1 P code, bit 1 L2 P code, bit 2 L2 encrypted (W)."""
    week = 2300
    data = b"".join(trimble_pack.gsof({"records": [{"type": 1, "ms": 86400000, "week": week}]}))
    exp = []
    epochs = [
        (False, 86401000.0, [
            {"prn": 2, "f1": 0x71, "f2": 0x06, "snr": 45.3, "pr": 21000000.5, "ph": -110355550.25, "dop": -1234.5,
             "snr2": 38.9, "ph2": -85991507.5, "diff": 3.25},
            {"prn": 15, "f1": 0x53, "f2": 0x00, "snr": 41.0, "pr": 23000000.75, "ph": -120865000.5, "dop": 321.25,
             "snr2": 30.2, "ph2": -94180000.25, "diff": -1.5},
            {"prn": 29, "f1": 0x40, "f2": 0x01, "snr": 36.6, "pr": 24500000.0, "ph": -128750000.0, "dop": 50.0},
        ]),
        (True, 86402000.0, [
            {"prn": 2, "f1": 0x75, "f2": 0x06, "snr": 180, "pr": 21000001.5, "ph": -110355555.5, "dop": -1234.5,
             "snr2": 155, "ph2": -85991511.5, "diff": 3.25},
            {"prn": 15, "f1": 0x71, "f2": 0x02, "snr": 164, "pr": 23000001.75, "ph": -120865005.75, "dop": 321.25,
             "snr2": 120, "ph2": -94180004.25, "diff": -1.5},
        ]),
    ]
    for concise, ms, sats in epochs:
        data += b"".join(trimble_pack.rt17_type17({"ms": ms, "sats": sats, "concise": concise, "page": 100}))
        exp.append(epoch_head(week, ms * 0.001, len(sats)))
        for s in sats:
            f1, f2 = s["f1"], s["f2"]
            sid = "G%02d" % s["prn"]
            snr = (lambda v: int(v)) if concise else (lambda v: int(v * 4))
            exp.append(obs_line(sid, 0, "1P" if f2 & 1 else "1C", s["pr"], -s["ph"] if f1 & 0x10 else 0.0,
                                f32(s["dop"]), snr(s["snr"]), f1 >> 1 & 1))
            if f1 & 1 and f1 & 0x20:  # the L2 range comes with a valid L2 phase only; else the slot stays empty
                p2 = s["pr"] + (s["diff"] if not concise else f32(s["diff"]))
                code2 = "2W" if f2 & 4 else "2P" if f2 & 2 else "2C"
                exp.append(obs_line(sid, 1, code2, p2, -s["ph2"], 0.0, snr(s["snr2"]),
                                    (f1 >> 2 & 1) | (4 if f2 & 4 else 0)))
    pi = 3.1415926535898
    e = GPS_EPH
    data += trimble_pack.gpseph(dict(e, prn=2, ttr=345600, toc=int(e["toc"]), toe=int(e["toe"]), sqrtA=e["A"] ** 0.5))
    semi = {k: e[k] / pi * pi for k in ("dn", "M0", "cuc", "cus", "cic", "Omega0", "cis", "i0", "omega",
                                         "OmegaDot", "idot")}
    exp.append(eph_line("G02", dict(e, A=e["A"] ** 0.5 * e["A"] ** 0.5, **semi)))
    return {"rt17_type17": (12, data, exp + [drops()])}


# ------------------------------------------------------------------ CMR

LAM_L1, LAM_L2 = C / F_L1, C / F_L2


def cmr_pairs():
    """CMR type 0 from a base without a rover beside it: the epoch time stays within its
    240-s period (printed as seconds since 1970), the L1 range is the code phase within one
    light-millisecond (1/8 L1 cycles), the phases are carrier minus code (1/256 cycles),
    the L2 range the offset from L1 (0.01 m); C/N0 = 28 + 2 x quality dB-Hz; a changed slip
    counter marks a slip."""
    data, exp, seen = b"", [], {}
    for k in range(2):
        ms = 100000 + 1000 * k
        sats = [
            {"prn": 3, "code": 1234567 + 8 * k, "cmc": -12.5, "quality": 8, "slip": 4 + k,
             "l2": {"offset": 2.35, "code_bit": 0, "carrier": 100.25, "quality": 6, "slip": 9}},
            {"prn": 32, "pcode": True, "code": 7654321, "cmc": 3.75, "quality": 9, "slip": 1,
             "l2": {"offset": -1.5, "code_bit": 1, "carrier": -40.5, "quality": 5, "slip": 2}},
            {"prn": 17, "code": 42, "quality": 3, "slip": 0},
        ]
        for s in sats:
            s["range"] = s["code"] / 8.0 * LAM_L1
        data += trimble_pack.cmr_obs({"type": 0, "epoch_ms": ms, "sats": sats})
        exp.append("epoch at %.3f n=%d" % (ms * 0.001, len(sats)))
        for s in sats:
            sid = "G%02d" % s["prn"]
            lli = 1 if (sid, 0) in seen and seen[(sid, 0)] != s["slip"] else 0
            seen[(sid, 0)] = s["slip"]
            exp.append(obs_line(sid, 0, "1P" if s.get("pcode") else "1C", s["code"] * 0.125 * LAM_L1,
                                s.get("cmc", 0.0), 0.0, (28 + 2 * s["quality"]) * 4, lli))
            l2 = s.get("l2")
            if l2:
                lli2 = 1 if (sid, 1) in seen and seen[(sid, 1)] != l2["slip"] else 0
                seen[(sid, 1)] = l2["slip"]
                exp.append(obs_line(sid, 1, "2W" if l2["code_bit"] else "2P", l2["offset"], l2["carrier"], 0.0,
                                    (28 + 2 * l2["quality"]) * 4, lli2 | (4 if l2["code_bit"] else 0)))
    return {"cmr_obs": (14, data, exp + [drops()])}


# ------------------------------------------------------------------ Hemisphere Crescent

import math  # noqa: E402


def cres_frame(mid, data):
    """"$BIN", id, length, data, 16-bit sum of the data, CR LF."""
    return b"$BIN" + struct.pack("<HH", mid, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF) + b"\r\n"


def cres_snr(x):
    return int(x * 4 + 0.5)


def cres_pairs():
    data, exp, slips = b"", [], {}
    week = 2300
    # message 96: 12 channels of word A (PRN, signal count, slip counter), word B (bit 0 phase
    # valid, Doppler word / 16 in 1/4096 m/s), range (m), phase (m)
    for k in range(2):
        tow = 302400.0004 + k
        chans = [(5, 120, 3 + k, 1, -4 * 4096 * 300 - 7, 21000000.25 + k, 21000012.5 + k),
                 (19, 90, 8, 0, 4096 * 150, 23500000.75 + k, 0.0),
                 (133, 60, 1, 1, 100, 38000000.0 + k, 38000003.0 + k)]
        d = struct.pack("<xxHd", week, tow)
        for prn, count, slip, valid, dop, rng, ph in chans + [(0, 0, 0, 0, 0, 0.0, 0.0)] * (12 - len(chans)):
            wb = (dop * 16 | valid) & 0xFFFFFFFF
            d += struct.pack("<IIdd", prn | count << 8 | slip << 24, wb, rng, ph)
        data += cres_frame(96, d)
        exp.append(epoch_head(week, math.floor(tow * 1000 + 0.5) / 1000, len(chans)))
        for prn, count, slip, valid, dop, rng, ph in chans:
            sid = ("G%02d" % prn) if prn <= 32 else "%d" % prn
            wb = struct.unpack("<i", struct.pack("<I", (dop * 16 | valid) & 0xFFFFFFFF))[0]
            v = int(wb / 16)  # towards zero
            lli = 1 if k > 0 and slip > slips.get(sid, 0) else 0
            slips[sid] = slip
            exp.append(obs_line(sid, 0, "1C", rng, ph / LAM_L1 if valid else 0.0, f32(-(v / 4096.0) / LAM_L1),
                                cres_snr(10 * math.log10(count * 0.8192) + 30), lli))
    # message 76: L2 blocks (12 channels), L1 blocks (15), channel words (PRN, coarse range
    # in 256 m); per block word a (count, half-cycle bits, slip), b (Doppler in 1/512 with
    # sign bit 24, phase bits 22-16), c (range fraction in 1/256 m, phase bits 15-0); the
    # phase value is modulo 8192 cycles in 1/1024 cycle
    tow = 302402.0
    chans = [{"prn": 5, "p1": 21000002.25, "p2": 21000004.5, "phase1": 123.4, "phase2": -56.7, "dop": -153600,
              "count1": 3000, "count2": 1500, "slip": 4, "half": 0},
             {"prn": 24, "p1": 24000000.5, "p2": 0.0, "phase1": 0.2, "dop": 2048, "count1": 2000, "count2": 0,
              "slip": 0, "half": 2}]
    blocks1, blocks2, words = b"", b"", b""
    exp.append(epoch_head(week, tow, len(chans)))
    for c in chans:
        coarse = int(c["p1"] // 256)
        frac1 = int(round((c["p1"] - coarse * 256) * 256))
        phi1 = int(round(((c["p1"] / LAM_L1 + c["phase1"]) % 8192) * 1024))
        frac2 = int(round((c["p2"] - coarse * 256) * 256)) if c["p2"] else 0
        phi2 = int(round(((c["p2"] / LAM_L2 + c["phase2"]) % 8192) * 1024)) if c["p2"] else 0

        def blk(count, frac, phi):
            a = count | c["half"] << 12 | c["slip"] << 24
            b = (abs(c["dop"]) << 1) | (1 << 24 if c["dop"] < 0 else 0) | (phi >> 16) << 25
            return struct.pack("<III", a, b, frac | (phi & 0xFFFF) << 16)

        blocks1 += blk(c["count1"], frac1, phi1)
        blocks2 += blk(c["count2"], frac2, phi2)
        words += struct.pack("<I", c["prn"] | coarse << 13)
        # expectation from the fields as the receiver sends them
        p1 = coarse * 256 + frac1 / 256.0
        half = 2 if c["half"] else 0
        lli = (1 if c["slip"] > slips.get("G%02d" % c["prn"], 0) else 0) | half
        lli2 = (1 if c["slip"] > 0 else 0) | half  # L2 counters start here

        def carrier(phi, p, lam):
            q = (phi << 9) * 2.0 ** -19
            cyc = q + 8192 * math.floor(p / lam / 8192)
            if cyc - p / lam < -4096:
                cyc += 8192
            elif cyc - p / lam > 4096:
                cyc -= 8192
            return cyc

        sid = "G%02d" % c["prn"]
        dop = f32(-c["dop"] / 512.0)  # the observation holds the negated Doppler
        exp.append(obs_line(sid, 0, "1C", p1, carrier(phi1, p1, LAM_L1), dop,
                            cres_snr(10 * math.log10(c["count1"] * 0.1024) + 30), lli))
        snr2 = cres_snr(10 * math.log10(c["count2"] * 0.1164) + 30) if c["count2"] else 0
        if frac2:
            p2 = coarse * 256 + frac2 / 256.0
            p2 += 256 if p2 - p1 < -128 else -256 if p2 - p1 > 128 else 0
            exp.append(obs_line(sid, 1, "2P", p2, carrier(phi2, p2, LAM_L2), dop, snr2, lli2))
        else:  # no L2 range: the slot keeps its code and Doppler only
            exp.append(obs_line(sid, 1, "2P", 0.0, 0.0, dop, snr2, lli2))
    empty = struct.pack("<III", 0, 0, 0)
    blocks1 += empty * (15 - len(chans))
    blocks2 += empty * (12 - len(chans))
    words += struct.pack("<I", 0) * (15 - len(chans))
    d = struct.pack("<dH", tow, week) + bytes(6) + blocks2 + blocks1 + words
    data += cres_frame(76, d + bytes(460 - 12 - len(d)))
    return {"cres_raw": (6, data, exp + [drops()])}


# ------------------------------------------------------------------ SuperStar II


def ss2_frame(mid, data):
    """0x01, id, id XOR 0xFF, length, data, 16-bit sum of all bytes before it."""
    head = bytes([1, mid, mid ^ 0xFF, len(data)]) + data
    return head + struct.pack("<H", sum(head) & 0xFFFF)


def ss2_pairs():
    """Message 21 (ECEF solution) dates the stream; message 23 carries the measurements:
    clock byte, count, seconds of week, then per satellite PRN - 1, C/N0, code phase
    (seconds of week = fraction - code / 2,095,104,000, taken modulo 1 s), carrier phase
    (bits 2-31 in 1/1024 cycle, bit 0 half cycle), slip counter.  The carrier phases are
    unwrapped around the previous phase by 2^20 cycles and carry the receiver's clock
    correction, which grows per message by m x -1,405,396.825 + 4.5803 + (m - 1e-6) x
    -1,575,420,000 cycles with m = clock byte x 1.75e-7."""
    data = ss2_frame(21, struct.pack("<dH", 345599.0, 2300) + bytes(69))
    exp, acc, last, off, slips = [], 0.0, {}, {}, {}
    for k in range(3):
        sow = 345600.0 + k
        clock = (0, 3, -2)[k]
        meas = [(4, 45, 1948446720 + 2000 * k, 300000.5 + 5.25 * k, 0, 2),
                (11, 40, 1900000000, 700000.25 - 3 * k, k // 2, 7),
                (27, 38, 2000000000 - 1000 * k, 1000.75, 1, 0)]
        body = struct.pack("<bxBd", clock, len(meas), sow + 0.0000004)
        for prn, snr, code, cyc, half, slip in meas:
            body += struct.pack("<BBIIB", prn - 1, snr, code, int(round(cyc * 1024)) << 2 | half, slip)
        data += ss2_frame(23, body)
        m = clock * 1.75e-7
        acc += m * -1405396.825 + 4.5803 + (m - 1e-6) * -1575420000
        exp.append(epoch_head(2300, sow, len(meas)))
        for prn, snr, code, cyc, half, slip in meas:
            sid = "G%02d" % prn
            t = sow - math.floor(sow) + code / -2095104000.0
            if t < 0:
                t += 1
            ph = off.get(sid, 0.0) + (int(round(cyc * 1024))) * 2.0 ** -10
            if ph - last.get(sid, 0.0) > 524288:
                off[sid] = off.get(sid, 0.0) - 1048576
                ph -= 1048576
            elif ph - last.get(sid, 0.0) < -524288:
                off[sid] = off.get(sid, 0.0) + 1048576
                ph += 1048576
            last[sid] = ph
            lli = (1 if slip > slips.get(sid, 0) else 0) | half << 1
            slips[sid] = slip
            exp.append(obs_line(sid, 0, "1C", t * C, ph + acc, 0.0, snr, lli))
    return {"ss2_meas": (5, data, exp + [drops()])}


# ------------------------------------------------------------------ Furuno GW10


def gw10_frame(mtype, payload, length):
    body = bytes([mtype]) + payload
    body += bytes(length - 2 - len(body))
    return b"\x8b" + body + bytes([sum(body) & 0xFF])


def gw10_pairs():
    """A position solution (0x20) dates the stream: time of day in 2^-14 s, day, month,
    century and year in BCD, UTC.  Raw measurement messages (0x08) follow: time of week
    (double), 16 records of PRN, status (1 valid), range (m), C/N0, carrier phase (1/256
    cycle, opposite sign), flags (bit 7 no phase and a slip, bit 6 less half a cycle);
    the epoch is the time of week on whole ms and the ranges and phases are moved with it."""
    def bcd(v):
        return (v // 10) << 4 | v % 10

    sol = bytes(31) + struct.pack(">I", 10 * 3600 * 16384) + bytes([bcd(4), bcd(2), bcd(20), bcd(24)])
    data = gw10_frame(0x20, sol, 227)
    exp = []
    for k in range(2):
        t = 36019.0004 + k  # GPS time of week: 10:00:00 UTC + 18 s, plus a receiver offset
        recs = [(7, 21000000.5 + k, 45, -8000000 * 256 - 1300 * k, 0x00),
                (16, 23500000.25 + k, 38, 256 * 5000, 0x40 if k else 0x00),
                (22, 25000000.0, 33, 0, 0x80),
                (9, 24000000.0, 30, 0, 0x01),
                (129, 38000000.75 + k, 40, 3000000 * 256 + 77, 0x00)]
        body = struct.pack(">d", t)
        for prn, rng, snr, ph, fl in recs:
            body += struct.pack(">BBd6xHiB", prn, 1, rng, snr, ph, fl)
        body += bytes(23 * (16 - len(recs)))
        data += gw10_frame(0x08, body, 379)
        tt = math.floor(t * 1000 + 0.5) / 1000
        d = (tt - t) * C
        kept = [r for r in recs if not r[4] & 3]
        exp.append(epoch_head(2300, tt, len(kept)))
        for prn, rng, snr, ph, fl in kept:
            sid = ("G%02d" % prn) if prn <= 32 else "%d" % prn
            cyc = 0.0 if fl & 0x80 else -ph / 256.0 - d / LAM_L1 - (0.5 if fl & 0x40 else 0.0)
            exp.append(obs_line(sid, 0, "1C", rng - d, cyc, 0.0, int(snr * 4 + 0.5), fl >> 7))
    return {"gw10_raw": (8, data, exp + [drops()])}


# ------------------------------------------------------------------ RINEX 3 observation stream


def rnx_head(text, label):
    return "%-60s%-20s" % (text, label)


def rinex_pairs():
    """A RINEX 3.04 observation header and two epochs, fields of 14.3 with the loss-of-lock
    digit behind each; GPS 2W, GLONASS 2P and Galileo E5b (7Q) fill the second slot."""
    types = {"G": ["C1C", "L1C", "D1C", "S1C", "C2W", "L2W", "S2W"],
             "R": ["C1C", "L1C", "S1C", "C2P", "L2P"],
             "E": ["C1C", "L1C", "C7Q", "L7Q", "S7Q"]}
    lines = [rnx_head("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE")]
    for sys_, t in types.items():
        lines.append(rnx_head("%s  %3d %s" % (sys_, len(t), " ".join(t)), "SYS / # / OBS TYPES"))
    lines.append(rnx_head("  2024     2     4    10     0    0.0000000     GPS", "TIME OF FIRST OBS"))
    lines.append(rnx_head("", "END OF HEADER"))
    exp = []
    for k in range(2):
        sats = [("G05", [21000000.125 + k, 110355550.25 + 5.25 * k, -1234.5, 45.25, 21000003.5 + k,
                         85991500.75 + 4.09 * k, 38.0], {1: 1 if k else 0, 5: 0}),
                ("R03", [19500000.5 + k, 104128992.5, 42.0, 19500002.25 + k, 81000000.125], {4: 2}),
                ("E11", [24000001.0 + k, 126120855.5, 23999998.5 + k, 94181142.25, 44.5], {})]
        lines.append("> 2024 02 04 10 00%11.7f  0%3d" % (k * 1.0, len(sats)))
        exp.append(epoch_head(2300, 36000.0 + k, len(sats)))
        for sid, vals, lli in sats:
            lines.append(sid + "".join("%14.3f%s " % (v, lli.get(i, " ") if i in lli else " ")
                                       for i, v in enumerate(vals)))
            t = types[sid[0]]
            slots = {}
            for i, code in enumerate(t):
                kind, sig = code[0], code[1:]
                slot = 0 if sig[0] == "1" else 1
                o = slots.setdefault(slot, {"code": sig, "P": 0.0, "L": 0.0, "D": 0.0, "S": 0, "I": 0})
                v = vals[i]
                if kind == "C":
                    o["P"] = v
                elif kind == "L":
                    o["L"], o["I"] = v, lli.get(i, 0) & 3
                elif kind == "D":
                    o["D"] = f32(v)
                else:
                    o["S"] = int(v * 4 + 0.5)
            for slot in sorted(slots):
                o = slots[slot]
                exp.append(obs_line(sid, slot, o["code"], o["P"], o["L"], o["D"], o["S"], o["I"]))
    text = "\n".join(lines) + "\n"
    return {"rinex_obs": (18, text.encode(), exp + [drops()])}


# ------------------------------------------------------------------ u-blox RXM-RAWX signals

import ubx_pack  # noqa: E402  (RXM-RAWX frames made by pyubx2)
from pyubx2.ubxtypes_decodes import SIGID  # noqa: E402  (the published (gnssId, sigId) names)

# pyubx2's signal names -> (RINEX code, slot by band: 0 L1/E1/B1/G1, 1 L2/E5b/B2/G2, 2 L5/E5a/B3).
# The codes are those of the RINEX 3 signal list except the receiver's two labels for
# combined tracking: Galileo E1 B and C are both 1X, BeiDou B1I (D1 and D2) is 1I.  B1C, B2a,
# E6 and L1C/B have no slot in the observation record: those signals are dropped and counted.
UBX_NAME = {"L1_C/A": ("1C", 0), "L2_CL": ("2L", 1), "L2_CM": ("2S", 1), "L5_I": ("5I", 2), "L5_Q": ("5Q", 2),
            "E1_C": ("1X", 0), "E1_B": ("1X", 0), "E5_al": ("5I", 2), "E5_aQ": ("5Q", 2), "E5_bI": ("7I", 1),
            "E5_bQ": ("7Q", 1), "B1_ID1": ("1I", 0), "B1I_D2": ("1I", 0), "B2I_D1": ("7I", 1),
            "B2I_D2": ("7I", 1), "B3I_D1": ("6I", 2), "B3I_D2": ("6I", 2), "L1_S": ("1Z", 0),
            "L1_OF": ("1C", 0), "L2_OF": ("2C", 1)}
UBX_SYS = {0: "G%02d", 1: "%d", 2: "E%02d", 3: "C%02d", 5: "J%02d", 6: "R%02d"}


def ubx_signal(gnss, sig):
    """(RINEX code, slot) of an RXM-RAWX signal by its published name, None without a slot."""
    return UBX_NAME.get(SIGID.get((gnss, sig)))


def ubx_pairs():
    """Every signal pyubx2 names for the systems the receiver decodes, each on a satellite
    of its own, in two RXM-RAWX epochs; the second epoch restarts the lock of every third."""
    sigs = sorted(k for k in SIGID if k[0] in UBX_SYS)
    svs = {0: 1, 1: 120, 2: 1, 3: 1, 5: 1, 6: 1}
    meas = []
    for gnss, sig in sigs:
        sv = svs[gnss]
        svs[gnss] += 1
        meas.append({"gnss": gnss, "sv": sv, "sig": sig, "pr": 20000000.0 + 100000.25 * len(meas),
                     "cp": 100000000.5 + 12345.25 * len(meas), "do": -1000.5 + 37 * len(meas),
                     "cno": 30 + len(meas) % 20, "lock": 5000 + 10 * len(meas)})
    data, exp, locks, dropped = b"", [], {}, 0
    for k in range(2):
        f = {"rcvTow": 345600.0 + k, "week": 2300, "leapS": 18, "numMeas": len(meas)}
        lines, n = [], 0
        for i, m in enumerate(meas):
            lock = 0 if k and i % 3 == 0 else m["lock"] + 1000 * k
            sfx = "_%02d" % (i + 1)
            f.update({"prMes" + sfx: m["pr"] + k, "cpMes" + sfx: m["cp"] + 5 * k, "doMes" + sfx: m["do"],
                      "gnssId" + sfx: m["gnss"], "svId" + sfx: m["sv"], "sigId" + sfx: m["sig"],
                      "freqId" + sfx: 7 + (m["sv"] % 3 if m["gnss"] == 6 else 0), "locktime" + sfx: lock,
                      "cno" + sfx: m["cno"], "cpStd" + sfx: 2, "prValid" + sfx: 1, "cpValid" + sfx: 1,
                      "halfCyc" + sfx: 1, "subHalfCyc" + sfx: 0})
            if not ubx_signal(m["gnss"], m["sig"]):
                dropped += 1
                continue
            code, slot = ubx_signal(m["gnss"], m["sig"])
            sid = UBX_SYS[m["gnss"]] % m["sv"]
            slip = 1 if lock == 0 or locks.get((sid, slot), 0) > lock else 0
            locks[(sid, slot)] = lock
            n += 1
            lines.append(obs_line(sid, slot, code, m["pr"] + k, m["cp"] + 5 * k, f32(m["do"]), m["cno"] * 4, slip))
        data += ubx_pack.pack({"m": "RXM-RAWX", "f": f})
        exp += [epoch_head(2300, 345600.0 + k, n)] + lines
    return {"ubx_signals": (4, data, exp + [drops(dropped)])}


# ------------------------------------------------------------------ the receiver's own framed stream


KVX_RATE = {0: 2.046e6, 3: 1.023e6, 5: 1.023e6, 10: 2.046e6}  # chips per second of the signal types used
KVX_SIG = {3: ("G", "1C", 0), 5: ("G", "2X", 1), 10: ("E", "1B", 0), 0: ("C", "2I", 0)}


def kavex_pairs():
    """Packed observation epochs (frame type 17): BeiDou time of the epoch, then 268-bit
    records of PRN, signal type, lock counter, linear C/N0, code phase (fraction, whole
    chips, millisecond count), carrier (fraction, whole cycles), Doppler word and flags
    (bit 0 millisecond resolved, bit 1 half cycle resolved, bits 8-11 tracking state).
    Travel time = receiver fraction - transmission time within the second (+1 s when
    negative); phase = minus the carrier (2X: less 0.2213361701714324 cycle); Doppler in
    93.75 MHz / 2^33 units; C/N0 = 10 log10(100 v); the first epoch of a signal has no lock."""
    doppler_unit = 93.75e6 / 2 ** 33
    data, exp, seen = b"", [], set()
    for k in range(2):
        bdsow = 345600 - 14 + k  # BeiDou time runs 14 s behind GPS time; week 2300 - 1356
        recs = [(1, 12, 3, 930, 512 - k, 40000, 1234567 + 5 * k, 30000, -1234567 + 3 * k, 316),
                (2, 12, 5, 930, 509 - k, 20000, 962000 + 4 * k, 50000, -962000, 200),
                (3, 19, 10, 922, 3000 + k, 12345, 1260000, 1000, 150000, 400),
                (4, 30, 0, 874, 2045, 65535, 1950000, 2, -9000, 100)]
        b = trimble_pack.Bits()  # bit fields, most significant first
        b.put(2300 - 1356, 13); b.put(bdsow, 20); b.put(0, 14); b.put(1, 14); b.put(len(recs), 8); b.put(3, 4)
        flags = 0x0F03
        for ch, prn, typ, ms, chips, frac, cyc, cfrac, dop, cn0 in recs:
            ms_count = ms + 1000 * (500 + k)
            for val, width in ((ch, 9), (prn, 8), (typ, 8), (0, 1), (300, 16), (cn0, 32), (frac, 16), (chips, 18),
                               (ms_count & 0xFFF, 12), (ms_count >> 12, 20), (cfrac, 16), (cyc, 32), (dop, 32),
                               (0, 32), (flags, 16)):
                b.put(val, width)
        b.put(0, 150 * 8 - b.n)  # room for the records, not for a slave half
        payload = b.bytes()
        head = bytes([1, 17]) + struct.pack(">H", 4 + len(payload))
        frame = head + payload
        data += frame + struct.pack("<I", novatel_pack.crc32(frame)) + b"\x00\xff"
        exp.append(epoch_head(2300, 345600.0 + k, len(recs) - 1))
        lines = {}
        for ch, prn, typ, ms, chips, frac, cyc, cfrac, dop, cn0 in recs:
            letter, code, slot = KVX_SIG[typ]
            sid = "%s%02d" % (letter, prn)
            r = KVX_RATE[typ]
            tx = (ms % 1000) * 0.001 + chips / r + frac / (65536 * r)
            tau = 0.0 - tx
            if tau < 0:
                tau += 1
            v = cfrac / 65536 + cyc
            phase = -v - (0.2213361701714324 if code == "2X" else 0.0)
            h = 10 * math.log10(100 * cn0)
            lli = 0 if (sid, slot) in seen else 1
            seen.add((sid, slot))
            lines.setdefault(sid, []).append(obs_line(sid, slot, code, tau * C, phase, f32(doppler_unit * dop),
                                                      int(4 * h + 0.5), lli))
        for sid in lines:
            exp += sorted(lines[sid], key=lambda l: l.split()[1])
    return {"kavex_packed": (16, data, exp + [drops()])}


def write_fixtures(fx):
    """Writes NAME.<format>.bin and NAME.expect of every fixture {NAME: (format, bytes, lines)}
    into the directory named on the command line (default tests/rcv/streams)."""
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "streams")
    os.makedirs(out, exist_ok=True)
    for name, (fmt, data, exp) in sorted(fx.items()):
        with open(os.path.join(out, "%s.%d.bin" % (name, fmt)), "wb") as f:
            f.write(data)
        with open(os.path.join(out, name + ".expect"), "w") as f:
            f.write("\n".join(exp) + "\n")


def main():
    fx = {}
    fx.update(sbf_pairs())
    fx.update(oem4_pairs())
    fx.update(oem3_pairs())
    fx.update(stq_pairs())
    fx.update(nvs_pairs())
    fx.update(bnx_pairs())
    fx.update(rt17_pairs())
    fx.update(cmr_pairs())
    fx.update(cres_pairs())
    fx.update(ss2_pairs())
    fx.update(gw10_pairs())
    fx.update(tersus_pairs())
    fx.update(rinex_pairs())
    fx.update(ubx_pairs())
    fx.update(kavex_pairs())
    write_fixtures(fx)


if __name__ == "__main__":
    main()
