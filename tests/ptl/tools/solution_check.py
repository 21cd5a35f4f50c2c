#!/usr/bin/python3
"""Expected frames of the solution logs, written from the log descriptions.

"--golden FILE": each line a JSON object {"log", "form" (0 abbreviated, 1 ASCII, 2
binary), "head" (hex of the header the frame starts with: the ASCII or abbreviated
header text, or the binary header bytes; AGRIC: empty, its header is built here from
"hd"), "rec" (the record's values)}; prints the hex of the whole expected frame per
line.  Real values come as JSON numbers, or as the strings "nan", "-nan", "inf",
"-inf"; they print the way glibc's printf prints them ("-nan" for a NaN whose sign
bit is set).

"--utc FILE": lines "week seconds"; prints "year month day hour minute ms" of the
UTC time of that GPS time, from tzdata's leap-seconds.list.

"--rangecmp FILE": lines of JSON {"variant", "obs": [...]}: prints the hex of the
RANGECMP body (record count and the 24-byte records).
"""
import datetime
import json
import math
import struct
import sys

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)

POS_TYPE = ["NONE", "SINGLE", "PSRDIFF", "", "NARROW_INT", "NARROW_FLOAT", "PROPAGATED", "FIXEDPOS",
            "DOPPLER_VELOCITY", "WAAS", "PPP", "NONE", "INS_PSRSP", "INS_PSRDIFF", "", "INS_RTKFIXED",
            "INS_RTKFLOAT", "NONE"]
POS_CODE = [0, 16, 17, 0, 50, 34, 19, 1, 8, 18, 69, 0, 53, 54, 0, 56, 55, 0]
SOL_STATUS = ["SOL_COMPUTED", "INSUFFICIENT_OBS", "SINGULARITY", "VARIANCE", "RESIDUALS", "PENDING", "INVALID_FIX"]
SOL_CODE = [0, 1, 3, 8, 9, 18, 19]
SYS_NAME = ["GPS", "GLONASS", "SBAS", "Galileo", "BEIDOU", "QZSS", "NAVIC"]
SYS_CODE = [0, 1, 2, 5, 6, 7, 9]
REJECT = ["GOOD", "BADHEALTH", "OLDEPHEMERIS", "ELEVATIONERROR", "OBSL2", "UNKNOWN", "NA"]
REJECT_CODE = [0, 1, 2, 6, 13, 15, 99]
CLOCK = ["VALID", "CONVERGING", "ITERATING", "INVALID", "ERROR"]
UTC_STATUS = ["INVALID", "VALID", "WARNING"]
R2D = 57.29577951308232


def num(v):
    if isinstance(v, str):
        return {"nan": float("nan"), "-nan": -float("nan"), "inf": float("inf"), "-inf": -float("inf")}[v]
    return float(v)


def f(fmt, v):
    """One printf conversion of a real the way glibc spells it."""
    v = num(v)
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    return fmt % v


def f32(v):
    return struct.pack("<f", num(v))


def close_ascii(head, text):
    t = head.decode() + text
    return (t + "*%08x\r\n" % crc32(t[1:].encode())).encode()


def close_binary(head, body, group=0):
    frame = bytearray(head)
    frame[6] |= group
    struct.pack_into("<H", frame, 8, len(body))
    frame += body
    return bytes(frame) + struct.pack("<I", crc32(bytes(frame)))


def text_frame(head, form, fields, lead, end="\r\n"):
    if form == 1:
        return close_ascii(head, ",".join(fields))
    return (head.decode() + lead + " ".join(fields) + end).encode()


def vel(log, form, head, r):
    if form == 2:
        body = struct.pack("<II", 0, POS_CODE[r["type"]]) + f32(r["latency"]) + f32(r["age"]) + \
            struct.pack("<ddd", num(r["hs"]), num(r["track"]), num(r["vs"])) + f32(r["reserved"])
        return close_binary(head, body)
    res = "%.0f" if log == "PSRVEL" else "%.1f"
    fields = ["SOL_COMPUTED", POS_TYPE[r["type"]], f("%.3f", r["latency"]), f("%.3f", r["age"]), f("%.4f", r["hs"]),
              f("%.6f", r["track"]), f("%.4f", r["vs"]), f(res, r["reserved"])]
    return text_frame(head, form, fields, "<    ")


