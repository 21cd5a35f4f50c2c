#!/usr/bin/python3
"""Writes the seed corpus of the raw-format fuzz target (tests/rcv/fuzz/corpus) from
frames of the independent NovAtel packer: per log a raw seed (format byte, mode 0,
the frame) and a sealed seed (mode 1, the frame without sync and checksum as one
chunk), plus a few streams of several frames.  Usage: make_seeds.py [corpus dir]"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import novatel_pack as npk  # noqa: E402

OEM4, OEM3, TERSUS = 0, 1, 13  # first byte: format - 2

LOCKED = 0x1C00


def st(sys_, sig):
    return sig << 21 | sys_ << 16 | LOCKED


REC = dict(prn=5, psr=2.2e7, adr=-1.1e8, adrsd=0.01, dopp=100.5, cn0=44, locktime=30, status=st(0, 0))
OEM4_MSGS = [
    dict(log="RANGEB", week=2300, ms=1000, records=[REC, dict(REC, prn=40, status=st(1, 0)), dict(REC, prn=11, status=st(3, 2)),
                                                    dict(REC, prn=165, status=st(4, 0))]),
    dict(log="RANGECMPB", week=2300, ms=1000, records=[REC, dict(REC, prn=38, glofreq=9, status=st(1, 1)),
                                                       dict(REC, prn=194, status=st(5, 17))]),
    dict(log="TRACKSTATB", week=2300, ms=1000, records=[REC, dict(REC, prn=39, status=st(1, 0))]),
    dict(log="GPSEPHEM", week=2300, fields=dict(prn=3, week=2300, toe=3600, A=2.656e7, iode1=4, iode2=4)),
    dict(log="QZSSEPHEMERIS", week=2300, fields=dict(prn=193, week=2300, toe=3600, A=4.2e7, fit=1)),
    dict(log="GLOEPHEMERIS", week=2300, fields=dict(sloto=40, freqo=7, week=2300, ms=3600000)),
    dict(log="GALEPHEMERIS", week=2300, fields=dict(prn=11, rxinav=1, toe=3600, sqrtA=5440.6)),
    dict(log="BDSEPHEMERIS", week=2300, fields=dict(prn=19, week=944, toe=3600, sqrtA=5282.6)),
    dict(log="IONUTC", week=2300, fields=dict(a0=1e-8, dtls=18)),
    dict(log="GALCLOCK", week=2300, fields=dict(A0=1e-9)),
    dict(log="GALIONO", week=2300, fields=dict(ai0=60.0)),
    dict(log="BDSIONO", week=2300, fields=dict(prn=3)),
    dict(log="GALALMANAC", week=2300, fields=dict(prn=4)),
    dict(log="BDSALMANAC", week=2300, fields=dict(prn=21)),
    dict(log="RAWWAASFRAME", week=2300, fields=dict(prn=131, data="53" * 29)),
    dict(log="RAWSBASFRAME", week=2300, fields=dict(prn=185, data="c6" * 29)),
    dict(log="BESTPOS", week=2300, fields=dict(postype=50, lat=35.0, lon=139.0, hgt=10.0)),
    dict(log="HEADING2", week=2300, fields=dict(postype=50, length=2.0, heading=10.0)),
    dict(log="RAWEPHEM", week=2300, fields=dict(prn=5)),
    dict(log="QZSSRAWSUBFRAME", week=2300, fields=dict(prn=193, id=3)),
    dict(log="QZSSRAWEPHEM", week=2300, fields=dict(prn=193)),
    dict(log="ANY", id=1066, week=2300, fields=dict(hex="00" * 50)),
    dict(log="ANY", id=1413, week=2300, fields=dict(hex="00" * 35)),
    dict(log="ANY", id=1414, week=2300, fields=dict(hex="00000000" "05000000" "c1280000" + "80" * 16)),
]
TERSUS_MSGS = [m for m in OEM4_MSGS if m["log"] in ("RANGEB", "RANGECMPB", "GPSEPHEM", "IONUTC", "GLOEPHEMERIS",
                                                    "BDSEPHEMERIS")] + [dict(log="ANY", id=1047, week=2300)]
OEM3_MSGS = [
    dict(log="RGEB", fields=dict(week=252, secs=1000.0), records=[dict(prn=5, psr=2.2e7, status=1 << 10),
                                                                  dict(prn=3, status=1 << 15 | 1 << 20)]),
    dict(log="RGED", fields=dict(week=252, tow100=100000), records=[dict(prn=5, psr=2.2e7, l2=1, parity=1)]),
    dict(log="REPB", fields=dict(prn=5)),
    dict(log="IONB", fields=dict(a0=1e-8)),
    dict(log="UTCB", fields=dict(A0=1e-9, dtls=18)),
    dict(log="FRMB", fields=dict(week=252, prn=125, bits=250)),
]


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(d, exist_ok=True)
    for fmt, msgs, frame, tag in ((OEM4, OEM4_MSGS, npk.oem4_frame, "oem4"), (TERSUS, TERSUS_MSGS, npk.oem4_frame, "tersus"),
                                  (OEM3, OEM3_MSGS, npk.oem3_frame, "oem3")):
        allframes = b""
        for i, m in enumerate(msgs):
            fr = frame(m)
            allframes += fr
            name = "%s_%02d_%s" % (tag, i, m["log"].lower())
            write(d, name + "_raw", bytes([fmt, 0]) + fr)
            chunk = fr[3:-4] if frame is npk.oem4_frame else fr[4:8] + fr[12:]
            write(d, name + "_sealed", bytes([fmt, 1]) + struct.pack("<H", len(chunk)) + chunk)
        write(d, tag + "_stream_bytes", bytes([fmt, 4]) + b"\x55\xaa\x44" + allframes + b"\xaa\x44")
        write(d, tag + "_stream_file", bytes([fmt, 2 | 8]) + allframes)
    write(d, "rinex_stream", bytes([16, 0]) + b"     3.03           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
          b"G    2 C1C L1C                                              SYS / # / OBS TYPES\n"
          b"                                                            END OF HEADER\n"
          b"> 2024 02 08 00 00  0.0000000  0  1\nG05  22000000.000   115000000.000 8\n")
    write(d, "hostile_oem4", bytes([OEM4, 0]) + b"\xaa\x44\x12\x1c\x2b\x00\x00\x00\xff\xff" * 3 + b"\xaa\x44\x12" * 5)
    write(d, "hostile_oem3", bytes([OEM3, 0]) + b"\xaa\x44\x11\x00\x20\x00\x00\x00\x05\x00\x00\x00" + b"\xaa\x44\x11\x00\x20\x00\x00\x00\xff\xff\xff\xff")


if __name__ == "__main__":
    main()
