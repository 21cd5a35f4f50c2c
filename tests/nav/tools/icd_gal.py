#!/usr/bin/python3
"""Galileo I/NAV E1-B page parts and NavIC L5 subframes from field values.

  icd_gal.py inav SEED SVID WN TOW TOEMIN [TIMEFIELD] [BADIOD]   word types 0-5
  icd_gal.py alm SEED WN TOW WNA SVID1 SVID2 SVID3               word types 0 and 7-10
  icd_gal.py irn SEED PRN WEEK10 TOWC TOE16 [TOWCSTEP]           NavIC subframes 1 and 2
Galileo: per word "sf TYPE WORD16HEX EVENMSG52HEX" and "sf TYPE WORD16HEX ODDMSG52HEX"
(the even page part, then the odd one); NavIC: "sf ID DATA33HEX MSG52HEX BLOCK75HEX".
"val NAME VALUE" for the broadcast values.
"""
import sys

from icd_codes import bits_to_bytes, bytes_to_bits, gal_crc
from icd_encode import make
from icd_fields import PI, fill, randomize, rng, scaled

W0 = [("time", [(6, 2)], "u", None), ("WN", [(96, 12)], "u", None), ("TOW", [(108, 20)], "u", None)]
W1 = [("iod1", [(6, 10)], "u", None), ("toes", [(16, 14)], "u", 60.0), ("M0", [(30, 32)], "s", 2.0**-31 * PI),
      ("e", [(62, 32)], "u", 2.0**-33), ("sqrtA", [(94, 32)], "u", 2.0**-19)]
W2 = [("iod2", [(6, 10)], "u", None), ("OMG0", [(16, 32)], "s", 2.0**-31 * PI), ("i0", [(48, 32)], "s", 2.0**-31 * PI),
      ("omg", [(80, 32)], "s", 2.0**-31 * PI), ("idot", [(112, 14)], "s", 2.0**-43 * PI)]
W3 = [("iod3", [(6, 10)], "u", None), ("OMGd", [(16, 24)], "s", 2.0**-43 * PI), ("deln", [(40, 16)], "s", 2.0**-43 * PI),
      ("cuc", [(56, 16)], "s", 2.0**-29), ("cus", [(72, 16)], "s", 2.0**-29), ("crc", [(88, 16)], "s", 2.0**-5),
      ("crs", [(104, 16)], "s", 2.0**-5), ("sisa", [(120, 8)], "u", 1)]
W4 = [("iod4", [(6, 10)], "u", None), ("svid", [(16, 6)], "u", None), ("cic", [(22, 16)], "s", 2.0**-29),
      ("cis", [(38, 16)], "s", 2.0**-29), ("tocs", [(54, 14)], "u", 60.0), ("af0", [(68, 31)], "s", 2.0**-34),
      ("af1", [(99, 21)], "s", 2.0**-46), ("af2", [(120, 6)], "s", 2.0**-59)]
W5 = [("bgd1", [(47, 10)], "s", 2.0**-32), ("bgd2", [(57, 10)], "s", 2.0**-32), ("e5bhs", [(67, 2)], "u", None),
      ("e1bhs", [(69, 2)], "u", None), ("e5bdvs", [(71, 1)], "u", None), ("e1bdvs", [(72, 1)], "u", None)]
W7 = [("IODa", [(6, 4)], "u", None), ("WNa", [(10, 2)], "u", None), ("toa", [(12, 10)], "u", 600.0),
      ("svid1", [(22, 6)], "u", None), ("dA1", [(28, 13)], "s", 2.0**-9), ("e1", [(41, 11)], "u", 2.0**-16),
      ("omg1", [(52, 16)], "s", 2.0**-15 * PI), ("di1", [(68, 11)], "s", 2.0**-14 * PI),
      ("OMG01", [(79, 16)], "s", 2.0**-15 * PI), ("OMGd1", [(95, 11)], "s", 2.0**-33 * PI),
      ("M01", [(106, 16)], "s", 2.0**-15 * PI)]