def heading(log, form, head, r):
    two = log == "HEADING2"
    if form == 2:
        body = struct.pack("<II", SOL_CODE[r["status"]], POS_CODE[r["type"]])
        for k in ("length", "heading", "pitch"):
            body += f32(r[k])
        body += f32(0) + f32(r["hsd"]) + f32(r["psd"])
        body += r["rover"].encode()[:4].ljust(4, b"\0")
        if two:
            body += r["master"].encode()[:4].ljust(4, b"\0")
        body += bytes([r[k] for k in ("ntrk", "nsol", "nobs", "nmf", "src", "ext", "gb", "gg")])
        return close_binary(head, body)
    fields = [SOL_STATUS[r["status"]], POS_TYPE[r["type"]], f("%.9f", r["length"]), f("%.9f", r["heading"]),
              f("%.9f", r["pitch"]), "0.0", f("%.9f", r["hsd"]), f("%.9f", r["psd"]), '"%s"' % r["rover"]]
    if two:
        fields.append('"%s"' % r["master"])
    fields += ["%u" % r["ntrk"], "%u" % r["nsol"], "%u" % r["nobs"], "%u" % r["nmf"], "%x" % r["src"],
               "%02x" % r["ext"], "%x" % r["gb"], "%x" % r["gg"]]
    return text_frame(head, form, fields, "<    ")


def dop(log, form, head, r):
    if form == 2:
        body = b"".join(f32(r[k]) for k in ("gdop", "pdop", "hdop", "htdop", "tdop", "mask"))
        body += struct.pack("<I", len(r["sats"])) + b"".join(struct.pack("<I", s) for s in r["sats"])
        return close_binary(head, body)
    fields = [f("%.4f", r[k]) for k in ("gdop", "pdop", "hdop", "htdop", "tdop")] + [f("%.1f", r["mask"]),
                                                                                      "%u" % len(r["sats"])]
    fields += ["%u" % s for s in r["sats"]]
    return text_frame(head, form, fields, "<    ")


def enuavr(log, form, head, r):
    fields = [f("%.4f", v) for v in r["v1"] + r["v2"]] + [f("%.4f", num(r["att"][0]) * R2D),
                                                           f("%.4f", num(r["att"][1]) * R2D), "%d" % r["count"]]
    return close_ascii(head, ",".join(fields))


def freq_suffix(k):
    return "" if k == 0 else ("+%d" % k if k > 0 else "%d" % k)


def bestsats(log, form, head, r):
    es = r["entries"]
    mask = [e["flags"][0] + 2 * e["flags"][1] + 4 * e["flags"][2] for e in es]
    if form == 2:
        body = struct.pack("<I", len(es))
        for e, m in zip(es, mask):
            body += struct.pack("<IHhII", SYS_CODE[e["sys"]], e["prn"], e["freq"], REJECT_CODE[e["status"]], m)
        return close_binary(head, body)
    if form == 1:
        t = "%u" % len(es) + "".join(",%s,%u%s,%s,0000000%u" % (SYS_NAME[e["sys"]], e["prn"], freq_suffix(e["freq"]),
                                                                  REJECT[e["status"]], m) for e, m in zip(es, mask))
        return close_ascii(head, t)
    t = "<    %u\r\n" % len(es) + "".join("<      %s %u%s %s 0000000%u\r\n" % (
        SYS_NAME[e["sys"]], e["prn"], freq_suffix(e["freq"]), REJECT[e["status"]], m) for e, m in zip(es, mask))
    return (head.decode() + t).encode()


def trackstat(log, form, head, r):
    es = r["entries"]
    if form == 2:
        body = struct.pack("<II", SOL_CODE[r["status"]], POS_CODE[r["type"]]) + f32(r["cutoff"]) + \
            struct.pack("<I", len(es))
        for e in es:
            body += struct.pack("<hhId", e["prn"], e["freq"], e["track"], num(e["psr"]))
            body += f32(e["dop"]) + f32(e["cno"]) + f32(e["lock"]) + f32(e["res"])
            body += struct.pack("<I", REJECT_CODE[e["reject"]]) + f32(e["weight"])
        return close_binary(head, body, r["group"])

    def entry(e, sep):
        return sep.join(["%d" % e["prn"], "%d" % e["freq"], "%08x" % e["track"], f("%.3f", e["psr"]),
                         f("%.3f", e["dop"]), f("%.3f", e["cno"]), f("%.3f", e["lock"]), f("%.3f", e["res"]),
                         REJECT[e["reject"]], f("%.3f", e["weight"])])
    lead = [SOL_STATUS[r["status"]], POS_TYPE[r["type"]], f("%.1f", r["cutoff"]), "%d" % len(es)]
    if form == 1:
        return close_ascii(head, ",".join(lead) + "," + ",".join(entry(e, ",") for e in es))
    t = "<    " + " ".join(lead) + "\r\n" + "".join("<      " + entry(e, " ") + "\r\n" for e in es)
    return (head.decode() + t).encode()


