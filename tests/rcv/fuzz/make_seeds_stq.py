#!/usr/bin/python3
"""Writes the SkyTraq seeds of the raw-format fuzz target (tests/rcv/fuzz/corpus/stq_*)
from messages of the independent packer (tests/rcv/tools/stq_pack.py) and the ICD
encoders: raw and sealed seeds per message, a stream and a hostile stream.
Usage: make_seeds_stq.py [corpus dir]"""
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
import stq_pack as sp  # noqa: E402

STQ = 5  # first byte: format - 2
NAV = os.path.join(here, "..", "..", "nav", "tools")


def icd(*args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(NAV, args[0])] + [str(a) for a in args[1:]],
                         capture_output=True, text=True, check=True).stdout
    return [line.split()[2] for line in out.splitlines() if line.startswith("sf ")]


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    gps = icd("icd_gps.py", "eph", 3, 2300, 1000, 2000, 5)
    blk = dict(cn0=40, pr=2.1e7, cp=1.5e9, dop=1.0, flags=0x0F)
    msgs = [
        ("time", dict(m="time", iod=2, week=2300, tow=1000000)),
        ("raw", dict(m="raw", iod=2, blocks=[dict(blk, prn=p) for p in (5, 70, 201, 210)])),
        ("rawx", dict(m="rawx", iod=2, week=2300, tow=1000, blocks=[dict(blk, gnss=g, sv=s) for g, s in
                                                                   ((0, 5), (2, 3), (5, 12), (4, 193))])),
        ("gpssf", dict(m="gpssf", prn=5, data=gps[0])),
        ("glostr", dict(m="glostr", slot=5, no=4, data="11" * 9)),
        ("bdssf", dict(m="bdssf", prn=3, id=1, data="00" * 4 + "02" + "00" * 23)),
        ("glofreq", dict(m="glofreq", slot=5, ch=-3)),
        ("ack", dict(m="ack", msg=0x1E)),
    ]
    for i, (name, m) in enumerate(msgs):
        fr = sp.message(m)
        write(d, "stq_%02d_%s_raw" % (i, name), bytes([STQ, 0]) + fr)
        body = fr[4:-3]
        write(d, "stq_%02d_%s_sealed" % (i, name), bytes([STQ, 1]) + struct.pack("<H", len(body)) + body)
    stream = [msgs[0][1], msgs[1][1]] + [dict(m="gpssf", prn=5, data=x) for x in gps]
    write(d, "stq_stream", bytes([STQ, 2]) + b"".join(sp.message(m) for m in stream))
    write(d, "hostile_stq", bytes([STQ, 0]) + b"\xa0\xa1\xff\xff" + b"\xa0\xa1\x00\x01\xdc\xdc\x0d\x0a" +
          b"\xa0\xa1\x00\x02\xdd\x02\xdf\x0d\x0d")


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
