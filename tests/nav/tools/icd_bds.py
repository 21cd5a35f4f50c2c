#!/usr/bin/python3
"""BeiDou B1I D1 / D2 subframes and pages from field values, as messages and values.

  icd_bds.py d1eph SEED WEEK SOW1 TOE8 PRN       D1 subframes 1-3 (TOE8: toe / 8)
  icd_bds.py d2eph SEED WEEK SOW1 PRN [BADPAGE]  D2 subframe 1 pages 1-10 (from
                                                 data/bds-d2-subframe1-fields.tsv; BADPAGE
                                                 the number page 5 carries)
  icd_bds.py alm SEED SENDER FRAME PNUM TYPE [AMEPID]   an almanac page (TYPE 22 D1, 23 D2)
  icd_bds.py health SEED SENDER FRAME PNUM TYPE FIRSTWORDS [AMID] [WNA TOA8]
  icd_bds.py utc SEED SENDER PNUM TYPE DTLS DTLSF
  icd_bds.py grid SEED SENDER PNUM [DTAU0 GIVEI0]
Prints "sf FRAME DATA38HEX MSG52HEX" per subframe/page and "val NAME VALUE".
"""
import os
import sys

from icd_codes import DATA, bits_to_bytes
from icd_encode import make
from icd_fields import PI, fill, put, randomize, rng, scaled

PRE = 0b11100010010
HEAD = [("pre", [(0, 11)], "u", None), ("fraid", [(15, 3)], "u", None), ("sow", [(18, 8), (30, 12)], "u", None)]
PNUM = [("pnum", [(43, 7)], "u", None)]

SF1 = [
    ("SatH1", [(42, 1)], "u", 1), ("AODC", [(43, 5)], "u", 1), ("URAI", [(48, 4)], "u", 1),
    ("WN", [(60, 13)], "u", None), ("toc", [(73, 9), (90, 8)], "u", 8.0),
    ("TGD1", [(98, 10)], "s", 1e-10), ("TGD2", [(108, 4), (120, 6)], "s", 1e-10),
    ("a0", [(126, 8)], "s", 2.0**-30), ("a1", [(134, 8)], "s", 2.0**-27), ("a2", [(150, 8)], "s", 2.0**-24),
    ("a3", [(158, 8)], "s", 2.0**-24), ("b0", [(166, 6), (180, 2)], "s", 2.0**11), ("b1", [(182, 8)], "s", 2.0**14),
    ("b2", [(190, 8)], "s", 2.0**16), ("b3", [(198, 4), (210, 4)], "s", 2.0**16),
    ("af2", [(214, 11)], "s", 2.0**-66), ("af0", [(225, 7), (240, 17)], "s", 2.0**-33),
    ("af1", [(257, 5), (270, 17)], "s", 2.0**-50), ("AODE", [(287, 5)], "u", 1),
]
SF2 = [
    ("deln", [(42, 10), (60, 6)], "s", 2.0**-43 * PI), ("cuc", [(66, 16), (90, 2)], "s", 2.0**-31),
    ("M0", [(92, 20), (120, 12)], "s", 2.0**-31 * PI), ("e", [(132, 10), (150, 22)], "u", 2.0**-33),
    ("cus", [(180, 18)], "s", 2.0**-31), ("crc", [(198, 4), (210, 14)], "s", 2.0**-6),
    ("crs", [(224, 8), (240, 10)], "s", 2.0**-6), ("sqrtA", [(250, 12), (270, 20)], "u", 2.0**-19),
    ("toe_hi", [(290, 2)], "u", None),
]
SF3 = [
    ("toe_lo", [(42, 10), (60, 5)], "u", None), ("i0", [(65, 17), (90, 15)], "s", 2.0**-31 * PI),
    ("cic", [(105, 7), (120, 11)], "s", 2.0**-31), ("OMGd", [(131, 11), (150, 13)], "s", 2.0**-43 * PI),
    ("cis", [(163, 9), (180, 9)], "s", 2.0**-31), ("idot", [(189, 13), (210, 1)], "s", 2.0**-43 * PI),
    ("OMG0", [(211, 21), (240, 11)], "s", 2.0**-31 * PI), ("omg", [(251, 11), (270, 21)], "s", 2.0**-31 * PI),
]
ALM = [
    ("sqrtA", [(50, 2), (60, 22)], "u", 2.0**-11), ("af1", [(90, 11)], "s", 2.0**-38),
    ("af0", [(101, 11)], "s", 2.0**-20), ("OMG0", [(120, 22), (150, 2)], "s", 2.0**-23 * PI),
    ("e", [(152, 17)], "u", 2.0**-21), ("deli", [(169, 3), (180, 13)], "s", 2.0**-19 * PI),
    ("toa", [(193, 8)], "u", 4096.0), ("OMGd", [(201, 1), (210, 16)], "s", 2.0**-38 * PI),
    ("omg", [(226, 6), (240, 18)], "s", 2.0**-23 * PI), ("M0", [(258, 4), (270, 20)], "s", 2.0**-23 * PI),
    ("AmEpID", [(290, 2)], "u", 1),
]
UTC = [
    ("dtLS", [(50, 2), (60, 6)], "s", 1), ("dtLSF", [(66, 8)], "s", 1), ("WNLSF", [(74, 8)], "u", 1),
    ("A0", [(90, 22), (120, 10)], "s", 2.0**-30), ("A1", [(130, 12), (150, 12)], "s", 2.0**-50),
    ("DN", [(162, 8)], "u", 1),
]
GRID = [[(50, 2), (60, 11)], [(71, 11), (90, 2)], [(92, 13)], [(105, 7), (120, 6)], [(126, 13)],
        [(139, 3), (150, 10)], [(160, 12), (180, 1)], [(181, 13)], [(194, 8), (210, 5)], [(215, 13)],
        [(228, 4), (240, 9)], [(249, 13)], [(270, 13)]]