def time_log(log, form, head, r):
    if form == 2:
        body = struct.pack("<IdddIBBBBII", r["clock"], num(r["offset"]), num(r["std"]), num(r["utcoff"]), r["year"],
                           r["month"], r["day"], r["hour"], r["minute"], r["ms"], r["utc"])
        return close_binary(head, body)
    fields = [CLOCK[r["clock"]], f("%.9e", r["offset"]), f("%.9e", r["std"]), f("%.11f", r["utcoff"])] + \
        ["%d" % r[k] for k in ("year", "month", "day", "hour", "minute", "ms")] + [UTC_STATUS[r["utc"]]]
    return text_frame(head, form, fields, "< ")


def satvis2(log, form, head, r):
    es = r["entries"]
    tf = lambda v: "TRUE" if v else "FALSE"
    if form == 2:
        body = struct.pack("<IIII", SYS_CODE[r["sys"]], r["visible"] & 0xFFFFFFFF, r["complete"] & 0xFFFFFFFF,
                           len(es))
        for e in es:
            body += struct.pack("<HhIdddd", e["prn"], e["freq"], e["health"], num(e["el"]), num(e["az"]),
                                num(e["td"]), num(e["ad"]))
        return close_binary(head, body)
    if form == 1:
        t = "%s,%s,%s,%u" % (SYS_NAME[r["sys"]], tf(r["visible"]), tf(r["complete"]), len(es))
        for e in es:
            t += ",%u%s,%u,%s,%s,%s,%s" % (e["prn"], freq_suffix(e["freq"]), e["health"], f("%.1f", e["el"]),
                                            f("%.1f", e["az"]), f("%.3f", e["td"]), f("%.3f", e["ad"]))
        return close_ascii(head, t)
    t = "<    %s %s %s %u\r\n" % (SYS_NAME[r["sys"]], tf(r["visible"]), tf(r["complete"]), len(es))
    for e in es:
        t += "<      %u%s %u %s %s %s %s\r\n" % (e["prn"], freq_suffix(e["freq"]), e["health"], f("%.1f", e["el"]),
                                                 f("%.1f", e["az"]), f("%.3f", e["td"]), f("%.3f", e["ad"]))
    return (head.decode() + t).encode()


def agric(log, form, head, r):
    hd = r["hd"]
    ms = int(num(hd["seconds"]) * 1000.0)
    delay = int(num(hd["delay"]) * 1000000.0) & 0xFFFF
    leap = abs(hd["leap"])
    fine = hd["ts"] > 6
    idle = int(num(hd["idle"])) & 0xFF
    if form == 2:
        body = b"GNSS" + bytes([236] + [r[k] for k in ("year", "month", "day", "hour", "minute", "second",
                                                       "pstat", "hstat", "ngps", "nbds", "nglo")])
        for k in ("bn", "be", "bu", "sn", "se", "su", "heading", "pitch", "roll", "speed", "vn", "ve", "vu",
                  "svn", "sve", "svu"):
            body += f32(r[k])
        body += struct.pack("<6d", *[num(r[k]) for k in ("lat", "lon", "hgt", "x", "y", "z")])
        for k in ("sn", "se", "su", "vx", "vy", "vz"):
            body += f32(r[k])
        body += struct.pack("<6d", *[num(r[k]) for k in ("blat", "blon", "bhgt", "slat", "slon", "shgt")])
        body += struct.pack("<I", r["ms"])
        for k in ("age", "track", "und", "hsd", "pdop"):
            body += f32(r[k])
        body += bytes(8)
        header = bytes([0xAA, 0x44, 0xB5, idle]) + struct.pack("<HHBBHIIBBH", hd["msg"], len(body), 1,
                                                               1 if fine else 0, hd["week"], ms & 0xFFFFFFFF, 0, 1,
                                                               leap, delay)
        frame = header + body
        return frame + struct.pack("<I", crc32(frame))
    header = "#AGRICA,%d,GPS,%s,%u,%d,%u,1,%d,%u;" % (idle, "FINE" if fine else "UNKNOWN", hd["week"], ms,
                                                      hd["reserved"], leap, delay)
    p = [
        "GNSS", "236"] + ["%u" % r[k] for k in ("year", "month", "day", "hour", "minute", "second")] + \
        ["%d" % r[k] for k in ("pstat", "hstat", "ngps", "nbds", "nglo")]
    p += [f("%.4f", r[k]) for k in ("bn", "be", "bu", "sn", "se", "su", "heading", "pitch", "roll")]
    p += [f("%.3f", r[k]) for k in ("speed", "vn", "ve", "vu", "svn", "sve", "svu")]
    p += [f("%.11f", r["lat"]), f("%.11f", r["lon"])] + [f("%.4f", r[k]) for k in ("hgt", "x", "y", "z", "sn", "se",
                                                                                     "su", "vx", "vy", "vz")]
    p += [f("%.11f", r["blat"]), f("%.11f", r["blon"]), f("%.4f", r["bhgt"]), f("%.11f", r["slat"]),
          f("%.11f", r["slon"]), f("%.4f", r["shgt"])]
    p += ["%d" % r["ms"], f("%.3f", r["age"])] + [f("%.6f", r[k]) for k in ("track", "und", "hsd", "pdop")]
    p += ["0", "0", "0", "0"]
    t = header + ",".join(p)
    return (t + "*%08x\r\n" % crc32(t[1:].encode())).encode()