W8 = [("IODa", [(6, 4)], "u", None), ("af01", [(10, 16)], "s", 2.0**-19), ("af11", [(26, 13)], "s", 2.0**-38), ("hs1", [(41, 2)], "u", 1),
      ("svid2", [(43, 6)], "u", None), ("dA2", [(49, 13)], "s", 2.0**-9), ("e2", [(62, 11)], "u", 2.0**-16),
      ("omg2", [(73, 16)], "s", 2.0**-15 * PI), ("di2", [(89, 11)], "s", 2.0**-14 * PI),
      ("OMG02", [(100, 16)], "s", 2.0**-15 * PI), ("OMGd2", [(116, 11)], "s", 2.0**-33 * PI)]
W9 = [("IODa", [(6, 4)], "u", None), ("WNa2", [(10, 2)], "u", None), ("toa2", [(12, 10)], "u", 600.0), ("M02", [(22, 16)], "s", 2.0**-15 * PI),
      ("af02", [(38, 16)], "s", 2.0**-19), ("af12", [(54, 13)], "s", 2.0**-38), ("hs2", [(69, 2)], "u", 1),
      ("svid3", [(71, 6)], "u", None), ("dA3", [(77, 13)], "s", 2.0**-9), ("e3", [(90, 11)], "u", 2.0**-16),
      ("omg3", [(101, 16)], "s", 2.0**-15 * PI), ("di3", [(117, 11)], "s", 2.0**-14 * PI)]
W10 = [("IODa", [(6, 4)], "u", None), ("OMG03", [(10, 16)], "s", 2.0**-15 * PI), ("OMGd3", [(26, 11)], "s", 2.0**-33 * PI),
       ("M03", [(37, 16)], "s", 2.0**-15 * PI), ("af03", [(53, 16)], "s", 2.0**-19),
       ("af13", [(69, 13)], "s", 2.0**-38), ("hs3", [(84, 2)], "u", 1)]

I1 = [("week10", [(30, 10)], "u", None), ("af0", [(40, 22)], "s", 2.0**-31), ("af1", [(62, 16)], "s", 2.0**-43),
      ("af2", [(78, 8)], "s", 2.0**-55), ("ura", [(86, 4)], "u", 1), ("toc", [(90, 16)], "u", 16.0),
      ("tgd", [(106, 8)], "s", 2.0**-31), ("deln", [(114, 22)], "s", 2.0**-41 * PI), ("iodec", [(136, 8)], "u", 1),
      ("l5", [(154, 1)], "u", None), ("cuc", [(156, 15)], "s", 2.0**-28), ("cus", [(171, 15)], "s", 2.0**-28),
      ("cic", [(186, 15)], "s", 2.0**-28), ("cis", [(201, 15)], "s", 2.0**-28), ("crc", [(216, 15)], "s", 2.0**-4),
      ("crs", [(231, 15)], "s", 2.0**-4), ("idot", [(246, 14)], "s", 2.0**-43 * PI)]
I2 = [("M0", [(30, 32)], "s", 2.0**-31 * PI), ("toes", [(62, 16)], "u", 16.0), ("e", [(78, 32)], "u", 2.0**-33),
      ("sqrtA", [(110, 32)], "u", 2.0**-19), ("OMG0", [(142, 32)], "s", 2.0**-31 * PI),
      ("omg", [(174, 32)], "s", 2.0**-31 * PI), ("OMGd", [(206, 22)], "s", 2.0**-41 * PI),
      ("i0", [(228, 32)], "s", 2.0**-31 * PI)]
IHEAD = [("tlm", [(0, 8)], "u", None), ("towc", [(8, 17)], "u", None), ("alert", [(25, 1)], "u", None),
         ("auto", [(26, 1)], "u", None), ("id", [(27, 2)], "u", None)]

_pol = [0]


def val(name, v):
    print("val", name, repr(float(v)))


def word(wtype, fields, raw):
    bits = [0] * 128
    fill(bits, [("type", [(0, 6)], "u", None)], {"type": wtype})
    fill(bits, fields, raw)
    return bits


def emit_word(wtype, bits, svid, rnd):
    even = [0, 0] + bits[:112]
    odd = [1, 0] + bits[112:] + [rnd.getrandbits(1) for _ in range(64)]  # reserved 1, SAR, spare
    crc = gal_crc(even, odd)
    odd = odd[:82] + crc + [rnd.getrandbits(1) for _ in range(8)]
    data = bits_to_bytes(bits).hex()
    for part in (even, odd):
        msg, _, _, _ = make("gal", bits_to_bytes(part), _pol[0], svid)
        _pol[0] ^= 1
        print("sf", wtype, data, msg.hex())


