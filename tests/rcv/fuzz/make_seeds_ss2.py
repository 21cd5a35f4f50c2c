#!/usr/bin/python3
"""Writes the SuperStar II seeds of the raw-format fuzz target (tests/rcv/fuzz/corpus/ss2_*)
from messages of the independent packer (tests/rcv/tools/ss2_pack.py).
Usage: make_seeds_ss2.py [corpus dir]"""
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
import ss2_pack as sp  # noqa: E402

SS2 = 3  # first byte: format - 2


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    out = subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "..", "nav", "tools", "icd_gps.py"), "eph", "3",
                          "2300", "1000", "2000", "5"], capture_output=True, text=True, check=True).stdout
    sf = [line.split()[2][12:] for line in out.splitlines() if line.startswith("sf ")]
    obs = [dict(sat=s, snr=160, code=1 << 30, carrier=(5000 << 12) | 1, slip=1) for s in (4, 0x24, 40)]
    msgs = [
        ("gps", dict(m="gps", tow=6012.0, week=2300)),
        ("utc", dict(m="utc", hour=1, min=2, sec=3.5, day=4, month=2, year=2024)),
        ("eph", dict(m="eph", prn=5, sf1=sf[0], sf2=sf[1], sf3=sf[2])),
        ("meas", dict(m="meas", clock=-5, tow=6012.5, obs=obs)),
        ("sbas", dict(m="sbas", week=2300, tow=6012.0, prn=133, msg="53" * 29)),
    ]
    for i, (name, m) in enumerate(msgs):
        fr = sp.message(m)
        write(d, "ss2_%02d_%s_raw" % (i, name), bytes([SS2, 0]) + fr)
        chunk = fr[1:2] + fr[4:-2]
        write(d, "ss2_%02d_%s_sealed" % (i, name), bytes([SS2, 1]) + struct.pack("<H", len(chunk)) + chunk)
    write(d, "ss2_stream", bytes([SS2, 2]) + b"".join(sp.message(m) for _, m in msgs))
    write(d, "hostile_ss2", bytes([SS2, 0]) + b"\x01\x17\xe8\xff" + b"\x01\x01\xfe\x00\x00\x00" + b"\x01\x17\xe8\x00\x18\x01")


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
