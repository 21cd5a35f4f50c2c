#!/usr/bin/python3
"""Independent reader of OEM-protocol log frames.

Reads a file of hex-encoded frames (one per line) and prints one JSON object per
frame: the framing ("ascii", "short_ascii", "abbrev", "binary", "short_binary"),
whether the CRC-32 (crcmod: reflected 0xEDB88320, initial 0, no final xor) holds,
the header fields and, for the position logs, the body fields.  Written from the
protocol description: headers, trailers and the BESTPOS / BESTUTM / BESTXYZ bodies.
"""
import json
import math
import struct
import sys

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)

TIME_STATUS = {20: "UNKNOWN", 60: "APPROXIMATE", 80: "COARSEADJUSTING", 100: "COARSE",
               120: "COARSESTEERING", 130: "FREEWHEELING", 140: "FINEADJUSTING", 160: "FINE",
               170: "FINEBACKUPSTEERING", 180: "FINESTEERING", 200: "SATTIME"}

BODIES = {
    # message id: (name, struct format, field names)
    42: ("BESTPOS", "<IIdddfIfff4sffBBBBBBBB",
         "status type lat lon hgt und datum slat slon shgt stn dage sage ntrk nsol nl1 nmf res ext gb gg"),
    1429: ("BESTGNSSPOS", "<IIdddfIfff4sffBBBBBBBB",
           "status type lat lon hgt und datum slat slon shgt stn dage sage ntrk nsol nl1 nmf res ext gb gg"),
    726: ("BESTUTM", "<IIIIdddfIfff4sffBBBBBBBB",
          "status type zone letter north east hgt und datum sn se sh stn dage sage ntrk nsol nl1 nmf res ext gb gg"),
    241: ("BESTXYZ", "<IIdddfffIIdddfff4sfffBBBBBBBB",
          "pstatus ptype x y z sx sy sz vstatus vtype vx vy vz svx svy svz stn lat dage sage "
          "ntrk nsol nl1 nmf res ext gb gg"),
}


def binary(frame):
    out = {}
    if frame[2] == 0x13:
        out["framing"] = "short_binary"
        blen = frame[3]
        msg, week, ms = struct.unpack_from("<HHi", frame, 4)
        hlen = 12
        out.update(msg=msg, week=week, ms=ms, body_length=blen)
    else:
        out["framing"] = "binary"
        (hlen, msg, mtype, port, blen, seq, idle, ts, week, ms, rx, res, ver) = struct.unpack_from(
            "<BHBBHHBBHiIHH", frame, 3)
        out.update(header_length=hlen, msg=msg, msg_type=mtype, port=port, body_length=blen, seq=seq,
                   idle=idle, time_status=TIME_STATUS.get(ts, ts), week=week, ms=ms, rx=rx,
                   reserved=res, version=ver)
    end = hlen + blen
    out["length"] = len(frame)
    out["crc_ok"] = len(frame) == end + 4 and crc32(frame[:end]) == struct.unpack_from("<I", frame, end)[0]
    if out["msg"] in BODIES and out["framing"] == "binary":
        name, fmt, names = BODIES[out["msg"]]
        if struct.calcsize(fmt) == blen:
            vals = struct.unpack_from(fmt, frame, hlen)
            body = dict(zip(names.split(), vals))
            body["stn"] = body["stn"].split(b"\0")[0].decode()
            out["body"] = body
            out["name"] = name
    return out


def ascii_frame(text):
    out = {}
    star = text.rindex("*")
    out["crc_ok"] = text.endswith("\r\n") and len(text) == star + 11 and \
        int(text[star + 1:star + 9], 16) == crc32(text[1:star].encode()) and \
        text[star + 1:star + 9] == text[star + 1:star + 9].lower()
    head, body = text[1:star].split(";", 1)
    hf = head.split(",")
    if text[0] == "%":
        out["framing"] = "short_ascii"
        out.update(name=hf[0], week=int(hf[1]), seconds=hf[2])
    else:
        out["framing"] = "ascii"
        out.update(name=hf[0], port=hf[1], seq=int(hf[2]), idle=hf[3], time_status=hf[4], week=int(hf[5]),
                   seconds=hf[6], rx=hf[7], reserved=hf[8], version=int(hf[9]))
    out["fields"] = body.split(",") if body else []
    return out


def abbrev(text):
    lines = text.split("\r\n")
    hf = lines[0][1:].split(" ")
    out = {"framing": "abbrev", "name": hf[0], "header": hf[1:], "crc_ok": True}
    out["body_line"] = lines[1] if len(lines) > 1 else ""
    out["fields"] = out["body_line"][1:].split()
    return out


# ---- expected frames of the navigation-data logs ----
#
# "--golden FILE": each line a JSON object {"log", "form" (0 abbreviated, 1 ASCII,
# 2 binary), "head" (hex of the header the frame starts with: the ASCII or
# abbreviated header text, or the 28 binary header bytes), "rec" (the record's
# values)}; prints the hex of the whole expected frame per line.  Times come as
# [seconds since 1970 (GPS time scale), fraction].

GPST0 = 315964800
BDT0 = 1136073600
WEEK = 604800


def gps_week_sow(t):
    s = t[0] - GPST0
    week = s // WEEK
    return week, (s - week * WEEK) + t[1]


def leap_gps_minus_utc(gps_seconds):
    """GPS - UTC (s) at a GPS-scale time, from tzdata's leap-seconds.list (TAI - UTC - 19)."""
    rows = []
    with open("/usr/share/zoneinfo/leap-seconds.list") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            ntp, tai = line.split()[:2]
            rows.append((int(ntp) - 2208988800, int(tai) - 19))
    off = 0
    for start, d in rows:
        if gps_seconds - d >= start:
            off = d
    return off


