#!/usr/bin/python3
"""Independent packer and reader of NovAtel OEM4/OEM6 and OEM3 binary logs.

Written from the published log layouts (little-endian, OEM4 28-byte header with
a CRC-32 behind the body, OEM3 12-byte header with an XOR checksum byte); it
shares no code with the receiver's decoders.

  novatel_pack.py pack     stdin: JSON list of messages; stdout: one hex frame per line
  novatel_pack.py read     stdin: hex frames, one per line; stdout: one JSON object per line

A message: {"log": NAME, "week": W, "ms": MS, "msgtype": 0, "fields": {...},
"records": [{...}, ...], "crc_ok": true, "pad": 0}.  Fields left out are 0.
OEM3 logs take "week"/"secs" inside their fields.  "pad" appends zero bytes to the
body; "trim" cuts bytes off its end.
"""
import json
import struct
import sys

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)  # NovAtel: reflected, initial 0, no final xor

# Fixed body parts: (name, struct code); "x<n>" zero bytes, "s<n>" raw bytes (hex).
GPSEPH = [("prn", "I"), ("tow", "d"), ("health", "I"), ("iode1", "I"), ("iode2", "I"), ("week", "I"),
          ("zweek", "I"), ("toe", "d"), ("A", "d"), ("dn", "d"), ("M0", "d"), ("e", "d"), ("omega", "d"),
          ("cuc", "d"), ("cus", "d"), ("crc", "d"), ("crs", "d"), ("cic", "d"), ("cis", "d"), ("i0", "d"),
          ("idot", "d"), ("Omega0", "d"), ("OmegaDot", "d"), ("iodc", "I"), ("toc", "d"), ("tgd", "d"),
          ("af0", "d"), ("af1", "d"), ("af2", "d"), ("AS", "I"), ("N", "d"), ("ura", "d")]
