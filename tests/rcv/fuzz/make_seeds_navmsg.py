#!/usr/bin/python3
"""Writes the seed corpus of the navigation-message fuzz target: records of one
control byte (bit 0: receiver time valid; bits 1-7: seconds to step it) and a
52-byte baseband message made by the ICD encoders of tests/nav/tools.

  make_seeds_navmsg.py OUTDIR
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "nav", "tools"))
from icd_codes import bits_to_bytes, bytes_to_bits, gal_crc, irn_subframe, nav_message, to_bits  # noqa: E402
from icd_encode import make  # noqa: E402

rng = random.Random(29)


def rec(control, msg):
    return bytes([control]) + bytes(msg)


def rand_bits(n):
    return [rng.randint(0, 1) for _ in range(n)]


def lnav(tow, sfid, prn):
    bits = rand_bits(240)
    bits[0:8] = to_bits(0x8B, 8)
    bits[24:41] = to_bits(tow, 17)
    bits[43:46] = to_bits(sfid, 3)
    return make("lnav", bits_to_bytes(bits), 0, prn)[0]


def bds(kind, sow, fraid, prn, page=None):
    bits = rand_bits(300)
    bits[0:11] = to_bits(0x712, 11)
    bits[15:18] = to_bits(fraid, 3)
    bits[18:26] = to_bits(sow >> 12, 8)
    bits[30:42] = to_bits(sow & 0xFFF, 12)
    if page is not None:
        if kind == "bds2" and fraid == 1:
            bits[42:46] = to_bits(page, 4)
        else:
            bits[43:50] = to_bits(page, 7)
    return make(kind, bits_to_bytes(bits), 0, prn)[0]


def glo(num, number):
    bits = rand_bits(85)
    bits[0] = 0
    bits[1:5] = to_bits(num, 4)
    return make("glo", bits_to_bytes(bits), 0, number)[0]


def gal_pair(wtype, prn):
    even = [0, 0] + to_bits(wtype, 6) + rand_bits(106)
    odd = [1, 0] + rand_bits(80)
    odd = odd + gal_crc(even, odd + [0] * 32) + [0] * 8
    return (make("gal", bits_to_bytes(even), 0, prn)[0], make("gal", bits_to_bytes(odd), 0, prn)[0])


def irn_halves(prn, sfid):
    bits = rand_bits(262)
    bits[27:29] = to_bits(sfid, 2)
    syms, _ = irn_subframe(bits)
    return [nav_message([0] * 20 + syms[0:300], 33, prn), nav_message([0] * 20 + syms[300:600], 33, prn)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    tow = 5 * 8760 + 1
    seeds["gps_frame"] = b"".join(rec(1, lnav(tow + k, k + 1, 5)) for k in range(5))
    seeds["qzs_subframe4"] = rec(1, lnav(tow + 3, 4, 193))
    sow = 30 * 3000
    seeds["bds_d1_frame"] = b"".join(rec(1, bds("bds1", sow + 6 * k, k + 1, 11, 1 if k >= 3 else None)) for k in range(5))
    seeds["bds_d2_pages"] = b"".join(rec(1, bds("bds2", 30 + 3 * p, 1, 2, p + 1)) for p in range(10))
    seeds["bds_d2_sub2"] = rec(1, bds("bds2", 30, 2, 1, None)) + rec(1, bds("bds2", 33, 3, 1, None))
    seeds["bds_d2_sub5"] = rec(1, bds("bds2", 30, 5, 3, 11))
    seeds["glo_strings"] = b"".join(rec(1, glo(n, 100)) for n in range(1, 16))
    seeds["glo_slot_numbered"] = b"".join(rec(1, glo(n, 8)) for n in range(1, 6))
    gal = b""
    for t in (0, 1, 2, 3, 4, 5, 7, 8, 9, 10):
        e, o = gal_pair(t, 4)
        gal += rec(1, e) + rec(1, o)
    seeds["gal_words"] = gal
    seeds["irn_halves"] = b"".join(rec(1, m) for s in (0, 1) for m in irn_halves(3, s))
    seeds["no_time"] = rec(0, lnav(tow, 1, 7)) + rec(0, glo(4, 95))
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