def glonass_datetime(t):
    import datetime
    utc = t[0] - leap_gps_minus_utc(t[0])
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=utc + 10800, microseconds=0) + \
        datetime.timedelta(seconds=t[1])


def glonass_seconds_of_day(t):
    d = glonass_datetime(t)
    return d.hour * 3600 + d.minute * 60 + d.second


def glonass_day_number(tof):
    import datetime
    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=tof[0]) + datetime.timedelta(seconds=tof[1])
    y = d.year
    while not (y % 400 == 0 or (y % 4 == 0 and y % 100 != 0)):
        y -= 1
    return (d - datetime.datetime(y, 1, 1)).days


def ura_metres(n):
    return 2.0 ** (1 + n / 2) if n <= 5 else 2.0 ** (n - 2)


def binary_n(n):
    import math
    v = n * 1e13 + 0.5
    if math.isnan(v):
        c = 0
    elif v >= 2147483647:
        c = 2147483647
    elif v <= -2147483648:
        c = -2147483648
    else:
        c = int(v)
    return c / 1e13


def u32(v):
    return v & 0xFFFFFFFF


def body_gpseph(r, qzss):
    import math
    _, tow = gps_week_sow(r["ttr"])
    _, toc = gps_week_sow(r["toc"])
    a = r["A"]
    try:
        n = math.sqrt(3.986005e14 / (a * a * a)) + r["dn"]
    except (ZeroDivisionError, ValueError):
        n = float("inf") if a == 0 else float("nan")
    ura = ura_metres(r["ura"]) ** 2
    health = r["health"] & 0xFFFF
    fit = 1 if r["fit"] > 0.1 else 0
    vals = [("%u", r["prn"], "I"), ("%.1f", tow, "d"), ("%u", health, "I"), ("%u", u32(r["iode"]), "I"),
            ("%u", u32(r["iode"]), "I"), ("%u", u32(r["week"]), "I"), ("%u", u32(r["week"]), "I"),
            ("%.1f", r["toes"], "d"), ("%.9e", a, "d"), ("%.9e", r["dn"], "d"), ("%.9e", r["M0"], "d"),
            ("%.10e", r["e"], "d"), ("%.9e", r["omg"], "d"), ("%.9e", r["cuc"], "d"), ("%.9e", r["cus"], "d"),
            ("%.8e", r["crc"], "d"), ("%.8e", r["crs"], "d"), ("%.9e", r["cic"], "d"), ("%.9e", r["cis"], "d"),
            ("%.10e", r["i0"], "d"), ("%.9e", r["idot"], "d"), ("%.9e", r["OMG0"], "d"),
            ("%.8e", r["OMGd"], "d"), ("%u", u32(r["iodc"]), "I"), ("%.1f", toc, "d"),
            ("%.9e", r["tgd0"], "d"), ("%.5e", r["af0"], "d"), ("%.5e", r["af1"], "d"), ("%.5f", r["af2"], "d"),
            ("TRUE", 1, "I"), ("%.9e", n, None), (None, binary_n(n), "d"), ("%.8e", ura, "d")]
    if qzss:
        vals += [("%d", fit, "I"), ("0", 0, None), ("0", 0, None), ("0", 0, None)]
    return vals, "\n"


def body_bdseph(r):
    import math
    # BeiDou time: 14 s behind GPS time, weeks from 1 January 2006.
    s = r["toc"][0] - 14 - BDT0
    toc = int((s % WEEK) + r["toc"][1])
    vals = [("%u", r["prn"], "I"), ("%u", u32(r["week"]), "I"), ("%.2f", ura_metres(r["ura"]), "d"),
            ("%u", r["health"] & 0xFFFF, "I"), ("%.2e", r["tgd0"], "d"), ("%.2e", r["tgd1"], "d"),
            ("%u", u32(r["iodc"]), "I"), ("%u", u32(toc), "I"), ("%.8e", r["af0"], "d"), ("%.8e", r["af1"], "d"),
            ("%.8f", r["af2"], "d"), ("%u", u32(r["iode"]), "I"), ("%u", u32(int(r["toes"])), "I"),
            ("%.6f", math.sqrt(r["A"]), "d"), ("%.10e", r["e"], "d"), ("%.9f", r["omg"], "d"),
            ("%.10e", r["dn"], "d"), ("%.9f", r["M0"], "d"), ("%.10e", r["OMG0"], "d"), ("%.8e", r["OMGd"], "d"),
            ("%.10e", r["i0"], "d"), ("%.9e", r["idot"], "d"), ("%.9e", r["cuc"], "d"), ("%.9e", r["cus"], "d"),
            ("%.7f", r["crc"], "d"), ("%.7f", r["crs"], "d"), ("%.9e", r["cic"], "d"), ("%.9e", r["cis"], "d")]
    return vals, "\n"


def gal_parts(r):
    import math
    h = r["health"] & 0xFFFF
    _, toc = gps_week_sow(r["toc"])
    return dict(e1h=(h >> 1) & 3, e5h=(h >> 7) & 3, e1d=h & 1, e5d=(h >> 6) & 1, sisa=r["ura"] & 0xFF,
                t0e=u32(int(r["toes"])), t0c=u32(int(toc)), roota=math.sqrt(r["A"]))