LOGS = {
    "GPSEPHEM": (7, GPSEPH),
    "QZSSEPHEMERIS": (1336, GPSEPH + [("fit", "B")]),
    "IONUTC": (8, [("a0", "d"), ("a1", "d"), ("a2", "d"), ("a3", "d"), ("b0", "d"), ("b1", "d"), ("b2", "d"),
                   ("b3", "d"), ("utcwn", "I"), ("tot", "I"), ("A0", "d"), ("A1", "d"), ("wnlsf", "I"),
                   ("dn", "I"), ("dtls", "i"), ("dtlsf", "i"), ("x4", "x4")]),
    "GLOEPHEMERIS": (723, [("sloto", "H"), ("freqo", "H"), ("sattype", "B"), ("x1", "x1"), ("week", "H"),
                           ("ms", "I"), ("toffset", "I"), ("nt", "H"), ("x2", "x2"), ("issue", "I"),
                           ("health", "I"), ("x", "d"), ("y", "d"), ("z", "d"), ("vx", "d"), ("vy", "d"),
                           ("vz", "d"), ("ax", "d"), ("ay", "d"), ("az", "d"), ("tauN", "d"), ("dtauN", "d"),
                           ("gammaN", "d"), ("tk", "I"), ("P", "I"), ("Ft", "I"), ("age", "I"), ("x4", "x4")]),
    "GALEPHEMERIS": (1122, [("prn", "I"), ("rxfnav", "I"), ("rxinav", "I"), ("e1bh", "B"), ("e5ah", "B"),
                            ("e5bh", "B"), ("e1bdvs", "B"), ("e5advs", "B"), ("e5bdvs", "B"), ("sisa", "B"),
                            ("x1", "x1"), ("iodnav", "I"), ("toe", "I"), ("sqrtA", "d"), ("dn", "d"), ("M0", "d"),
                            ("e", "d"), ("omega", "d"), ("cuc", "d"), ("cus", "d"), ("crc", "d"), ("crs", "d"),
                            ("cic", "d"), ("cis", "d"), ("i0", "d"), ("idot", "d"), ("Omega0", "d"),
                            ("OmegaDot", "d"), ("ftoc", "I"), ("faf0", "d"), ("faf1", "d"), ("faf2", "d"),
                            ("itoc", "I"), ("iaf0", "d"), ("iaf1", "d"), ("iaf2", "d"), ("bgda", "d"),
                            ("bgdb", "d")]),
    "BDSEPHEMERIS": (1696, [("prn", "I"), ("week", "I"), ("ura", "d"), ("health", "I"), ("tgd1", "d"),
                            ("tgd2", "d"), ("aodc", "I"), ("toc", "I"), ("a0", "d"), ("a1", "d"), ("a2", "d"),
                            ("aode", "I"), ("toe", "I"), ("sqrtA", "d"), ("e", "d"), ("omega", "d"), ("dn", "d"),
                            ("M0", "d"), ("Omega0", "d"), ("OmegaDot", "d"), ("i0", "d"), ("idot", "d"),
                            ("cuc", "d"), ("cus", "d"), ("crc", "d"), ("crs", "d"), ("cic", "d"), ("cis", "d")]),
    "GALCLOCK": (1121, [("A0", "d"), ("A1", "d"), ("dtls", "i"), ("tot", "I"), ("wnt", "I"), ("wnlsf", "I"),
                        ("dn", "I"), ("dtlsf", "i"), ("a0g", "d"), ("a1g", "d"), ("t0g", "I"), ("wn0g", "I")]),
    "GALIONO": (1127, [("ai0", "d"), ("ai1", "d"), ("ai2", "d"), ("sf", "x5")]),
    "BDSIONO": (1590, [("prn", "I"), ("a0", "d"), ("a1", "d"), ("a2", "d"), ("a3", "d"), ("b0", "d"),
                       ("b1", "d"), ("b2", "d"), ("b3", "d")]),
    "GALALMANAC": (1120, [("prn", "I"), ("rxfnav", "I"), ("rxinav", "I"), ("e1bh", "B"), ("e5ah", "B"),
                          ("e5bh", "B"), ("x1", "x1"), ("ioda", "I"), ("week", "I"), ("toa", "I"), ("e", "d"),
                          ("OmegaDot", "d"), ("Omega0", "d"), ("omega", "d"), ("M0", "d"), ("af0", "d"),
                          ("af1", "d"), ("dsqrtA", "d"), ("di", "d")]),
    "BDSALMANAC": (1584, [("prn", "I"), ("week", "I"), ("toa", "i"), ("sqrtA", "d"), ("e", "d"), ("omega", "d"),
                          ("M0", "d"), ("Omega0", "d"), ("OmegaDot", "d"), ("i0", "d"), ("af0", "d"),
                          ("af1", "d"), ("health", "I")]),
    "RAWWAASFRAME": (287, [("decoder", "I"), ("prn", "I"), ("msgid", "I"), ("data", "s29"), ("x3", "x3"),
                           ("chan", "I")]),
    "RAWSBASFRAME": (973, [("decoder", "I"), ("prn", "I"), ("msgid", "I"), ("data", "s29"), ("x3", "x3"),
                           ("chan", "I")]),
    "BESTPOS": (42, [("solstat", "I"), ("postype", "I"), ("lat", "d"), ("lon", "d"), ("hgt", "d"),
                     ("undulation", "f"), ("datum", "I"), ("latsd", "f"), ("lonsd", "f"), ("hgtsd", "f"),
                     ("stnid", "s4"), ("diffage", "f"), ("solage", "f"), ("nsv", "B"), ("nsoln", "B"),
                     ("nl1", "B"), ("nmulti", "B"), ("x1", "x1"), ("ext", "B"), ("galbds", "B"),
                     ("gpsglo", "B")]),
    "HEADING2": (1335, [("solstat", "I"), ("postype", "I"), ("length", "f"), ("heading", "f"), ("pitch", "f"),
                        ("x4", "x4"), ("hdgsd", "f"), ("ptchsd", "f"), ("rover", "s4"), ("master", "s4"),
                        ("nsv", "B"), ("nsoln", "B"), ("nobs", "B"), ("nmulti", "B"), ("solsrc", "B"),
                        ("ext", "B"), ("galbds", "B"), ("gpsglo", "B")]),
    "RAWEPHEM": (41, [("prn", "I"), ("refweek", "I"), ("refsecs", "I"), ("sf1", "s30"), ("sf2", "s30"),
                      ("sf3", "s30"), ("x2", "x2")]),
    "QZSSRAWSUBFRAME": (1330, [("prn", "I"), ("id", "I"), ("sf", "s30"), ("x2", "x2"), ("chan", "I")]),
    "QZSSRAWEPHEM": (1331, [("prn", "I"), ("refweek", "I"), ("refsecs", "I"), ("sf1", "s30"), ("sf2", "s30"),
                            ("sf3", "s30")]),
    "RANGEB": (43, None),
    "RANGECMPB": (140, None),
    "TRACKSTATB": (83, None),
    "SATVIS2B": (1043, None),
    "ANY": (None, []),
}
OEM3 = {
    "RGEB": (32, None),
    "RGED": (65, None),
    "REPB": (14, [("prn", "I"), ("sf1", "s30"), ("sf2", "s30"), ("sf3", "s30"), ("x2", "x2")]),
    "IONB": (16, [("a0", "d"), ("a1", "d"), ("a2", "d"), ("a3", "d"), ("b0", "d"), ("b1", "d"), ("b2", "d"),
                  ("b3", "d")]),
    "UTCB": (17, [("A0", "d"), ("A1", "d"), ("tot", "I"), ("wnt", "I"), ("wnlsf", "I"), ("dtls", "i"),
                  ("dn", "I"), ("dtlsf", "i")]),
    "FRMB": (54, [("week", "I"), ("secs", "d"), ("prn", "I"), ("chan", "I"), ("bits", "I"), ("data", "s29"),
                  ("x12", "x12")]),
    "ANY3": (None, []),
}


