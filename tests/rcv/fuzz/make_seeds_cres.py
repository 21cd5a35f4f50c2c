#!/usr/bin/python3
"""Writes the Crescent seeds of the raw-format fuzz target (format 6) into the corpus,
from frames of the independent packer (tests/rcv/tools/cres_pack.py) with GPS
subframes and GLONASS strings of the ICD encoders.  Usage: make_seeds_cres.py [dir]"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NAV = os.path.join(HERE, "..", "..", "nav", "tools")
CRES = 6 - 2


def sfs(tool, *args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(NAV, tool)] + list(args), capture_output=True, text=True,
                         check=True).stdout
    return [line.split()[2] for line in out.splitlines() if line.startswith("sf")]


def blk(count, slip, dop, phi, frac, half=0):
    return {"count": count, "slip": slip, "dop": dop, "phi": phi, "frac": frac, "half": half}


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    subs = "".join(sfs("icd_gps.py", "eph", "3", "2300", "1000", "225", "5"))
    strs = sfs("icd_glo.py", "eph", "3", "4", "40", "0", "15", "0", "2024-02-01T00:20:00") + sfs("icd_glo.py", "str5",
                                                                                                  "3")
    gps = {"prn": 7, "coarse": 82031, "l1": blk(1000, 2, -5120, 4000000, 128), "l2": blk(800, 1, 2560, 7000000, 51328, 1)}
    msgs = [
        ("m96", {"id": 96, "week": 2300, "tow": 100.0004, "ch": [
            {"prn": 5, "count": 200, "slip": 3, "valid": 1, "dop": -40960, "range": 2.1e7, "phase": 1.1e7},
            {"prn": 131, "count": 10, "range": 3.7e7}]}),
        ("m76", {"id": 76, "week": 2300, "tow": 200.0, "ch": [gps] + [{"prn": 0}] * 11 + [
            {"prn": 9, "coarse": 82031, "l1": blk(500, 0, 512, 100, 64)}]}),
        ("m66", {"id": 66, "week": 2300, "tow": 200.0, "ch": [
            {"prn": 3, "coarse": 82041, "l1": blk(900, 0, 1024, 300000, 7), "l2": blk(5, 0, 1, 2, 3)}]}),
        ("m95", {"id": 95, "prn": 5, "subs": subs}),
        ("m94", {"id": 94, "ion": [1e-8, 2e-8, 3e-8, 4e-8, 9e4, 8e4, 7e4, 6e4], "a0": -3e-9, "a1": 1e-14,
                 "tot": 405504, "wnt": 2300, "dtls": 18}),
        ("m80", {"id": 80, "prn": 129, "tow": 604000, "msg": "5d" * 29}),
        ("m65", {"id": 65, "slot": 4, "freq": 5, "strings": strs}),
        ("m1", {"id": 1, "week": 2300, "tow": 10.0, "lat": 35.5, "lon": 139.25, "hgt": 40.0, "mode": 6}),
    ]
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "tools", "cres_pack.py")],
                         input=json.dumps([m for _, m in msgs]), capture_output=True, text=True, check=True).stdout
    frames = [bytes.fromhex(x) for x in out.split()]
    for (name, _), fr in zip(msgs, frames):
        with open(os.path.join(corpus, "cres_%s_raw" % name), "wb") as f:
            f.write(bytes([CRES, 0 | (2 << 3)]) + fr)
        chunk = fr[4:6] + fr[8:-4]
        with open(os.path.join(corpus, "cres_%s_sealed" % name), "wb") as f:
            f.write(bytes([CRES, 1]) + struct.pack("<H", len(chunk)) + chunk)
    with open(os.path.join(corpus, "cres_stream_file"), "wb") as f:
        f.write(bytes([CRES, 2]) + b"$BIx" + b"".join(frames) + frames[0][:30])
    with open(os.path.join(corpus, "cres_stream_raw"), "wb") as f:
        f.write(bytes([CRES, 4]) + b"$B\x00" + b"".join(frames))


if __name__ == "__main__":
    main()