def body_galeph(r):
    g = gal_parts(r)
    vals = [("%u", r["prn"], "I"), ("FALSE", 0, "I"), ("TRUE", 1, "I"), ("%d", g["e1h"], "B"), ("0", 0, "B"),
            ("%d", g["e5h"], "B"), ("%d", g["e1d"], "B"), ("0", 0, "B"), ("%d", g["e5d"], "B"),
            ("%d", g["sisa"], "B"), ("0", 0, "B"), ("%d", u32(r["iode"]), "I"), ("%d", g["t0e"], "I"),
            ("%.9e", g["roota"], "d"), ("%.9e", r["dn"], "d"), ("%.9e", r["M0"], "d"), ("%.10e", r["e"], "d"),
            ("%.9e", r["omg"], "d"), ("%.9e", r["cuc"], "d"), ("%.9e", r["cus"], "d"), ("%.8e", r["crc"], "d"),
            ("%.8e", r["crs"], "d"), ("%.9e", r["cic"], "d"), ("%.9e", r["cis"], "d"), ("%.10e", r["i0"], "d"),
            ("%.9e", r["idot"], "d"), ("%.9e", r["OMG0"], "d"), ("%.8e", r["OMGd"], "d"), ("0", 0, "I"),
            ("0", 0.0, "d"), ("0", 0.0, "d"), ("0", 0.0, "d"), ("%d", g["t0c"], "I"), ("%.9e", r["af0"], "d"),
            ("%.5e", r["af1"], "d"), ("%.5e", r["af2"], "d"), ("%.5f", r["tgd0"], "d"), ("%.5f", r["tgd1"], "d")]
    return vals, "\n"


def body_galinaveph(r):
    g = gal_parts(r)
    vals = [("%u", r["prn"], "I"), ("%d", g["e5h"], "B"), ("%d", g["e5d"], "B"), ("0", 0, "B"), ("0", 0, "B"),
            ("%d", g["e1h"], "B"), ("%d", g["e1d"], "B"), ("0", 0, "B"), ("0", 0, "B"),
            ("%d", u32(r["iode"]), "H"), ("%d", g["sisa"], "B"), ("1", 1, "B"), ("%d", g["t0e"], "I"),
            ("%d", g["t0c"], "I"), ("%.9e", r["M0"], "d"), ("%.9e", r["dn"], "d"), ("%.9e", r["e"], "d"),
            ("%.10e", g["roota"], "d"), ("%.9e", r["i0"], "d"), ("%.9e", r["idot"], "d"),
            ("%.9e", r["OMG0"], "d"), ("%.8e", r["omg"], "d"), ("%.8e", r["OMGd"], "d"),
            ("  %.9e", r["cuc"], "d")] + [("%.9e", r[k], "d") for k in
                                          ("cus", "crc", "crs", "cic", "cis", "af0", "af1", "af2", "tgd0", "tgd1")]
    return vals, "\n"


def body_gloeph(r):
    week, sow = gps_week_sow(r["toe"])
    issue = glonass_seconds_of_day(r["toe"]) // 900
    tk = glonass_seconds_of_day(r["tof"])
    nt = glonass_day_number(r["tof"])
    vals = [("%hu", (r["slot"] + 37) & 0xFFFF, "H"), ("%hu", (r["frq"] + 7) & 0xFFFF, "H"),
            ("%d", r["type"] & 0xFF, "B"), ("61", 61, "B"), ("%hu", week & 0xFFFF, "H"),
            ("%u", u32(int(sow * 1000.0)), "I"), ("%u", 10782, "I"), ("%hu", nt & 0xFFFF, "H"), ("0", 0, "B"),
            ("0", 0, "B"), ("%u", issue, "I"), ("%d", u32(r["flags"]) >> 5, "I")]
    vals += [("%.16e", v, "d") for v in r["pos"] + r["vel"]] + [("%.17e", v, "d") for v in r["acc"]]
    vals += [("%.17e", r["taun"], "d"), ("%.9e", r["dtaun"], "d"), ("%.17e", r["gamn"], "d"), ("%u", tk, "I"),
             ("%d", r["P"], "i"), ("%d", r["ft"], "i"), ("%d", r["age"], "i"), ("%d", r["flags"] & 0xF, "i")]
    return vals, "\n"


def body_ionutc(r):
    vals = [("%.15e", v, "d") for v in r["alpha"] + r["beta"]]
    vals += [("%d", u32(int(r["wnt"])), "I"), ("%d", u32(int(r["tot"])), "I"), ("%.16e", r["a0"], "d"),
             ("%.9e", r["a1"], "d"), ("%d", u32(int(r["wnlsf"])), "I"), ("%d", u32(int(r["dn"])), "I"),
             ("%d", int(r["dtls"]), "i"), ("%d", int(r["dtlsf"]), "i"), ("%d", 0, "I")]
    return vals, ""


def body_bdsiono(r):
    vals = [("%d", r["id"], "i")] + [("%.15e", v, "d") for v in r["alpha"]] + [("%.1f", v, "d") for v in r["beta"]]
    return vals, ""


def body_bdsalmanac(r):
    import math
    vals = [("%u", r["prn"], "I"), ("%u", r["week"], "I"), ("%u", int(r["toa"]), "I"),
            ("%.6f", math.sqrt(r["A"]), "d"), ("%.10e", r["e"], "d"), ("%.9f", r["omg"], "d"),
            ("%.9f", r["M0"], "d"), ("%.9f", r["OMG0"], "d"), ("%.8e", r["OMGd"], "d"), ("%.10e", r["i0"], "d"),
            ("%.6e", r["af0"], "d"), ("%.5e", r["af1"], "d"), ("%u", r["health"] & 0xFF, "I")]
    return vals, "\r\n"


