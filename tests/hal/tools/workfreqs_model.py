#!/usr/bin/python3
"""Reference model of the split of a combined signal mask into the seven
per-constellation masks (GPS, GLONASS, Galileo, QZSS, BDS-2, NavIC, BDS-3).
Prints one line per 17-bit mask: the seven masks in hex."""
import sys

B1I, B2I, B3I = 1 << 0, 1 << 1, 1 << 2
B1C, B2A, B2B = 1 << 13, 1 << 14, 1 << 15


def split(m):
    bds2 = bds3 = 0
    has = lambda b: (m & b) != 0
    if has(B1I) and has(B1C):
        bds2, bds3 = B1I, B1C
    elif has(B1I):
        bds2, bds3 = B1I, B1I
    elif has(B1C):
        bds3 = B1C
    if has(B3I):
        if has(B2I):
            bds2 |= B2I
            bds3 |= B3I
        else:
            bds2 |= B3I
            if has(B2A):
                bds3 |= B2A
            elif has(B2B):
                bds3 |= B2B
            else:
                bds3 |= B3I
    else:
        if has(B2I):
            bds2 |= B2I
        if has(B2A):
            bds3 |= B2A
        if has(B2B):
            bds3 |= B2B
    gps = m & 0x10078
    glo = m & 0x180
    gal = m & 0xE00
    qzs = m & 0x10058
    irn = m & 0x1000
    return [gps, glo, gal, qzs, bds2, irn, bds3]


out = sys.stdout
for mask in range(1 << 17):
    out.write(" ".join("%x" % v for v in split(mask)) + "\n")
