#!/usr/bin/python3
"""Seeds of the raw-format fuzz target for the Trimble formats (12 RT17/GSOF,
14 CMR/CMR+), packed by tests/rcv/tools/trimble_pack.py: every packet as a raw
seed and as a sealed chunk (status, type, data), the whole streams through the
byte and the file input, and hostile streams."""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKER = os.path.join(HERE, "..", "tools", "trimble_pack.py")
RT17, CMR = 10, 12  # format - 2

SATS = [{"prn": i + 1, "f1": 0x73, "f2": 5, "snr": 45, "pr": 2.1e7 + i, "ph": 1.1e8, "dop": -1234.5, "snr2": 30,
         "ph2": 8.5e7, "diff": 2.5, "dop2": -960.25} for i in range(4)]
KEP = dict(sqrtA=5153.7, e=0.0123, i0=0.9612, Omega0=-2.1345, omega=0.8123, M0=1.2345, af0=-3.1e-5, af1=-2.3e-12,
           af2=0.0, crc=231.25, crs=-21.5, cuc=-1.2e-6, cus=8.5e-6, cic=5.6e-8, cis=-1.1e-7, dn=4.4e-9,
           OmegaDot=-8.2e-9, idot=3.1e-10)
RT17_MSGS = [
    dict(kind="gsof", page=30, records=[dict(type=1, ms=1000, week=2300), dict(type=3, x=1.0, y=2.0, z=3.0),
                                        dict(type=15, serial=1234), dict(type=16, ms=5, week=2300)]),
    dict(kind="type17", ms=2000.0, concise=True, enhanced=True, sats=SATS),
    dict(kind="type17", ms=3000.0, page=120, sats=SATS),
    dict(kind="enhpos", week=2300, ms=4000),
    dict(kind="gpseph", prn=5, week=2300, iodc=500, iode=244, ttr=1000, toc=7200, toe=7200, fit=1, **KEP),
    dict(kind="ionutc", alpha=[1e-8, 2e-8, -6e-8, 1.2e-7], beta=[90112, 0, -196608, 65536], A0=0.0, A1=0.0,
         tot=147456, leap=18),
]
CMR_SATS = [{"prn": i + 3, "range": 2.0e7 + 1000 * i, "cmc": 0.5, "quality": 4, "slip": i,
             "l2": {"offset": 1.25, "code_bit": 1, "carrier": -2.0, "quality": 3}} for i in range(5)]
CMR_MSGS = [
    dict(kind="cmr", type=0, epoch_ms=100500, sats=CMR_SATS),
    dict(kind="cmr", type=3, epoch_ms=5000, sats=CMR_SATS[:2]),
    dict(kind="cmr", type=4, version=4, epoch4=126, sats=[{"change_raw": 2560}, {"change_raw": 8388608}]),
    dict(kind="cmr1", x=-2148744.397, y=3788211.925, z=4639877.613, height=1.5),
    dict(kind="cmr2", text="BASE STATION"),
    dict(kind="cmrplus", page=5, subs=[dict(type=1, receiver=62, antenna=255), dict(type=3, text="PLUS"),
                                       dict(type=2, x=1.0, y=2.0, z=3.0)]),
]


def pack(msgs):
    out = subprocess.run(["/usr/bin/python3", PACKER, "pack"], input=json.dumps(msgs), capture_output=True,
                         text=True, check=True).stdout.split()
    return [bytes.fromhex(h) for h in out]


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(d, exist_ok=True)
    for fmt, msgs, tag in ((RT17, RT17_MSGS, "rt17"), (CMR, CMR_MSGS, "cmr")):
        allp = b""
        for i, m in enumerate(msgs):
            packets = pack([m])
            allp += b"".join(packets)
            name = "%s_%02d_%s" % (tag, i, m["kind"])
            write(d, name + "_raw", bytes([fmt, 0]) + b"".join(packets))
            sealed = b""
            for p in packets:
                chunk = p[1:3] + p[4:-2]
                sealed += struct.pack("<H", len(chunk)) + chunk
            write(d, name + "_sealed", bytes([fmt, 1]) + sealed)
        write(d, tag + "_stream_bytes", bytes([fmt, 4]) + b"\x02\x00" + allp + b"\x02")
        write(d, tag + "_stream_file", bytes([fmt, 2 | 8]) + allp)
    write(d, "hostile_rt17", bytes([RT17, 0]) + b"\x02\x00\x57\xff" + b"\x02" * 300 + b"\x02\x00\x40\x05\x00\x00\x00")
    write(d, "hostile_cmr", bytes([CMR, 0]) + b"\x02\x00\x94\x03\x01\x01\x00\x00\x03" + b"\x02\x00\x93\xff" * 80)


if __name__ == "__main__":
    main()