def signed32(v):
    v = u32(v)
    return v - (1 << 32) if v >= 1 << 31 else v


def golden_frame(log, form, head, r):
    makers = {"GPSEPHEM": lambda: body_gpseph(r, False), "QZSSEPHEMERIS": lambda: body_gpseph(r, True),
              "BDSEPHEMERIS": lambda: body_bdseph(r), "GALEPHEMERIS": lambda: body_galeph(r),
              "GALINAVEPHEMERIS": lambda: body_galinaveph(r), "GLOEPHEMERIS": lambda: body_gloeph(r),
              "IONUTC": lambda: body_ionutc(r), "BDSIONO": lambda: body_bdsiono(r),
              "BDSALMANAC": lambda: body_bdsalmanac(r)}
    vals, abbrev_end = makers[log]()
    if form == 2:
        body = b""
        for _, v, code in vals:
            if code is None:
                continue
            if code in "IHB":
                v = int(v) & {"I": 0xFFFFFFFF, "H": 0xFFFF, "B": 0xFF}[code]
            if code == "i":
                v = signed32(int(v))
            body += struct.pack("<" + code, v)
        frame = bytearray(head)
        struct.pack_into("<H", frame, 8, len(body))
        frame += body
        return bytes(frame) + struct.pack("<I", crc32(bytes(frame)))
    texts = []
    for fmt, v, _ in vals:
        if fmt is None:
            continue
        gap = fmt.startswith("  ")
        fmt = fmt.strip()
        if fmt == "%u":
            t = "%d" % u32(int(v))
        elif fmt == "%hu":
            t = "%d" % (int(v) & 0xFFFF)
        elif fmt == "%d":
            t = "%d" % signed32(int(v))
        else:
            t = fmt % v if "%" in fmt else fmt
        texts.append((gap, t))
    if form == 1:
        text = head.decode() + ",".join(t for _, t in texts)
        return (text + "*%08x\r\n" % crc32(text[1:].encode())).encode()
    line = "< " if log == "BDSALMANAC" else "<    "
    for i, (gap, t) in enumerate(texts):
        line += ("  " if gap else " ") if i else ""
        line += t
    return (head.decode() + line + abbrev_end).encode()


def gps_subframe_bits(words):
    """24 data bits (29..6) of each 30-bit word, one after the other: 30 bytes."""
    v = 0
    for w in words:
        v = (v << 24) | ((w >> 6) & 0xFFFFFF)
    return v.to_bytes(30, "big")


def bds_subframe_bits(words):
    """Bits 29..4 of the first word and 29..8 of the nine others: 28 bytes."""
    v = (words[0] >> 4) & 0x3FFFFFF
    for w in words[1:]:
        v = (v << 22) | ((w >> 8) & 0x3FFFFF)
    return v.to_bytes(28, "big")


def close_text(head, text, log, form, upper=False):
    if form == 1:
        t = head.decode() + text
        return (t + ("*%08X\r\n" if upper else "*%08x\r\n") % crc32(t[1:].encode())).encode()
    return (head.decode() + text).encode()


def close_binary(head, body):
    frame = bytearray(head)
    struct.pack_into("<H", frame, 8, len(body))
    frame += body
    return bytes(frame) + struct.pack("<I", crc32(bytes(frame)))


def ms_of(sec):
    return int(sec * 1000.0 + 0.5) & 0xFFFFFFFF


def glo_strings(strings, form):
    if form == 1:
        return "".join(",%s,%d" % (h, x) for h, x in strings)
    return "\r\n".join("<      %s %d" % (h, x) for h, x in strings)


