#!/usr/bin/python3
"""GLONASS L1 strings from field values, as messages and as broadcast values.

  icd_glo.py eph SEED SLOT TB HH MM HALF RECV    strings 1-4; RECV the reception time,
      UTC as YYYY-MM-DDTHH:MM:SS; prints the frame and ephemeris times as UTC POSIX seconds
  icd_glo.py alm SEED FIRST SLOT HN [SECOND]     an almanac string pair FIRST, FIRST + 1
  icd_glo.py str5 SEED | str14 SEED NUMBER
Prints "sf NUMBER DATA11HEX MSG52HEX" per string and "val NAME VALUE".
"""
import datetime
import sys

from icd_codes import bits_to_bytes, glo_string_bits
from icd_encode import make
from icd_fields import PI, fill, randomize, rng, scaled

S1 = [("P1", [(7, 2)], "u", 1), ("vx", [(21, 24)], "m", 2.0**-20 * 1e3), ("ax", [(45, 5)], "m", 2.0**-30 * 1e3),
      ("x", [(50, 27)], "m", 2.0**-11 * 1e3)]
S1T = [("hh", [(9, 5)], "u", None), ("mm", [(14, 6)], "u", None), ("half", [(20, 1)], "u", None)]
S2 = [("Bn", [(5, 3)], "u", 1), ("P2", [(8, 1)], "u", 1), ("tb", [(9, 7)], "u", 1),
      ("vy", [(21, 24)], "m", 2.0**-20 * 1e3), ("ay", [(45, 5)], "m", 2.0**-30 * 1e3),
      ("y", [(50, 27)], "m", 2.0**-11 * 1e3)]
S3 = [("P3", [(5, 1)], "u", 1), ("gamma", [(6, 11)], "m", 2.0**-40), ("P", [(18, 2)], "u", 1),
      ("ln", [(20, 1)], "u", 1), ("vz", [(21, 24)], "m", 2.0**-20 * 1e3), ("az", [(45, 5)], "m", 2.0**-30 * 1e3),
      ("z", [(50, 27)], "m", 2.0**-11 * 1e3)]
S4 = [("tau", [(5, 22)], "m", 2.0**-30), ("dtau", [(27, 5)], "m", 2.0**-30), ("En", [(32, 5)], "u", 1),
      ("P4", [(51, 1)], "u", 1), ("FT", [(52, 4)], "u", 1), ("n", [(70, 5)], "u", 1), ("M", [(75, 2)], "u", 1)]
AE = [("Cn", [(5, 1)], "u", 1), ("Mn", [(6, 2)], "u", 1), ("nA", [(8, 5)], "u", 1),
      ("taunA", [(13, 10)], "m", 2.0**-18), ("lambda", [(23, 21)], "m", 2.0**-20 * PI),
      ("di", [(44, 18)], "m", 2.0**-20 * PI), ("e", [(62, 15)], "u", 2.0**-20)]
AO = [("omega", [(5, 16)], "m", 2.0**-15 * PI), ("tlambda", [(21, 21)], "u", 2.0**-5),
      ("dT", [(42, 22)], "m", 2.0**-9), ("dTdot", [(64, 7)], "m", 2.0**-14), ("Hn", [(71, 5)], "s", 1)]
S5 = [("NA", [(5, 11)], "u", 1), ("tauc", [(16, 32)], "m", 2.0**-31), ("N4", [(49, 5)], "u", 1),
      ("taugps", [(54, 22)], "m", 2.0**-30)]
S14 = [("B1", [(5, 11)], "m", 2.0**-10), ("B2", [(16, 10)], "m", 2.0**-16), ("KP", [(26, 2)], "u", 1)]

_pol = [0]


def string(num, fields, raw):
    bits = [0] * 85
    fill(bits, [("num", [(1, 4)], "u", None)], {"num": num})
    fill(bits, fields, raw)
    s = glo_string_bits(bits)
    data = bits_to_bytes(s)
    msg, _, _, _ = make("glo", data, _pol[0], 100)
    _pol[0] ^= 1
    print("sf", num, data.hex(), msg.hex())


def val(name, v):
    print("val", name, repr(float(v)))


def near_day(t, tod):
    if t < tod - 43200:
        return t + 86400
    if t > tod + 43200:
        return t - 86400
    return t


def eph(seed, slot, tb, hh, mm, half, recv):
    r = rng(seed)
    raws = []
    for fields, fixed in ((S1, {}), (S2, {"tb": tb}), (S3, {}), (S4, {"n": slot})):
        raws.append(randomize(r, fields, dict(fixed)))
    raws[0].update({"hh": hh, "mm": mm, "half": half})
    string(1, S1 + S1T, raws[0])
    string(2, S2, raws[1])
    string(3, S3, raws[2])
    string(4, S4, raws[3])
    for fields, raw in zip((S1, S2, S3, S4), raws):
        for k, v in scaled(fields, raw).items():
            val(k, v)
    # Moscow time of the frame and of tb, placed on the UTC day nearest the reception
    rt = datetime.datetime.strptime(recv, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    day = rt.replace(hour=0, minute=0, second=0)
    tod = (rt - day).total_seconds()
    msk = datetime.timezone(datetime.timedelta(hours=3))
    tk_msk = datetime.timedelta(hours=hh, minutes=mm, seconds=30 * half)
    tk = near_day((datetime.datetime.combine(day.date(), datetime.time(), msk) + tk_msk - day).total_seconds(), tod)
    te = near_day((datetime.datetime.combine(day.date(), datetime.time(), msk) +
                   datetime.timedelta(seconds=900 * tb) - day).total_seconds(), tod)
    val("tof_utc", (day + datetime.timedelta(seconds=tk)).timestamp())
    val("toe_utc", (day + datetime.timedelta(seconds=te)).timestamp())


def alm(seed, first, slot, hn, second=None):
    r = rng(seed)
    re = randomize(r, AE, {"nA": slot})
    ro = randomize(r, AO, {"Hn": hn})
    string(first, AE, re)
    string(first + 1 if second is None else second, AO, ro)
    for fields, raw in ((AE, re), (AO, ro)):
        for k, v in scaled(fields, raw).items():
            val(k, v)


def main():
    a = sys.argv
    if a[1] == "eph":
        eph(*[int(x) for x in a[2:8]], a[8])
    elif a[1] == "alm":
        alm(*[int(x) for x in a[2:]])
    elif a[1] == "str5":
        r = rng(int(a[2]))
        raw = randomize(r, S5, {})
        string(5, S5, raw)
        for k, v in scaled(S5, raw).items():
            val(k, v)
    elif a[1] == "str14":
        r = rng(int(a[2]))
        raw = randomize(r, S14, {})
        string(int(a[3]), S14, raw)
        for k, v in scaled(S14, raw).items():
            val(k, v)
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
