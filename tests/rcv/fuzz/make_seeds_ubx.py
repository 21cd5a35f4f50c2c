#!/usr/bin/python3
"""Writes the UBX seeds of the raw-format fuzz target (tests/rcv/fuzz/corpus/ubx_*) from
frames of the independent UBX packer (tests/rcv/tools/ubx_pack.py) and the ICD encoders:
per message a raw seed (format byte, mode 0, the frame) and a sealed seed (mode 1, class,
id and payload as one chunk), a stream of several frames and a hostile stream.
Usage: make_seeds_ubx.py [corpus dir]"""
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
import ubx_pack as up  # noqa: E402

UBX = 2  # first byte: format - 2
NAV = os.path.join(here, "..", "..", "nav", "tools")


def icd(*args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(NAV, args[0])] + [str(a) for a in args[1:]],
                         capture_output=True, text=True, check=True).stdout
    return [line.split()[2] for line in out.splitlines() if line.startswith("sf ")]


def meas(k, gnss, sv, trk=7):
    s = "_%02d" % k
    return {"prMes" + s: 2.1e7 + k, "cpMes" + s: 1.1e8, "doMes" + s: -500.0, "gnssId" + s: gnss, "svId" + s: sv,
            "locktime" + s: 3000, "cno" + s: 40, "prValid" + s: trk & 1, "cpValid" + s: trk >> 1 & 1,
            "halfCyc" + s: trk >> 2 & 1}


def blk(**k):
    base = dict(qi=7, flags=0xA9, lock=20, cno=45 * 256, ts=int(345599.925e3 * 2**32), adr=2**40, dop=2048)
    base.update(k)
    return base


def messages():
    gps = icd("icd_gps.py", "eph", 3, 2300, 1000, 2000, 5)
    gal = icd("icd_gal.py", "inav", 1, 11, 1276, 345600, 5000)
    glo = icd("icd_glo.py", "eph", 1, 5, 40, 10, 0, 0, "2024-02-04T10:10:00")
    rawx = dict(rcvTow=345600.0, week=2300, numMeas=4)
    for k, (g, s) in enumerate([(0, 5), (6, 3), (2, 11), (3, 20)], 1):
        rawx.update(meas(k, g, s))
    msgs = [
        ("navtime", {"m": "NAV-TIMEGPS", "f": dict(iTOW=345500000, week=2300, towValid=1, weekValid=1)}),
        ("navsol", {"m": "NAV-SOL", "f": dict(iTOW=345500000, week=2300, wknSet=1, towSet=1)}),
        ("rawx", {"m": "RXM-RAWX", "f": rawx}),
        ("raw", {"m": "RXM-RAW", "f": dict(iTOW=345600000, week=2300, numSV=2, sv_01=5, prMes_01=2e7, sv_02=130)}),
        ("trkmeas", {"m": "TRK-MEAS", "blocks": [blk(gnss=0, sv=5), blk(gnss=6, sv=3), blk(gnss=3, sv=20)]}),
        ("trkd5_0", {"m": "TRK-D5", "type": 0, "blocks": [blk(prn=5), blk(prn=130)]}),
        ("trkd5_3", {"m": "TRK-D5", "type": 3, "blocks": [blk(prn=5)]}),
        ("trkd5_6", {"m": "TRK-D5", "type": 6, "blocks": [blk(gnss=6, sv=3), blk(gnss=0, sv=5)], "pad": 20}),
        ("sfrb", {"m": "SFRB", "prn": 5, "data": gps[2]}),
        ("sfrbx_gps", {"m": "SFRBX", "gnss": 0, "sv": 5, "kind": "gps30", "data": gps[0]}),
        ("sfrbx_gal", {"m": "SFRBX", "gnss": 2, "sv": 11, "kind": "gal", "word": gal[0]}),
        ("sfrbx_glo", {"m": "SFRBX", "gnss": 6, "sv": 5, "kind": "glo", "data": glo[3], "frame": 3, "freq": 9}),
        ("sfrbx_sbas", {"m": "SFRBX", "gnss": 1, "sv": 127, "kind": "bytes", "data": "53" * 32}),
        ("sfrbx_bds", {"m": "SFRBX", "gnss": 3, "sv": 3, "kind": "raw", "words": [1 << 12, 1 << 14] + [0] * 8}),
        ("trksfrbx", {"m": "SFRBX", "trk": True, "gnss": 0, "sv": 5, "kind": "gps30", "data": gps[1]}),
    ]
    stream = [m for _, m in msgs[:1]] + [{"m": "SFRB", "prn": 5, "data": d} for d in gps] + \
             [{"m": "SFRBX", "gnss": 2, "sv": 11, "kind": "gal", "word": w} for w in gal[::2]]
    return msgs, stream


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    msgs, stream = messages()
    for i, (name, m) in enumerate(msgs):
        fr = up.pack(m)
        write(d, "ubx_%02d_%s_raw" % (i, name), bytes([UBX, 0]) + fr)
        chunk = fr[2:4] + fr[6:-2]
        write(d, "ubx_%02d_%s_sealed" % (i, name), bytes([UBX, 1]) + struct.pack("<H", len(chunk)) + chunk)
    frames = b"".join(up.pack(m) for m in stream)
    write(d, "ubx_stream", bytes([UBX, 0]) + frames)
    write(d, "ubx_stream_file", bytes([UBX, 2]) + b"\x00\xb5" + frames)
    write(d, "hostile_ubx", bytes([UBX, 0]) + b"\xb5\x62\x02\x15\xf9\x7f" + b"\xb5\x62\x02\x13\x02\x00\x00\x00\x15\x4a" +
          b"\xb5\x62\x03\x0a\x50\x00" + bytes(0x50) + b"\x00\x00")


if __name__ == "__main__":
    main()