def golden_raw(log, form, head, r):
    a = form == 1
    if log == "RAWGPSSUBFRAME":
        data = gps_subframe_bits(r["words"])
        if form == 2:
            return close_binary(head, struct.pack("<III", r["channel"], r["prn"], r["sfid"]) + data + b"\0\0" +
                                struct.pack("<I", r["channel"]))
        t = ("%d,%d,%d,%s,%d" if a else "<    %d %d %d %s %d") % (r["channel"], r["prn"], r["sfid"], data.hex(),
                                                                   r["channel"])
        return close_text(head, t, log, form)
    if log == "BDSRAWNAVSUBFRAME":
        data = bds_subframe_bits(r["words"])
        if form == 2:
            return close_binary(head, struct.pack("<IIII", r["channel"], r["prn"], 0, r["sfid"]) + data)
        t = ("%d,%d,B1D1,%d,%s" if a else "<    %d %d B1D1 %d %s") % (r["channel"], r["prn"], r["sfid"], data.hex())
        return close_text(head, t, log, form)
    if log == "RAWEPHEM":
        if form == 2:
            return close_binary(head, struct.pack("<III", r["prn"], r["week"], r["sec"]) +
                                b"".join(bytes.fromhex(h) for h in r["sf"]))
        sep = "," if a else " "
        t = ("%d,%d,%d" if a else "<    %d %d %d") % (r["prn"], r["week"], r["sec"]) + "".join(sep + h for h in r["sf"])
        return close_text(head, t, log, form)
    if log == "BD2RAWEPHEMB":
        body = struct.pack("<III", r["prn"], r["w1"], r["w2"])
        n = 3 if 6 <= r["prn"] <= 58 else 10
        for k in range(10):
            if k < n:
                bits = int.from_bytes(bytes.fromhex(r["blocks"][k]), "big") >> 4  # 304 bits, 300 used
                for i in range(10):
                    body += struct.pack(">I", (bits >> (30 * (9 - i))) & 0x3FFFFFFF)
            else:
                body += bytes(40)
        return close_binary(head, body)
    if log == "RAWALM":
        if form == 2:
            return close_binary(head, struct.pack("<III", r["week"], ms_of(r["sec"]), len(r["entries"])) +
                                b"".join(struct.pack("<H", i) + bytes.fromhex(h) for i, h in r["entries"]))
        if a:
            t = "%d,%.3f,%d" % (r["week"], r["sec"], len(r["entries"])) + \
                "".join(",%d,%s" % (i, h.upper()) for i, h in r["entries"])
        else:
            t = "<    %d %.3f %d" % (r["week"], r["sec"], len(r["entries"])) + \
                "".join("\r\n<      %d %s" % (i, h.upper()) for i, h in r["entries"])
        return close_text(head, t, log, form, upper=True)
    strings = [(h, x) for h, x in r["strings"]]
    sb = b"".join(bytes.fromhex(h) + bytes([x]) for h, x in strings)
    if log == "GLORAWFRAME":
        if form == 2:
            return close_binary(head, struct.pack("<IHHIIIII", r["frame"], r["sloto"], r["freqo"], r["week"],
                                                  ms_of(r["sec"]), r["channel"], r["channel"], len(strings)) + sb)
        f = (r["frame"], r["sloto"], r["freqo"], r["week"], r["sec"], r["channel"], r["channel"], len(strings))
        t = ("%d,%d,%d,%d,%.3f,%d,%d,%d" % f) if a else ("<    %d %d %d %d %.3f %d %d %d\r\n" % f)
        return close_text(head, t + glo_strings(strings, form), log, form)
    if log == "GLORAWEPHEM":
        if form == 2:
            return close_binary(head, struct.pack("<HHIIII", r["sloto"], r["freqo"], r["channel"], r["week"],
                                                  ms_of(r["sec"]), len(strings)) + sb)
        f = (r["sloto"], r["freqo"], r["channel"], r["week"], r["sec"], len(strings))
        t = ("%d,%d,%d,%d,%.3f,%d" % f) if a else ("<    %d %d %d %d %.3f %d\r\n" % f)
        return close_text(head, t + glo_strings(strings, form), log, form)
    if log == "GLORAWALM":
        if form == 2:
            return close_binary(head, struct.pack("<III", r["week"], ms_of(r["sec"]), len(strings)) + sb)
        f = (r["week"], r["sec"], len(strings))
        t = ("%d,%.3f,%d" % f) if a else ("<    %d %.3f %d\r\n" % f)
        return close_text(head, t + glo_strings(strings, form), log, form)
    if log == "GLORAWSTRING":
        slot = (r["sloto"] - 37) & 0xFF
        freq = ((r["freqo"] - 7) & 0xFF) - (256 if ((r["freqo"] - 7) & 0x80) else 0)
        h, x = strings[0]
        if form == 2:
            return close_binary(head, struct.pack("<Bb", slot, freq) + bytes.fromhex(h) + bytes([x]))
        t = ("%d,%d,%s,%d" if a else "<    %d %d %s %d") % (slot, freq, h, x)
        return close_text(head, t, log, form)
    raise KeyError(log)


RAW_LOGS = ("RAWGPSSUBFRAME", "BDSRAWNAVSUBFRAME", "RAWEPHEM", "BD2RAWEPHEMB", "RAWALM", "GLORAWFRAME",
            "GLORAWEPHEM", "GLORAWALM", "GLORAWSTRING")


# ---- almanac lists and the reference-station description ----

def almanac_family(form, head, r):
    """The ALMANAC family (ASCII and abbreviated): count, 17 fields per satellite."""
    rows = []
    for a in r["list"]:
        rows.append([("%u", a["prn"]), ("%u", a["week"]), ("%.1f", a["toa"]), ("%.6e", a["e"]),
                     ("%.8e", a["OMGd"]), ("%.7e", a["OMG0"]), ("%.7e", a["omg"]), ("%.7e", a["M0"]),
                     ("%.8e", a["af0"]), ("%.8e", a["af1"]), ("%.8e", 0.0), ("%.7e", a["A"]), ("%.8e", a["i0"]),
                     ("%u", u32(a["svconf"])), ("%u", 0), ("%u", a["health"] & 0xFF), ("%u", 0)])
    return list_text(form, head, rows)


def qzss_almanac(form, head, r):
    """QZSSALMANAC's own form: 15 fields per satellite; binary 104 bytes each."""
    if form == 2:
        body = struct.pack("<I", len(r["list"]))
        for a in r["list"]:
            body += struct.pack("<IIdddddddddddII", a["prn"], u32(a["week"]), a["toa"], a["e"], a["OMGd"], a["OMG0"],
                                a["omg"], a["M0"], a["af0"], a["af1"], 0.0, a["A"], a["i0"], 0, a["health"] & 0xFF)
        return close_binary(head, body)
    rows = []
    for a in r["list"]:
        rows.append([("%u", a["prn"]), ("%u", u32(a["week"])), ("%.1f", a["toa"]), ("%.6e", a["e"]),
                     ("%.8e", a["OMGd"]), ("%.7e", a["OMG0"]), ("%.7e", a["omg"]), ("%.7e", a["M0"]),
                     ("%.8e", a["af0"]), ("%.8e", a["af1"]), ("%.8e", 0.0), ("%.7e", a["A"]), ("%.8e", a["i0"]),
                     ("%u", 0), ("%u", a["health"] & 0xFFFF)])
    return list_text(form, head, rows)