def pack_fields(layout, f):
    out = b""
    for name, code in layout:
        if code[0] == "x":
            out += bytes(int(code[1:]))
        elif code[0] == "s":
            n = int(code[1:])
            out += bytes.fromhex(f.get(name, "00" * n))[:n].ljust(n, b"\0")
        else:
            out += struct.pack("<" + code, f.get(name, 0))
    return out


def range_record(r):
    return struct.pack("<HHdfdffffI", r.get("prn", 0), r.get("glofreq", 0), r.get("psr", 0.0), r.get("psrsd", 0.0),
                       r.get("adr", 0.0), r.get("adrsd", 0.0), r.get("dopp", 0.0), r.get("cn0", 0.0),
                       r.get("locktime", 0.0), r.get("status", 0))


def rangecmp_record(r):
    """24 bytes: status, doppler 28 bits (1/256 Hz), pseudorange 36 bits (1/128 m), ADR i32 (1/256 cycle),
    std devs, PRN, lock time 21 bits (1/32 s), C/N0 - 20 (5 bits), GLONASS frequency + 7 (6 bits), 2 bytes."""
    dop = round(r.get("dopp", 0.0) * 256) & 0xFFFFFFF
    psr = round(r.get("psr", 0.0) * 128) & 0xFFFFFFFFF
    adr = round(r.get("adr", 0.0) * 256) & 0xFFFFFFFF  # the field rolls over as the receiver's does
    lock = round(r.get("locktime", 0.0) * 32) & 0x1FFFFF
    cn0 = int(round(r.get("cn0", 20) - 20)) & 0x1F
    gf = r.get("glofreq", 0) & 0x3F
    bits = dop | psr << 28  # bits 32..95 of the record
    w = (lock | cn0 << 21 | gf << 26)
    return (struct.pack("<I", r.get("status", 0)) + bits.to_bytes(8, "little") + struct.pack("<I", adr) +
            bytes([r.get("sd", 0), r.get("prn", 0)]) + struct.pack("<I", w) +
            bytes([r.get("q22", 0), r.get("q23", 0)]))


def trackstat_record(r):
    return struct.pack("<HHIdffffIf", r.get("prn", 0), r.get("glofreq", 0), r.get("status", 0), r.get("psr", 0.0),
                       r.get("dopp", 0.0), r.get("cn0", 0.0), r.get("locktime", 0.0), 0.0, 0, 0.0)


def body_of(m):
    log = m["log"]
    f = m.get("fields", {})
    recs = m.get("records", [])
    if log == "RANGEB":
        b = struct.pack("<I", m.get("nobs", len(recs))) + b"".join(range_record(r) for r in recs)
    elif log == "RANGECMPB":
        b = struct.pack("<I", m.get("nobs", len(recs))) + b"".join(rangecmp_record(r) for r in recs)
    elif log == "TRACKSTATB":
        b = struct.pack("<IIfI", f.get("solstat", 0), f.get("postype", 0), f.get("cutoff", 0.0),
                        m.get("nobs", len(recs))) + b"".join(trackstat_record(r) for r in recs)
    elif log == "ANY":
        b = bytes.fromhex(f.get("hex", ""))
    else:
        b = pack_fields(LOGS[log][1], f)
    b += bytes(m.get("pad", 0))
    if m.get("trim", 0):
        b = b[:-m["trim"]]
    return b


def oem4_frame(m):
    body = body_of(m)
    mid = m.get("id", LOGS[m["log"]][0])
    head = struct.pack("<BBBBHBBHHBBHIIHH", 0xAA, 0x44, 0x12, 28, mid, m.get("msgtype", 0), 0, len(body), 0, 0,
                       m.get("timestatus", 180), m.get("week", 0), m.get("ms", 0), 0, 0, 0)
    frame = head + body
    crc = crc32(frame)
    if not m.get("crc_ok", True):
        crc ^= 1
    return frame + struct.pack("<I", crc)


