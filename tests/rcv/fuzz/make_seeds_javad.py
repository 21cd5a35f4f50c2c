#!/usr/bin/python3
"""Writes the GREIS seeds of the raw-format fuzz target (tests/rcv/fuzz/corpus/javad_*)
from messages of the independent packer (tests/rcv/tools/greis_pack.py).
Usage: make_seeds_javad.py [corpus dir]"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
import greis_pack as gp  # noqa: E402

JAVAD = 7  # first byte: format - 2


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    tod = 36000000
    msgs = [
        dict(id="~~", tod=tod),
        dict(id="RD", year=2024, month=2, day=4),
        dict(id="SI", list=[5, 45, 81, 231, 193]),
        dict(id="NN", list=[7]),
        dict(id="rc", fmt="i", values=[1000000, 2000000, 3000000, 4000000, 5000000]),
        dict(id="2R", fmt="f", values=[1e-9, 2e-9, 0, 0, 0]),
        dict(id="PC", fmt="d", values=[1.1e8, 1.2e8, 1.3e8, 1.4e8, 1.5e8]),
        dict(id="2p", fmt="i", values=[10, 20, 30, 40, 50]),
        dict(id="DC", fmt="i", values=[1, 2, 3, 4, 5]),
        dict(id="2d", fmt="h", values=[1, 2, 3, 4, 5]),
        dict(id="EC", fmt="B", values=[40, 41, 42, 43, 44]),
        dict(id="TC", fmt="H", values=[10, 20, 30, 40, 50]),
        dict(id="::", tod=tod),
        dict(id="GE", prn=5, week=2300, toe=43200, toc=43200, sqrtA=5153.6, e=0.01),
        dict(id="EN", prn=11, week=1276, toe=43200, toc=43200, sqrtA=5440.6),
        dict(id="CN", prn=21, week=944, toe=43200, toc=43200, sqrtA=5282.6),
        dict(id="NE", slot=5, frq=-2, tk=46770, tb=46800, x=1e4),
        dict(id="WE", prn=131, tod=36000, tow=36000, week=2300),
        dict(id="UO", a0=1e-9, tot=405504, wnt=2300, dtls=18),
        dict(id="IO", a0=1e-8),
        dict(id="GD", size=42, records=[dict(prn=5, words=[0x22C00000 >> 2 << 2] * 10)]),
        dict(id="gd", prn=5, type=1, words=[0x8B000000, 0]),
        dict(id="lD", slot=5, type=0, words=[1 << 20, 0, 0, 0]),
        dict(id="WD", prn=133, tow=36000, msg="53" * 29),
        dict(id="~~", tod=tod + 1000),
    ]
    frames = [gp.frame(m) for m in msgs]
    for i, (m, fr) in enumerate(zip(msgs, frames)):
        name = "".join(c if c.isalnum() else "x" for c in m["id"])
        write(d, "javad_%02d_%s_raw" % (i, name), bytes([JAVAD, 0]) + b"\n" + fr)
        chunk = bytes([fr[0] - 48, fr[1] - 48]) + fr[5:-1]
        write(d, "javad_%02d_%s_sealed" % (i, name), bytes([JAVAD, 1 | 4]) + struct.pack("<H", len(chunk)) + chunk)
    write(d, "javad_stream", bytes([JAVAD, 2]) + b"".join(b"\n" + f for f in frames))
    write(d, "javad_stream_noet", bytes([JAVAD, 0]) + b"".join(b"\r" + f for f in frames))
    # a damaged C/N0 (208 dB-Hz: 832 in the record's quarter dB-Hz) and a negative relative one
    snr = [dict(id="~~", tod=tod), dict(id="RD", year=2024, month=2, day=4), dict(id="SI", list=[5, 17]),
           dict(id="EC", fmt="B", values=[208, 30]), dict(id="2E", fmt="b", values=[-5, 20]),
           dict(id="~~", tod=tod + 1000)]
    write(d, "javad_snr_damaged", bytes([JAVAD, 0]) + b"".join(gp.frame(m) for m in snr))
    # messages back to back without line breaks, with a GPS-time message and no date
    gt = [dict(id="~~", tod=tod), dict(id="GT", tow=tod, wn=252)] + msgs[2:13] + [dict(id="~~", tod=tod + 1000)]
    write(d, "javad_nobreak_gt", bytes([JAVAD, 0]) + b"".join(gp.frame(m) for m in gt))
    write(d, "hostile_javad", bytes([JAVAD, 0]) + b"\nrc000\nSIFFF\x01\x02\n~~005\x00\x00\n\n\nGD02B" + b"\x01" * 44)


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