def list_text(form, head, rows):
    def show(fmt, v):
        return "%d" % v if fmt == "%u" else fmt % v
    if form == 1:
        text = "%d," % len(rows) + ",".join(",".join(show(f, v) for f, v in row) for row in rows)
        return close_text(head, text, "", 1)
    text = "<     %d\r\n" % len(rows) + "".join("<          " + " ".join(show(f, v) for f, v in row) + "\r\n"
                                            for row in rows)
    return (head.decode() + text).encode()


def geodetic(r):
    """Latitude, longitude (rad) and height of an ECEF position on WGS 84, by the
    usual fixed-point iteration on z (to 0.1 mm)."""
    import math
    a, e2 = 6378137.0, 0.0066943799901413165
    r2 = r[0] * r[0] + r[1] * r[1]
    z, zk, v = r[2], 0.0, a
    while abs(z - zk) >= 1e-4:
        zk = z
        s = z / math.sqrt(r2 + z * z)
        v = a / math.sqrt(1.0 - e2 * s * s)
        z = r[2] + v * e2 * s
    if r2 > 1e-12:
        lat, lon = math.atan(z / math.sqrt(r2)), math.atan2(r[1], r[0])
    else:
        lat, lon = (math.pi / 2.0 if r[2] > 0.0 else -math.pi / 2.0), 0.0
    return lat, lon, math.sqrt(r2 + z * z) - v


def refstation(form, head, r):
    lat, lon, h = geodetic(r["pos"])
    text = "%.9f,%.9f,%.4f,%s,%.3f,%d,%s," % (lat * 57.29577951308232, lon * 57.29577951308232, h, "WGS84",
                                            r["arp"], signed32(r["health"]), "RTCMV3")
    text += '"%d","%s","%s"' % (signed32(r["id"]), r["type"], r["serial"])
    if form == 1:
        return close_text(head, text, "", 1)
    return (head.decode() + "<    " + text).encode()


LIST_LOGS = {"ALMANAC": almanac_family, "QZSSALMANAC_OWN": qzss_almanac, "REFSTATIONINFO": refstation}


def golden(path):
    with open(path) as f:
        for line in f:
            q = json.loads(line)
            if q["log"] in LIST_LOGS:
                print(LIST_LOGS[q["log"]](q["form"], bytes.fromhex(q["head"]), q["rec"]).hex())
                continue
            maker = golden_raw if q["log"] in RAW_LOGS else golden_frame
            print(maker(q["log"], q["form"], bytes.fromhex(q["head"]), q["rec"]).hex())


# ---- INS, IMU, odometer and event logs ----
#
# "--golden-ins FILE": each line a JSON object {"log" (family), "form" (0
# abbreviated, 1 ASCII, 2 binary), "short" (0/1), "head" (hex of the header the
# frame starts with), "rec" (the record's raw values)}; prints the hex of the whole
# expected frame.  The header's name, message id and reserved field are put in by
# this reader, so a wrong one in the given header shows as a different frame.

R2D = 57.29577951308232
INS_STATUS = ["INS_INACTIVE", "INS_ALIGNING", "INS_HIGH_VARIANCE", "INS_SOLUTION_GOOD", "", "",
              "INS_SOLUTION_FREE", "INS_ALIGNMENT_COMPLETE", "DETERMINING_ORIENTATION",
              "WAITING_INITIALPOS", "WAITING_AZIMUTH", "INITIALIZING_BIASES", "MOTION_DETECT"]
# message ids (long, short) of each family
INS_IDS = {"INSPOS": (265, 321), "INSPOSX": (1459, None), "INSPVA": (507, 508), "IMURATEPVA": (1778, 1305),
           "INSPVAX": (1465, None), "IMURATEPVAX": (1779, None), "INSVEL": (267, 324),
           "INSVELX": (1458, None), "INSSPD": (266, 323), "INSATT": (263, 319), "INSATTX": (1457, None),
           "INSSTDEV": (2051, 2052)}


def ins_pos_type(p):
    return p + 11 if 0 <= p <= 5 else 17


