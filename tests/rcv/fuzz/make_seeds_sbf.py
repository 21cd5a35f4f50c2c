#!/usr/bin/python3
"""Writes the SBF seeds of the raw-format fuzz target (format 13) into the corpus:
per block a raw seed (format byte 11, mode 0, the block from pysbf2) and a sealed
seed (mode 1, one chunk: block id, then the block from the time of week on), and
one stream of every block.  Usage: make_seeds_sbf.py [corpus dir]"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
SBF = 13 - 2


def gen(blocks):
    out = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "sbf_gen.py")], input=json.dumps(blocks),
                         capture_output=True, text=True, check=True).stdout
    return [bytes.fromhex(line) for line in out.split()]


def navbits(args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "sbf_navbits.py")] + args, capture_output=True,
                         text=True, check=True).stdout
    return [line.split()[2] for line in out.splitlines() if not line.startswith("val")]


def meas():
    f = {"TOW": 345600000, "WNc": 2300, "N1": 3, "SB1Length": 20, "SB2Length": 12}
    for i, (sig, svid, n2) in enumerate([(0, 5, 2), (8, 40, 1), (17, 81, 1)], 1):
        s = "_%02d" % i
        f.update({"SigIdxLo" + s: sig, "SVID" + s: svid, "CodeLSB" + s: 22000000 + i, "Doppler" + s: -1000 * i,
                  "CarrierLSB" + s: 77, "CarrierMSB" + s: 2, "CN0" + s: 150, "LockTime" + s: 40, "SigIdxHi" + s: 9,
                  "N2" + s: n2})
        for k in range(1, n2 + 1):
            q = s + "_%02d" % k
            f.update({"SigIdxLo" + q: [3, 4][k - 1] if sig == 0 else (10 if sig == 8 else 21), "LockTime" + q: 20,
                      "CN0" + q: 120, "CodeOffsetLSB" + q: 300, "CarrierLSB" + q: 5})
    return f


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    base = {"TOW": 345600000, "WNc": 2300}
    blocks = [
        ("measepoch", ["MeasEpoch", meas()]),
        ("gpsnav", ["GPSNav", dict(base, PRN=5, WN=2300, IODE2=7, IODE3=7, IODC=7, SQRT_A=5153.7, t_oe=352800)]),
        ("galnav", ["GALNav", dict(base, SVID=81, Source=2, SQRT_A=5440.6, IODnav=5, WNt_oe=1276, WNt_oc=1276)]),
        ("glonav", ["GLONav", dict(base, SVID=40, FreqNr=4, X=-14000.0, tb=34, WN_toe=2300)]),
        ("geonav", ["GEONav", dict(base, PRN=131, URA=4, t0=3000, Xg=4.2e7)]),
        ("gpsalm", ["GPSAlm", dict(base, PRN=7, SQRT_A=5153.5, WN_a=140)]),
        ("galalm", ["GALAlm", dict(base, SVID_A=75, SQRT_A=5440.5)]),
        ("gpsion", ["GPSIon", dict(base, alpha_0=1e-8)]),
        ("gpsutc", ["GPSUtc", dict(base, A_0=1e-9, DEL_t_LS=18)]),
        ("galion", ["GALIon", dict(base, a_i0=60.0)]),
        ("galutc", ["GALUtc", dict(base, A_0=2e-9)]),
        ("glotime", ["GLOTime", dict(base, tau_c=1e-8)]),
        ("georaw", ["GEORawL1", dict(base, SVID=129, CRCPassed=1, NavBits="hex:" + "53" * 32)]),
    ]
    for i, nb in enumerate(navbits(["gps", "3", "2300", "1000", "225", "5"])):
        blocks.append(("gpsraw%d" % i, ["GPSRawCA", dict(base, SVID=5, CRCPassed=1, NavBits="hex:" + nb)]))
    for i, nb in enumerate(navbits(["gal", "3", "11", "1250", "3600", "60"])):
        blocks.append(("galraw%d" % i, ["GALRawINAV", dict(base, SVID=81, CRCPassed=1, NavBits="hex:" + nb)]))
    for i, nb in enumerate(navbits(["glo", "3", "4", "40", "0", "15", "0", "2024-02-01T00:20:00"])):
        blocks.append(("gloraw%d" % i, ["GLORawCA", dict(base, SVID=41, FreqNr=10, CRCPassed=1, NavBits="hex:" + nb)]))
    frames = gen([b for _, b in blocks])
    for (name, _), fr in zip(blocks, frames):
        with open(os.path.join(corpus, "sbf_%s_raw" % name), "wb") as f:
            f.write(bytes([SBF, 0]) + fr)
        chunk = fr[4:6] + fr[8:]
        with open(os.path.join(corpus, "sbf_%s_sealed" % name), "wb") as f:
            f.write(bytes([SBF, 1]) + struct.pack("<H", len(chunk)) + chunk)
    with open(os.path.join(corpus, "sbf_stream_raw"), "wb") as f:
        f.write(bytes([SBF, 0]) + b"\x24\x00garbage\x24" + b"".join(frames))
    with open(os.path.join(corpus, "sbf_stream_file"), "wb") as f:
        f.write(bytes([SBF, 2 | 4]) + b"".join(frames) + frames[0][:20])
    with open(os.path.join(corpus, "sbf_hostile"), "wb") as f:
        f.write(bytes([SBF, 0]) + b"\x24\x40\x00\x00\xbb\x0f\xff\xff" + b"\x24\x40\x00\x00\xbb\x0f\x03\x00" + frames[0])


if __name__ == "__main__":
    main()