# ---- RANGECMP, from the bit table ----

PSR_SIGMA = [(152, 15), (76, 14), (38, 13), (19, 12), (9.5, 11), (4.75, 10), (3.375, 9), (1.281, 8), (0.854, 7),
             (0.57, 6), (0.38, 5), (0.253, 4), (0.169, 3), (0.113, 2), (0.075, 1), (0.05, 0)]


def psr_code(sigma):
    for above, code in PSR_SIGMA:
        if sigma > above:
            return code
    return 15


def trunc(v):
    if math.isnan(v):
        return 0
    return int(v)


def rangecmp_body(variant, obs):
    recs = []
    for o in obs:
        if o["rcv"] != variant + 1 or o["sys"] == 0:
            continue
        prn = o["prn"] + (37 if o["sys"] == 4 else 0)
        for s in range(3):
            psr = num(o["psr"][s])
            if not abs(psr) >= 1.0:
                continue
            cno = o["snr"][s] * 0.25
            if cno > 0:
                sigma = 0.3 / (cno / 40.0)
                pc, ac = psr_code(sigma), trunc(sigma * 512.0 / 100.0 - 1.0) & 0xF
            else:
                pc, ac = 15, 15
            cc = 0 if cno < 20.0 else 31 if cno > 51.0 else int(cno - 20.0)
            fields = [(0, 32, o["track"][s]), (32, 28, trunc(num(o["dop"][s]) * 256.0)),
                      (60, 36, trunc(psr * 128.0)),
                      (96, 32, trunc(math.fmod(-num(o["phase"][s]), 8388608.0) * 256.0)),
                      (128, 4, pc), (132, 4, ac), (136, 8, prn), (144, 21, trunc(num(o["lock"][s]) * 32.0)),
                      (165, 5, cc), (170, 6, o["chan"] + 7), (176, 8, o["ba"][s]), (184, 8, o["bb"][s])]
            v = 0
            for pos, width, val in fields:
                v |= (val & ((1 << width) - 1)) << pos
            recs.append(v.to_bytes(24, "little"))
    return struct.pack("<I", len(recs)) + b"".join(recs)


# ---- UTC of a GPS time ----

def leap_rows():
    rows = []
    with open("/usr/share/zoneinfo/leap-seconds.list") as fh:
        for line in fh:
            if line.startswith("#") or not line.strip():
                continue
            ntp, tai = line.split()[:2]
            rows.append((int(ntp) - 2208988800, int(tai) - 19))
    return rows


def utc_of(week, seconds):
    gps = 315964800 + week * 604800 + seconds
    off = 0
    for start, d in leap_rows():
        if gps - d >= start:
            off = d
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=gps - off)
    return t.year, t.month, t.day, t.hour, t.minute, int((t.second + t.microsecond / 1e6) * 1000.0)


MAKERS = {"BESTVEL": vel, "BESTGNSSVEL": vel, "PSRVEL": vel, "HEADING": heading, "HEADING2": heading,
          "RTKDOP": dop, "PSRDOP": dop, "ENUAVR": enuavr, "BESTSATS": bestsats, "TRACKSTAT": trackstat,
          "TIME": time_log, "SATVIS2": satvis2, "AGRIC": agric}


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path) as fh:
        lines = [ln for ln in fh if ln.strip()]
    for line in lines:
        if mode == "--golden":
            q = json.loads(line)
            print(MAKERS[q["log"]](q["log"], q["form"], bytes.fromhex(q["head"]), q["rec"]).hex())
        elif mode == "--utc":
            w, s = line.split()
            print("%d %d %d %d %d %d" % utc_of(int(w), float(s)))
        elif mode == "--rangecmp":
            q = json.loads(line)
            print(rangecmp_body(q["variant"], q["obs"]).hex())


if __name__ == "__main__":
    main()