def ins_values(log, r):
    """(ascii format, value, binary code) per body field."""
    pt = r["point"]
    roll, pitch, azi = pt[0] * R2D, pt[1] * R2D, pt[2] * R2D
    ve, vn, vu = pt[3], pt[4], pt[5]
    lat, lon, hgt = pt[6] * R2D, pt[7] * R2D, pt[8]
    sdr, sdp, sda = pt[9] * R2D, pt[10] * R2D, pt[11] * R2D
    sve, svn, svu = pt[12], pt[13], pt[14]
    slon, slat, shgt = pt[15], pt[16], pt[17]
    und = r["und"]
    st = ("%s", INS_STATUS[r["status"]], "I", r["status"])
    ptype = ins_pos_type(r["postype"])
    pty = ("%s", None, "I", ptype)  # binary: the code (put in below)
    ext = ("%08x", r["ext"] & 0xFFFFFFFF, "I", None)
    since = ("%d", r["since"], "H", None)
    wk = ("%d", r["week"], "I", None)
    sow = ("%.9lf", r["sow"], "d", None)
    f = lambda fmt, v, c="d": (fmt, v, c, None)
    if log == "INSPOS":
        return [wk, sow, f("%.11lf", lat), f("%.11lf", lon), f("%.4lf", hgt + und), st]
    if log == "INSVEL":
        return [wk, sow, f("%.4lf", vn), f("%.4lf", ve), f("%.4lf", vu), st]
    if log == "INSSPD":
        spd = math.sqrt(ve * ve + vn * vn)
        trk = 0.0 if ve == 0 and vn == 0 else math.atan2(ve, vn) % (2 * math.pi)
        return [wk, sow, f("%.9lf", trk * R2D), f("%.9lf", spd), f("%.9lf", vu), st]
    if log == "INSATT":
        return [wk, sow, f("%.9lf", roll), f("%.9lf", pitch), f("%.9lf", azi), st]
    if log in ("INSPVA", "IMURATEPVA"):
        return [wk, sow, f("%.11lf", lat), f("%.11lf", lon), f("%.4lf", hgt + und), f("%.4lf", vn),
                f("%.4lf", ve), f("%.4lf", vu), f("%.9lf", roll), f("%.9lf", pitch), f("%.9lf", azi), st]
    if log == "INSPOSX":
        return [st, pty, f("%.11lf", lat), f("%.11lf", lon), f("%.4f", hgt), f("%.4f", und, "f"),
                f("%.4f", slat, "f"), f("%.4f", slon, "f"), f("%.4f", shgt, "f"), ext, since]
    if log == "INSVELX":
        return [st, pty, f("%.4f", vn), f("%.4f", ve), f("%.4f", vu), f("%.4f", svn, "f"), f("%.4f", sve, "f"),
                f("%.4f", svu, "f"), ext, since]
    if log == "INSATTX":
        return [st, pty, f("%.9lf", roll), f("%.9lf", pitch), f("%.9lf", azi), f("%.4lf", sdr, "f"),
                f("%.4lf", sdp, "f"), f("%.4lf", sda, "f"), ext, since]
    if log in ("INSPVAX", "IMURATEPVAX"):
        return [st, pty, f("%.11lf", lat), f("%.11lf", lon), f("%.4f", hgt), f("%.4f", und, "f"),
                f("%.4f", vn), f("%.4f", ve), f("%.4f", vu), f("%.9lf", roll), f("%.9lf", pitch),
                f("%.9lf", azi), f("%.4f", slat, "f"), f("%.4f", slon, "f"), f("%.4f", shgt, "f"),
                f("%.4f", svn, "f"), f("%.4f", sve, "f"), f("%.4f", svu, "f"), f("%.4lf", sdr, "f"),
                f("%.4lf", sdp, "f"), f("%.4lf", sda, "f"), ext, since]
    if log == "INSSTDEV":
        return [f("%.4f", slat, "f"), f("%.4f", slon, "f"), f("%.4f", shgt, "f"), f("%.4f", svn, "f"),
                f("%.4f", sve, "f"), f("%.4f", svu, "f"), f("%.4f", sdr, "f"), f("%.4f", sdp, "f"),
                f("%.4f", sda, "f"), ext, since, ("0", 0, "H", None), ("00bffbbf", 0, "I", None),
                ("0", 0, "I", None)]
    raise KeyError(log)


# The position-type names by index (INS types 11 rows after their GNSS counterparts)
# and their binary codes.
POS_TYPE_TEXT = ["NONE", "SINGLE", "PSRDIFF", "", "NARROW_INT", "NARROW_FLOAT", "PROPAGATED", "FIXEDPOS",
                 "DOPPLER_VELOCITY", "WAAS", "PPP", "NONE", "INS_PSRSP", "INS_PSRDIFF", "", "INS_RTKFIXED",
                 "INS_RTKFLOAT", "NONE"]
PVT_CODES = [0, 16, 17, 0, 50, 34, 19, 1, 8, 18, 69, 0, 53, 54, 0, 56, 55, 0]


def ins_name(log, short, r):
    if log in ("INSPVA", "IMURATEPVA"):
        log = "INSPVA" if r["timed"] == 1 else "IMURATEPVA"
    if log == "IMURATEPVAX":
        log = "INSPVAX"
    return log + ("S" if short else "")


MS_TEXT = ("INSPOS", "INSPOSX", "INSPVA", "IMURATEPVA", "INSPVAX", "IMURATEPVAX")
MS_BINARY = ("INSPVAX", "IMURATEPVAX")


def fix_text_head(head, name, reserved):
    """The given text header with the expected name and reserved field."""
    t = head.decode()
    sep = "," if t[0] in "#%" else " "
    end = ";" if t[0] in "#%" else "\r\n"
    body = t[1:len(t) - len(end)]
    f = body.split(sep)
    f[0] = name
    if reserved is not None and len(f) > 8:
        f[8] = "%04x" % reserved
    return t[0] + sep.join(f) + end


def golden_ins(q):
    log, form, short, r = q["log"], q["form"], q["short"], q["rec"]
    head = bytes.fromhex(q["head"])
    vals = ins_values(log, r)
    ms = r["ms"]
    if form == 2:
        body = b""
        for fmt, v, code, b in vals:
            if fmt == "%s" and v is None:
                b = PVT_CODES[b]
            body += struct.pack("<" + code, b if b is not None else (int(v) if code in "IH" else v))
        frame = bytearray(head)
        ids = INS_IDS[log]
        struct.pack_into("<H", frame, 4, ids[1] if short else ids[0])
        if short:
            frame[3] = len(body)
        else:
            struct.pack_into("<H", frame, 8, len(body))
            struct.pack_into("<H", frame, 24, ms if log in MS_BINARY else 0)
        frame += body
        return bytes(frame) + struct.pack("<I", crc32(bytes(frame)))
    texts = []
    for fmt, v, code, b in vals:
        if fmt == "%s" and v is None:
            texts.append(POS_TYPE_TEXT[b])
        elif "%" in fmt:
            texts.append(fmt % v)
        else:
            texts.append(fmt)
    name = ins_name(log, short, r) + ("A" if form == 1 else "")
    h = fix_text_head(head, name, ms if log in MS_TEXT else 0)
    if form == 1:
        t = h + ",".join(texts)
        return (t + "*%08x\r\n" % crc32(t[1:].encode())).encode()
    end = " " if log in ("INSPVAX", "IMURATEPVAX") else ""
    return (h + "<    " + " ".join(texts) + end).encode()


