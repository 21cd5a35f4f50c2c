#!/usr/bin/python3
"""Reads RTCM 3 MSM4-MSM7 frames with pyrtcm (an independent decoder) and prints what they carry.

Usage: PYTHONPATH=<folder holding pyrtcm> /usr/bin/python3 msm_pyrtcm.py <file of frames>

One line per satellite and per cell, in the order of the messages:
  sat <message> <satellite> <rough range m | na>
  cell <message> <satellite> <signal code> <pseudorange m | na> <phase-range m | na> <phase-range rate m/s | na>
The satellite is pyrtcm's number (the PRN for SBAS and QZSS, the mask id otherwise). Full values are
rough + fine, the way the fields are defined; "na" marks a not-available field.
"""
import sys

from pyrtcm import RTCMReader

C_MS = 299792.458  # metres per millisecond


def main():
    with open(sys.argv[1], "rb") as stream:
        for _raw, msg in RTCMReader(stream):
            if msg is None:
                continue
            number = int(msg.identity)
            if not (1070 < number < 1140 and 4 <= number % 10 <= 7):
                continue
            ext = number % 10 >= 6
            rates = number % 10 in (5, 7)
            nsat, ncell = msg.NSat, msg.NCell
            rough, rrate = {}, {}
            for i in range(1, nsat + 1):
                prn = int(getattr(msg, "PRN_%02d" % i))
                ms = getattr(msg, "DF397_%02d" % i)
                mod = getattr(msg, "DF398_%02d" % i)
                rough[prn] = None if ms == 255 else (ms + mod) * C_MS
                rrate[prn] = None
                if rates:
                    v = getattr(msg, "DF399_%02d" % i)
                    rrate[prn] = None if v == -8192 else v
                print("sat %d %d %s" % (number, prn, "na" if rough[prn] is None else "%.6f" % rough[prn]))
            fine_pr, pr_na = ("DF405", -(2**-10)) if ext else ("DF400", -(2**-10))
            fine_ph, ph_na = ("DF406", -(2**-8)) if ext else ("DF401", -(2**-8))
            for k in range(1, ncell + 1):
                prn = int(getattr(msg, "CELLPRN_%02d" % k))
                sig = getattr(msg, "CELLSIG_%02d" % k)
                r = rough[prn]
                pr = getattr(msg, "%s_%02d" % (fine_pr, k))
                ph = getattr(msg, "%s_%02d" % (fine_ph, k))
                out = ["cell", str(number), str(prn), sig]
                out.append("na" if r is None or pr == pr_na else "%.6f" % ((r / C_MS + pr) * C_MS))
                out.append("na" if r is None or ph == ph_na else "%.6f" % ((r / C_MS + ph) * C_MS))
                if rates:
                    rate = getattr(msg, "DF404_%02d" % k)
                    ok = rrate[prn] is not None and rate != -1.6384
                    out.append("%.6f" % (rrate[prn] + rate) if ok else "na")
                else:
                    out.append("na")
                print(" ".join(out))


if __name__ == "__main__":
    main()