def oem3_body(m):
    log = m["log"]
    f = m.get("fields", {})
    recs = m.get("records", [])
    if log == "RGEB":
        b = struct.pack("<IdII", f.get("week", 0), f.get("secs", 0.0), m.get("nobs", len(recs)), 0)
        for r in recs:
            b += struct.pack("<IdfdffffI", r.get("prn", 0), r.get("psr", 0.0), 0.0, r.get("adr", 0.0), 0.0,
                             r.get("dopp", 0.0), r.get("cn0", 0.0), r.get("locktime", 0.0), r.get("status", 0))
    elif log == "RGED":
        b = struct.pack("<HHII", m.get("nobs", len(recs)), f.get("week", 0), f.get("tow100", 0), 0)
        for r in recs:
            psr = round(r.get("psr", 0.0) * 128)
            w0 = (r.get("prn", 0) & 0x3F) | ((r.get("cn0", 20) - 20) & 0x1F) << 6 | (round(r.get("locktime", 0) * 32) & 0x1FFFFF) << 11
            w1 = round(r.get("adr", 0.0) * 256) & 0xFFFFFFFF
            w2 = (psr >> 32) & 0xF | (round(r.get("dopp", 0.0) * 256) & 0xFFFFFFF) << 4
            w3 = psr & 0xFFFFFFFF
            w4 = r.get("parity", 0) << 18 | r.get("sys", 0) << 23 | r.get("l2", 0) << 28
            b += struct.pack("<IIIII", w0, w1, w2, w3, w4)
    elif log == "ANY3":
        b = bytes.fromhex(f.get("hex", ""))
    else:
        b = pack_fields(OEM3[log][1], f)
    b += bytes(m.get("pad", 0))
    if m.get("trim", 0):
        b = b[:-m["trim"]]
    return b


def oem3_frame(m):
    body = oem3_body(m)
    mtype = m.get("id", OEM3[m["log"]][0])
    length = m.get("length", 12 + len(body))
    frame = bytearray(struct.pack("<BBBBII", 0xAA, 0x44, 0x11, 0, mtype, length & 0xFFFFFFFF) + body)
    x = 0
    for c in frame:
        x ^= c
    frame[3] = x if m.get("crc_ok", True) else x ^ 0x5A
    return bytes(frame)


def read(hexline):
    fr = bytes.fromhex(hexline)
    (mid, mlen, week, ms) = struct.unpack_from("<HxxHxxxxHI", fr, 4)
    out = {"id": mid, "len": mlen, "week": week, "ms": ms, "hlen": fr[3], "idle": fr[12], "timestatus": fr[13],
           "crc_ok": crc32(fr[:28 + mlen]) == struct.unpack_from("<I", fr, 28 + mlen)[0],
           "total": len(fr)}
    b = fr[28:28 + mlen]
    if mid == 83:
        solstat, postype, cutoff, n = struct.unpack_from("<IIfI", b, 0)
        out.update(solstat=solstat, postype=postype, cutoff=cutoff, n=n, records=[])
        for i in range(n):
            prn, gf, st, psr, dop, cn0, lock, res, rej, wt = struct.unpack_from("<HHIdffffIf", b, 16 + 40 * i)
            out["records"].append(dict(prn=prn, glofreq=gf, status=st, psr=psr, dopp=dop, cn0=cn0, locktime=lock,
                                       rest=[res, rej, wt]))
    elif mid == 1043:
        sysv, valid, alm, n = struct.unpack_from("<IIII", b, 0)
        out.update(system=sysv, valid=valid, almused=alm, n=n, sats=[])
        for i in range(n):
            prn, gf, h, el, az, td, ad = struct.unpack_from("<hhIdddd", b, 16 + 40 * i)
            out["sats"].append(dict(prn=prn, glofreq=gf, health=h, el=el, az=az, tdop=td, adop=ad))
    elif mid == 42:
        v = struct.unpack_from("<IIdddfIfff4sffBBBBxBBB", b, 0)
        keys = ["solstat", "postype", "lat", "lon", "hgt", "undulation", "datum", "latsd", "lonsd", "hgtsd",
                "stnid", "diffage", "solage", "nsv", "nsoln", "nl1", "nmulti", "ext", "galbds", "gpsglo"]
        out.update({k: (x.hex() if isinstance(x, bytes) else x) for k, x in zip(keys, v)})
    return out


def main():
    mode = sys.argv[1]
    if mode == "pack":
        for m in json.load(sys.stdin):
            fr = oem3_frame(m) if m["log"] in OEM3 else oem4_frame(m)
            print(fr.hex())
    elif mode == "read":
        for line in sys.stdin:
            line = line.strip()
            if line:
                print(json.dumps(read(line)))


if __name__ == "__main__":
    main()
