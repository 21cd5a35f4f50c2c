#!/usr/bin/python3
"""GPS / QZSS LNAV subframes from field values, as messages and as broadcast values.

  icd_gps.py eph SEED WEEK TOWCOUNT TOECOUNT PRN [TGDRAW]
      subframes 1-3 (TOWCOUNT: the HOW count of subframe 1; TOECOUNT: toe / 16)
  icd_gps.py alm SEED PRN SVID DATAID         an almanac page (subframe 4 for SV id 25-32, else 5)
  icd_gps.py ionutc SEED DATAID DTLS          subframe 4 page 18 (SV id 56)
  icd_gps.py page SUBFRAME DATAID SVID HEXREST a page whose bits 56 on are HEXREST

Prints "sf ID DATA30HEX MSG52HEX" per subframe (messages alternate polarity) and
"val NAME VALUE" for the broadcast values (weeks and times as GPS week and seconds).
"""
import sys

from icd_codes import bits_to_bytes
from icd_encode import make
from icd_fields import PI, fill, randomize, rng, scaled

HEAD = [("pre", [(0, 8)], "u", None), ("tow", [(24, 17)], "u", None), ("id", [(43, 3)], "u", None)]

SF1 = [
    ("week10", [(48, 10)], "u", None), ("code", [(58, 2)], "u", 1), ("ura", [(60, 4)], "u", 1),
    ("health", [(64, 6)], "u", 1), ("iodc_hi", [(70, 2)], "u", None), ("flag", [(72, 1)], "u", 1),
    ("tgd", [(160, 8)], "s", 2.0**-31), ("iodc_lo", [(168, 8)], "u", None), ("toc", [(176, 16)], "u", 16.0),
    ("af2", [(192, 8)], "s", 2.0**-55), ("af1", [(200, 16)], "s", 2.0**-43), ("af0", [(216, 22)], "s", 2.0**-31),
]
SF2 = [
    ("iode", [(48, 8)], "u", 1), ("crs", [(56, 16)], "s", 2.0**-5), ("deln", [(72, 16)], "s", 2.0**-43 * PI),
    ("M0", [(88, 32)], "s", 2.0**-31 * PI), ("cuc", [(120, 16)], "s", 2.0**-29), ("e", [(136, 32)], "u", 2.0**-33),
    ("cus", [(168, 16)], "s", 2.0**-29), ("sqrtA", [(184, 32)], "u", 2.0**-19), ("toes", [(216, 16)], "u", 16.0),
    ("fit", [(232, 1)], "u", None),
]
SF3 = [
    ("cic", [(48, 16)], "s", 2.0**-29), ("OMG0", [(64, 32)], "s", 2.0**-31 * PI), ("cis", [(96, 16)], "s", 2.0**-29),
    ("i0", [(112, 32)], "s", 2.0**-31 * PI), ("crc", [(144, 16)], "s", 2.0**-5), ("omg", [(160, 32)], "s", 2.0**-31 * PI),
    ("OMGd", [(192, 24)], "s", 2.0**-43 * PI), ("iode", [(216, 8)], "u", 1), ("idot", [(224, 14)], "s", 2.0**-43 * PI),
]
PAGE = [("dataid", [(48, 2)], "u", None), ("svid", [(50, 6)], "u", None)]
ALM = [
    ("e", [(56, 16)], "u", 2.0**-21), ("toa", [(72, 8)], "u", 4096.0), ("deli", [(80, 16)], "s", 2.0**-19 * PI),
    ("OMGd", [(96, 16)], "s", 2.0**-38 * PI), ("health", [(112, 8)], "u", 1), ("sqrtA", [(120, 24)], "u", 2.0**-11),
    ("OMG0", [(144, 24)], "s", 2.0**-23 * PI), ("omg", [(168, 24)], "s", 2.0**-23 * PI),
    ("M0", [(192, 24)], "s", 2.0**-23 * PI), ("af0", [(216, 8), (235, 3)], "s", 2.0**-20),
    ("af1", [(224, 11)], "s", 2.0**-38),
]
IONUTC = [
    ("a0", [(56, 8)], "s", 2.0**-30), ("a1", [(64, 8)], "s", 2.0**-27), ("a2", [(72, 8)], "s", 2.0**-24),
    ("a3", [(80, 8)], "s", 2.0**-24), ("b0", [(88, 8)], "s", 2.0**11), ("b1", [(96, 8)], "s", 2.0**14),
    ("b2", [(104, 8)], "s", 2.0**16), ("b3", [(112, 8)], "s", 2.0**16), ("A1", [(120, 24)], "s", 2.0**-50),
    ("A0", [(144, 32)], "s", 2.0**-30), ("tot", [(176, 8)], "u", 4096.0), ("WNt", [(184, 8)], "u", 1),
    ("dtLS", [(192, 8)], "s", 1), ("WNLSF", [(200, 8)], "u", 1), ("DN", [(208, 8)], "u", 1),
    ("dtLSF", [(216, 8)], "s", 1),
]

