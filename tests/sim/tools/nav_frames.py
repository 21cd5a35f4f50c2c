#!/usr/bin/python3
"""Navigation messages from broadcast values, through the ICD field tables of
tests/nav/tools, for the synthetic constellation's round trip.

stdin, one record a line:  KIND SAT TIME name=value ...
  KIND lnav (GPS/QZSS subframes 1-3; TIME the TOW count of subframe 1),
       bds1 (BeiDou D1 subframes 1-3; TIME the SOW of subframe 1),
       bds2 (BeiDou D2 subframe 1 pages 1-10, fields from data/bds-d2-subframe1-fields.tsv
             under its names; TIME the SOW of page 1),
       gal  (Galileo I/NAV word types 0-5; TIME the TOW of word 0),
       galalm (Galileo almanac word types 7-10 of one set; SAT and TIME unused),
       glo  (GLONASS strings 1-4; TIME unused),
       glo5 (GLONASS string 5; SAT and TIME unused).
  Values as broadcast (seconds, radians, metres...); fields without a scale take
  their raw integer.  Every scaled value must be a whole multiple of its field's
  scale (within 1e-3 of it) and fit its width, else the tool fails.
stdout: "frame SAT HEX" per message block: for lnav one line per subframe (30
bytes), for bds1 the three 38-byte slots, for bds2 the ten, for gal the six 128-bit words, for galalm the four, for glo
the four 80-bit strings (check bits left out), for glo5 the one.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "nav", "tools"))
import icd_bds  # noqa: E402
import icd_gal  # noqa: E402
import icd_glo  # noqa: E402
import icd_gps  # noqa: E402
from icd_codes import bits_to_bytes  # noqa: E402
from icd_fields import fill  # noqa: E402


def raw_of(fields, vals):
    raw = {}
    for name, pieces, kind, scale in fields:
        if name not in vals:
            continue
        v = vals[name]
        if scale is None:
            raw[name] = int(round(v))
            continue
        r = v / scale
        if abs(r - round(r)) > 1e-3:
            sys.exit("%s=%r is not a multiple of %r" % (name, v, scale))
        raw[name] = int(round(r))
    return raw


def lnav(sat, tow, vals):
    out = []
    for sfid, fields in ((1, icd_gps.SF1), (2, icd_gps.SF2), (3, icd_gps.SF3)):
        bits = icd_gps.subframe(sfid, tow + sfid - 1, fields, raw_of(fields, vals))
        out.append(bits_to_bytes(bits).hex())
    return out


def bds1(sat, sow, vals):
    data = b""
    for fraid, fields in ((1, icd_bds.SF1), (2, icd_bds.SF2), (3, icd_bds.SF3)):
        data += bits_to_bytes(icd_bds.page(fraid, sow + 6 * (fraid - 1), fields, raw_of(fields, vals)))
    return [data.hex()]


def bds2(sat, sow, vals):
    fields = icd_bds.d2_table()
    return ["".join(bits_to_bytes(p).hex() for p in icd_bds.d2_pages(sow, fields, raw_of(fields, vals)))]


def gal(sat, tow, vals):
    bits = []
    vals = dict(vals, time=2, TOW=tow)
    for t, fields in enumerate((icd_gal.W0, icd_gal.W1, icd_gal.W2, icd_gal.W3, icd_gal.W4, icd_gal.W5)):
        bits += icd_gal.word(t, fields, raw_of(fields, vals))
    return [bits_to_bytes(bits).hex()]


def galalm(_sat, _t, vals):
    bits = []
    for t, fields in ((7, icd_gal.W7), (8, icd_gal.W8), (9, icd_gal.W9), (10, icd_gal.W10)):
        bits += icd_gal.word(t, fields, raw_of(fields, vals))
    return [bits_to_bytes(bits).hex()]


def glo(sat, _t, vals):
    bits = []
    for num, fields in ((1, icd_glo.S1 + icd_glo.S1T), (2, icd_glo.S2), (3, icd_glo.S3), (4, icd_glo.S4)):
        s = [0] * 85
        fill(s, [("num", [(1, 4)], "u", None)], {"num": num})
        fill(s, fields, raw_of(fields, vals))
        bits += s[:80]
    return [bits_to_bytes(bits).hex()]


def glo5(_sat, _t, vals):
    s = [0] * 85
    fill(s, [("num", [(1, 4)], "u", None)], {"num": 5})
    fill(s, icd_glo.S5, raw_of(icd_glo.S5, vals))
    return [bits_to_bytes(s[:80]).hex()]


def main():
    kinds = {"lnav": lnav, "bds1": bds1, "bds2": bds2, "gal": gal, "galalm": galalm, "glo": glo, "glo5": glo5}
    for line in sys.stdin:
        p = line.split()
        if not p:
            continue
        vals = {}
        for item in p[3:]:
            k, v = item.split("=")
            vals[k] = float(v)
        for h in kinds[p[0]](int(p[1]), int(p[2]), vals):
            print("frame", p[1], h)


if __name__ == "__main__":
    main()
