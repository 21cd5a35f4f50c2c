#!/usr/bin/python3
"""Seeds of the raw-format fuzz target for BINEX (format 11), packed by
tests/rcv/tools/binex_pack.py: each frame raw and sealed (record id, message),
the stream through both inputs, and a hostile stream."""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKER = os.path.join(HERE, "..", "tools", "binex_pack.py")
BNX = 9  # format - 2

OBS = [{"code": 0, "snr": 110, "range_mm": 21000000123, "ph": -1000},
       {"code": 14, "slip": 1, "flags": [[0, 124], [2, 12]], "snr": 90, "delta_mm": -4567, "ph": 777, "dop": -256000,
        "scnt": 513}]
FRAMES = [
    dict(rec=0, minutes=23184000, quarters=7, src=2, fid=5),
    dict(rec=127, sub=5, minutes=23184000, ms=1500, clock=True, offsets=2,
         sats=[dict(prn=5, sys=0, obs=OBS), dict(prn=9, sys=1, obs=OBS), dict(prn=11, sys=3, obs=OBS[:1]),
               dict(prn=20, sys=4, obs=OBS[:1]), dict(prn=194, sys=5, obs=OBS[:1]), dict(prn=3, sys=9, obs=OBS[:1])]),
    dict(rec=2, hex=""),
    dict(rec=125, hex="11" * 130),
    dict(rec=1, hex="01" + "00" * 127),
]


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    out = subprocess.run(["/usr/bin/python3", PACKER, "pack"], input=json.dumps(FRAMES), capture_output=True,
                         text=True, check=True).stdout.split()
    frames = [bytes.fromhex(h) for h in out]
    for i, fr in enumerate(frames):
        name = os.path.join(d, "binex_%02d_%02x" % (i, fr[1]))
        n = 1
        while fr[1 + n] & 0x80 and n < 4:
            n += 1
        chk = 1 if 1 + n + (len(fr) - 3 - n) < 128 else 2
        msg = fr[2 + n:len(fr) - chk]
        with open(name + "_raw", "wb") as f:
            f.write(bytes([BNX, 0]) + fr)
        chunk = bytes([fr[1]]) + msg
        with open(name + "_sealed", "wb") as f:
            f.write(bytes([BNX, 1]) + struct.pack("<H", len(chunk)) + chunk)
    allf = b"".join(frames)
    with open(os.path.join(d, "binex_stream_bytes"), "wb") as f:
        f.write(bytes([BNX, 4]) + b"\xe2\x80" + allf + b"\xe2")
    with open(os.path.join(d, "binex_stream_file"), "wb") as f:
        f.write(bytes([BNX, 2]) + allf)
    with open(os.path.join(d, "hostile_binex"), "wb") as f:
        f.write(bytes([BNX, 0]) + b"\xe2\x7f\x80\x80\x80\xff" + b"\xe2\x00\x00\x00\xe2\x01\x01\x00" * 20)


if __name__ == "__main__":
    main()