def inav(seed, svid, wn, tow, toemin, timefield=2, badiod=None):
    r = rng(seed)
    iod = r.randint(0, 1023)
    raws = [randomize(r, W0, {"time": timefield, "WN": wn, "TOW": tow})]
    raws.append(randomize(r, W1, {"iod1": iod, "toes": toemin}))
    raws.append(randomize(r, W2, {"iod2": iod}))
    raws.append(randomize(r, W3, {"iod3": iod if badiod is None else badiod}))
    raws.append(randomize(r, W4, {"iod4": iod, "svid": svid, "tocs": toemin}))
    raws.append(randomize(r, W5, {}))
    raws[1]["sqrtA"] = r.randint(int(5440.0 / 2.0**-19), int(5441.0 / 2.0**-19))
    raws[1]["e"] = r.randint(0, int(0.005 / 2.0**-33))
    for t, (fields, raw) in enumerate(zip((W0, W1, W2, W3, W4, W5), raws)):
        emit_word(t, word(t, fields, raw), svid, r)
        for k, v in scaled(fields, raw).items():
            val(k, v)
    w5 = raws[5]
    val("health", w5["e1bdvs"] | (w5["e1bhs"] << 1) | (w5["e5bdvs"] << 6) | (w5["e5bhs"] << 7))
    val("iod", iod)
    val("A", (raws[1]["sqrtA"] * 2.0**-19) ** 2)
    w = wn
    tt = toemin * 60.0 - tow
    if tt > 302400:
        w -= 1
    elif tt < -302400:
        w += 1
    val("week", w + 1024)


def alm(seed, wn, tow, wna, s1, s2, s3):
    r = rng(seed)
    raw0 = randomize(r, W0, {"time": 2, "WN": wn, "TOW": tow})
    raw7 = randomize(r, W7, {"WNa": wna, "svid1": s1})
    ioda = raw7["IODa"]  # one issue across the four words
    raws = [raw7, randomize(r, W8, {"svid2": s2, "IODa": ioda}),
            randomize(r, W9, {"WNa2": wna, "svid3": s3, "IODa": ioda}), randomize(r, W10, {"IODa": ioda})]
    raws[2]["toa2"] = raws[0]["toa"]
    emit_word(0, word(0, W0, raw0), 1, r)
    for t, fields, raw in zip((7, 8, 9, 10), (W7, W8, W9, W10), raws):
        emit_word(t, word(t, fields, raw), 1, r)
        for k, v in scaled(fields, raw).items():
            val(k, v)
    for k in (1, 2, 3):
        d = raws[0] if k == 1 else raws[1] if k == 2 else raws[2]
        val("A%d" % k, (29600000 ** 0.5 + d["dA%d" % k] * 2.0**-9) ** 2)
    val("week", ((wn + 1024) & ~3) + wna)


def irn(seed, prn, week10, towc, toe16, step=1):
    r = rng(seed)
    raw1 = randomize(r, I1, {"week10": week10, "toc": toe16})
    raw2 = randomize(r, I2, {"toes": toe16})
    raw2["sqrtA"] = r.randint(int(6493.0 / 2.0**-19), int(6494.0 / 2.0**-19))
    raw2["e"] = r.randint(0, int(0.002 / 2.0**-33))
    alert, auto = r.randint(0, 1), r.randint(0, 1)
    for sid, fields, raw, tw in ((0, I1, raw1, towc), (1, I2, raw2, towc + step)):
        bits = [0] * 262
        fill(bits, IHEAD, {"tlm": 0x8B, "towc": tw, "alert": alert, "auto": auto, "id": sid})
        fill(bits, fields, raw)
        data = bits_to_bytes(bits)
        msg, block, want, decoded = make("irn", data, _pol[0], prn)
        _pol[0] ^= 1
        print("sf", sid, bits_to_bytes(decoded[:264]).hex(), msg.hex(), block.hex())
        for k, v in scaled(fields, raw).items():
            val(k, v)
    val("health", raw1["l5"] | (alert << 2))
    val("A", (raw2["sqrtA"] * 2.0**-19) ** 2)


def main():
    a = sys.argv
    n = [int(x) for x in a[2:]]
    if a[1] == "inav":
        inav(*n)
    elif a[1] == "alm":
        alm(*n)
    elif a[1] == "irn":
        irn(*n)
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