GIVE = [0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4, 2.7, 3.0, 3.6, 4.5, 6.0, 9.0, 15.0, 45.0]

_pol = [0]


def page(fraid, sow, fields, raw, pnum=None):
    bits = [0] * 304
    fill(bits, HEAD, {"pre": PRE, "fraid": fraid, "sow": sow})
    if pnum is not None:
        fill(bits, PNUM, {"pnum": pnum})
    fill(bits, fields, raw)
    return bits


def emit(frame, bits, prn, mtype):
    data = bits_to_bytes(bits)
    msg, _, _, _ = make("bds1" if mtype == 22 else "bds2", data, _pol[0], prn)
    _pol[0] ^= 1
    print("sf", frame, data.hex(), msg.hex())


def val(name, v):
    print("val", name, repr(float(v)))


def info_positions():
    """Information-bit positions from bit 50 on (a word's bits 22-29 hold check bits)."""
    out = []
    for w in range(1, 10):
        for i in range(22):
            p = 30 * w + i
            if p >= 50:
                out.append(p)
    return out


def d1eph(seed, week, sow1, toe8, prn):
    r = rng(seed)
    raw1 = randomize(r, SF1, {"WN": week})
    raw2 = randomize(r, SF2, {"toe_hi": toe8 >> 15})
    raw2["sqrtA"] = r.randint(int(5282.0 / 2.0**-19), int(5283.0 / 2.0**-19))
    raw2["e"] = r.randint(0, int(0.01 / 2.0**-33))
    raw3 = randomize(r, SF3, {"toe_lo": toe8 & 0x7FFF})
    emit(1, page(1, sow1, SF1, raw1), prn, 22)
    emit(2, page(2, sow1 + 6, SF2, raw2), prn, 22)
    emit(3, page(3, sow1 + 12, SF3, raw3), prn, 22)
    for src in (scaled(SF1, raw1), scaled(SF2, raw2), scaled(SF3, raw3)):
        for k, v in src.items():
            val(k, v)
    val("A", (raw2["sqrtA"] * 2.0**-19) ** 2)
    toes = toe8 * 8.0
    w = week
    if toes > sow1 + 302400:
        w -= 1
    elif toes < sow1 - 302400:
        w += 1
    val("week", w)
    val("toe_sec", toes)
    val("sow1", sow1)


def d2_table():
    """Fields of D2 subframe 1 (pages 1-10) from the checked table: (name, pieces, kind, scale),
    a piece's position counted over the ten 304-bit slots laid end to end, scale in seconds,
    radians and metres (semicircles times PI, nanoseconds times 1e-9)."""
    rows = []
    with open(os.path.join(DATA, "bds-d2-subframe1-fields.tsv")) as f:
        head = None
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cols = line.rstrip("\n").split("\t")
            if head is None:
                head = cols
                continue
            rows.append(dict(zip(head, cols)))
    fields = {}
    for r in rows:
        if r["signedness"] == "-" or r["field"] in ("FraID", "SOW", "Pnum"):
            continue
        kind = "s" if r["signedness"] == "twos_complement" else "u"
        sc = r["scale"]
        scale = 2.0 ** float(sc[2:]) if sc.startswith("2^") else float(sc)
        if r["unit"].startswith("semicircle"):
            scale *= PI
        elif r["unit"] == "ns":
            scale *= 1e-9
        pos = 304 * (int(r["page"]) - 1) + int(r["slot_bit"])
        fields.setdefault(r["field"], (kind, scale, int(r["field_width"]), []))[3].append(
            (int(r["piece"]), pos, int(r["width"])))
    out = []
    for name, (kind, scale, fw, pieces) in fields.items():
        pieces.sort()
        assert [p for p, _, _ in pieces] == list(range(1, len(pieces) + 1)), name
        assert sum(w for _, _, w in pieces) == fw, name
        out.append((name, [(p, w) for _, p, w in pieces], kind, scale))
    return out