SENSOR_IDS = {"RAWIMU": (268, 325), "RAWIMUX": (1461, 1462), "CORRIMUDATA": (812, 813), "RAWDMI": (2269, None),
              "KXRAWDMI": (42269, None), "MARKTIME": (231, None), "MARK2TIME": (616, None)}
CLOCK_STATUS = ["VALID", "CONVERGING", "ITERATING", "INVALID", "ERROR"]


def sensor_values(log, r):
    """(ascii format, value, binary code) per body field, and the abbreviated lead and end."""
    if log in ("RAWIMU", "RAWIMUX"):
        v = []
        if log == "RAWIMUX":
            v += [("%02x", r["info"], "B"), ("%d", r["type"], "B"), ("%d", r["week"], "H")]
        else:
            v += [("%d", r["week"], "I")]
        v += [("%.9f", r["sow"], "d"), ("%08x", r["status"] & 0xFFFFFFFF, "I")]
        v += [("%d", signed32(w), "i") for w in r["axes"]]
        return v, "<     ", "\r\n"
    if log == "CORRIMUDATA":
        return [("%d", r["week"], "I"), ("%.9f", r["sow"], "d")] + [("%.9f", x, "d") for x in r["vals"]], \
            "<    ", "\r\n"
    if log == "RAWDMI":
        t = r["types"]
        mask = (r["mask"] & 0xF) | (t[0] << 4) | (t[1] << 8) | (t[2] << 12) | (t[3] << 16)
        return [("%d", signed32(x), "i") for x in r["vals"][:4]] + [("%08X", mask & 0xFFFFFFFF, "I")], "<    ", ""
    if log == "KXRAWDMI":
        t = 0
        for i, x in enumerate(r["types"]):
            t |= x << (4 * i)
        return [("%d", 6, "I")] + [("%d", signed32(x), "i") for x in r["vals"]] + \
            [("%08X", r["mask"] & 0xFFFFFFFF, "I"), ("%08X", t & 0xFFFFFFFF, "I")], "<    ", ""
    if log in ("MARKTIME", "MARK2TIME"):
        st = {9: 0, 3: 2}.get(r["ts"], 3)
        return [("%d", r["week"], "I"), ("%.9f", r["sow"], "d"), ("%.9e", 0.0, "d"), ("%.9e", 0.0, "d"),
                ("%.9f", 0.0, "d"), ("%s", CLOCK_STATUS[st], "I", st)], "<    ", ""
    raise KeyError(log)


def golden_sensor(q):
    log, form, short, r = q["log"], q["form"], q["short"], q["rec"]
    head = bytes.fromhex(q["head"])
    if log == "KXRAWIMU":
        body = struct.pack("<iIhd", r["type"], r["status"], r["week"], r["sow"])
        words = list(r["axes"]) + [0, 0, 0, r["temp"], r["counter"], 0, r["pps"], r["flags"]]
        body += b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)
        if form == 2:
            frame = bytearray(head)
            struct.pack_into("<H", frame, 4, 10086)
            struct.pack_into("<H", frame, 8, len(body))
            frame += body
        else:
            frame = bytearray(b"\xaa\x22\xaa\x55") + body
        return bytes(frame) + struct.pack("<I", crc32(bytes(frame)))
    vals, lead, end = sensor_values(log, r)
    if form == 2:
        body = b""
        for item in vals:
            fmt, v, code = item[:3]
            body += struct.pack("<" + code, item[3] if len(item) > 3 else v)
        frame = bytearray(head)
        struct.pack_into("<H", frame, 4, SENSOR_IDS[log][1] if short else SENSOR_IDS[log][0])
        if short:
            frame[3] = len(body)
        else:
            struct.pack_into("<H", frame, 8, len(body))
        frame += body
        return bytes(frame) + struct.pack("<I", crc32(bytes(frame)))
    texts = [item[0] % item[1] for item in vals]
    name = log + ("S" if short else "")
    if short and log == "RAWIMUX":
        name = "RAWIMUSX"
    name += "A" if form == 1 else ""
    h = fix_text_head(head, name, None)
    if form == 1:
        t = h + ",".join(texts)
        return (t + "*%08x\r\n" % crc32(t[1:].encode())).encode()
    return (h + lead + " ".join(texts) + end).encode()


def main():
    if sys.argv[1] == "--golden-ins":
        with open(sys.argv[2]) as f:
            for line in f:
                q = json.loads(line)
                print((golden_ins(q) if q["log"] in INS_IDS else golden_sensor(q)).hex())
        return
    if sys.argv[1] == "--golden":
        golden(sys.argv[2])
        return
    with open(sys.argv[1]) as f:
        for line in f:
            frame = bytes.fromhex(line.strip())
            if frame[:2] == b"\xaa\x44":
                res = binary(frame)
            elif frame[:1] in (b"#", b"%"):
                res = ascii_frame(frame.decode())
            elif frame[:1] == b"<":
                res = abbrev(frame.decode())
            else:
                res = {"framing": "unknown", "crc_ok": False}
            print(json.dumps(res))


if __name__ == "__main__":
    main()