_polarity = [0]


def emit(sfid, bits, prn):
    data = bits_to_bytes(bits)
    msg, _, _, _ = make("lnav", data, _polarity[0], prn)
    _polarity[0] ^= 1
    print("sf", sfid, data.hex(), msg.hex())


def subframe(sfid, tow, fields, raw):
    bits = [0] * 240
    fill(bits, HEAD, {"pre": 0x8B, "tow": tow, "id": sfid})
    fill(bits, fields, raw)
    return bits


def val(name, v):
    print("val", name, repr(float(v)))


def eph(seed, week, tow, toec, prn, tgd=None):
    r = rng(seed)
    raw1 = randomize(r, SF1, {"week10": week % 1024})
    if tgd is not None:
        raw1["tgd"] = tgd
    iode = r.randint(0, 255)
    raw1["iodc_lo"] = iode
    raw2 = randomize(r, SF2, {"iode": iode, "toes": toec, "fit": r.randint(0, 1)})
    raw2["e"] = r.randint(0, int(0.03 / 2.0**-33))
    raw2["sqrtA"] = r.randint(int(5153.0 / 2.0**-19), int(5154.0 / 2.0**-19))
    raw3 = randomize(r, SF3, {"iode": iode})
    raw1["toc"] = toec
    emit(1, subframe(1, tow, SF1, raw1), prn)
    emit(2, subframe(2, tow + 1, SF2, raw2), prn)
    emit(3, subframe(3, tow + 2, SF3, raw3), prn)
    for src in (scaled(SF1, raw1), scaled(SF2, raw2), scaled(SF3, raw3)):
        for k, v in src.items():
            if k == "tgd" and raw1["tgd"] == -128:
                v = 0.0
            val(k, v)
    val("iodc", (raw1["iodc_hi"] << 8) | raw1["iodc_lo"])
    val("A", (raw2["sqrtA"] * 2.0**-19) ** 2)
    val("fitInterval", 0 if raw2["fit"] else 4)
    # week settlement: toe lies within half a week of the transmission time
    ttr, toes = tow * 6.0, toec * 16.0
    w = week
    if toes < ttr - 302400:
        w, ttr = w + 1, ttr - 604800
    elif toes > ttr + 302400:
        w, ttr = w - 1, ttr + 604800
    val("week", w)
    val("ttr_sec", ttr)
    val("toe_sec", toes)
    val("toc_sec", toec * 16.0)


def alm(seed, prn, svid, dataid):
    r = rng(seed)
    raw = randomize(r, ALM, {})
    raw["sqrtA"] = r.randint(int(5100 / 2.0**-11), int(5200 / 2.0**-11))
    sfid = 4 if 25 <= svid <= 32 and dataid == 1 else 5
    bits = subframe(sfid, 1000 * 5 + (4 if sfid == 4 else 0), ALM, raw)
    fill(bits, PAGE, {"dataid": dataid, "svid": svid})
    emit(sfid, bits, prn)
    for k, v in scaled(ALM, raw).items():
        val(k, v)
    val("A", (raw["sqrtA"] * 2.0**-11) ** 2)


def ionutc(seed, dataid, dtls):
    r = rng(seed)
    raw = randomize(r, IONUTC, {"dtLS": dtls})
    bits = subframe(4, 2004, IONUTC, raw)
    fill(bits, PAGE, {"dataid": dataid, "svid": 56})
    emit(4, bits, 193 if dataid == 3 else 1)
    for k, v in scaled(IONUTC, raw).items():
        val(k, v)


def main():
    a = sys.argv
    if a[1] == "eph":
        eph(int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), int(a[7]) if len(a) > 7 else None)
    elif a[1] == "alm":
        alm(int(a[2]), int(a[3]), int(a[4]), int(a[5]))
    elif a[1] == "ionutc":
        ionutc(int(a[2]), int(a[3]), int(a[4]))
    elif a[1] == "page":
        sfid, dataid, svid = int(a[2]), int(a[3]), int(a[4])
        rest = bytes.fromhex(a[5])
        bits = subframe(sfid, 3004 if sfid == 4 else 3000, [], {})
        fill(bits, PAGE, {"dataid": dataid, "svid": svid})
        rb = [(byte >> (7 - i)) & 1 for byte in rest for i in range(8)]
        for i, b in enumerate(rb[: 240 - 56]):
            bits[56 + i] = b
        emit(sfid, bits, 1)
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