def d2_pages(sow1, fields, raw):
    """The ten pages (304 bits each) of D2 subframe 1, page n with SOW sow1 + 3 (n - 1)."""
    bits = [0] * (304 * 10)
    fill(bits, fields, raw)
    pages = []
    for p in range(1, 11):
        pg = bits[304 * (p - 1):304 * p]
        fill(pg, HEAD, {"pre": PRE, "fraid": 1, "sow": sow1 + 3 * (p - 1)})
        put(pg, [(42, 4)], "u", p)
        pages.append(pg)
    return pages


def d2eph(seed, week, sow1, prn, bad=None):
    r = rng(seed)
    fields = d2_table()
    raw = randomize(r, fields, {"WN": week, "toe": r.randint(0, 604800 // 8 - 1)})
    for p, bits in enumerate(d2_pages(sow1, fields, raw), 1):
        if bad is not None and p == 5:
            put(bits, [(42, 4)], "u", bad)
        emit(1, bits, prn, 23)
    for k, v in scaled(fields, raw).items():
        val(k, v)
    val("A", (raw["sqrtA"] * 2.0**-19) ** 2)
    toes = raw["toe"] * 8.0
    w = week
    if toes > sow1 + 302400:
        w -= 1
    elif toes < sow1 - 302400:
        w += 1
    val("week", w)


def alm(seed, sender, frame, pnum, mtype, amepid=None):
    r = rng(seed)
    raw = randomize(r, ALM, {} if amepid is None else {"AmEpID": amepid})
    raw["sqrtA"] = r.randint(int(5000 / 2.0**-11), int(6500 / 2.0**-11))
    emit(frame, page(frame, 1000, ALM, raw, pnum), sender, mtype)
    for k, v in scaled(ALM, raw).items():
        val(k, v)
    val("A", (raw["sqrtA"] * 2.0**-11) ** 2)


def health(seed, sender, frame, pnum, mtype, nwords, amid=None, wna=None, toa8=None):
    r = rng(seed)
    bits = page(frame, 2000, [], {}, pnum)
    pos = info_positions()
    for k in range(nwords):
        h = r.randint(0, 511)
        for i in range(9):
            bits[pos[9 * k + i]] = (h >> (8 - i)) & 1
        val("h%d" % k, h)
    if amid is not None:
        put(bits, [(215, 2)], "u", amid)
    if wna is not None:
        put(bits, [(189, 8)], "u", wna)
        put(bits, [(197, 5), (210, 3)], "u", toa8)
    emit(frame, bits, sender, mtype)


def utc(seed, sender, pnum, mtype, dtls, dtlsf):
    r = rng(seed)
    raw = randomize(r, UTC, {"dtLS": dtls, "dtLSF": dtlsf})
    emit(5, page(5, 3000, UTC, raw, pnum), sender, mtype)
    for k, v in scaled(UTC, raw).items():
        val(k, v)


def grid(seed, sender, pnum, dtau0=None, givei0=None):
    r = rng(seed)
    bits = page(5, 4000, [], {}, pnum)
    n = 4 if pnum in (13, 73) else 13
    first = 13 * pnum - 12 if pnum <= 13 else 13 * pnum - 632
    for k in range(13):
        dtau, givei = r.randint(0, 511), r.randint(0, 15)
        if k == 0 and dtau0 is not None:
            dtau, givei = dtau0, givei0
        put(bits, GRID[k], "u", (dtau << 4) | givei)
        if k < n:
            val("delay%d" % (first + k), 0.0 if dtau >= 510 else dtau * 0.125)
            val("var%d" % (first + k), 15.0 if dtau >= 510 else GIVE[givei] / 3.0)
    emit(5, bits, sender, 23)


def main():
    a = sys.argv
    c = a[1]
    n = [int(x) for x in a[2:]]
    if c == "d1eph":
        d1eph(*n)
    elif c == "d2eph":
        d2eph(*n)
    elif c == "alm":
        alm(*n)
    elif c == "health":
        health(*n)
    elif c == "utc":
        utc(*n)
    elif c == "grid":
        grid(*n)
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
