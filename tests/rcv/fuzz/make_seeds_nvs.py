#!/usr/bin/python3
"""Writes the NVS BINR seeds of the raw-format fuzz target (format 10) into the corpus,
from frames of the independent packer (tests/rcv/tools/nvs_pack.py): per message a
raw seed and a sealed seed (one chunk: id and payload, undoubled), and one stream.
Usage: make_seeds_nvs.py [corpus dir]"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NVS = 10 - 2


def blk(t, prn, p, flags=0):
    return {"type": t, "prn": prn, "k": 1, "snr": 40, "L": 1.5e8, "P": p, "D": -100.0, "flags": flags}


MSGS = [
    ("f5", {"id": "f5", "tow": 1234.4, "week": 2300, "shift": 0.1, "blocks": [blk(2, 5, 70.0, 8), blk(1, 3, 71.0),
                                                                             blk(4, 9, 72.0)]}),
    ("f7gps", {"id": "f7gps", "prn": 12, "sqrta": 5153.6, "toe": 3.528e8, "toc": 3.528e8, "ura": 6, "iode": 9,
               "week": 2300}),
    ("f7glo", {"id": "f7glo", "slot": 7, "k": -2, "x": 1.2e7, "tb": 600000.0, "age": 1}),
    ("x4a", {"id": "4a", "ion": [1e-8, 2e-8, 3e-8, 4e-8, 9e4, 8e4, 7e4, 6e4]}),
    ("x4b", {"id": "4b", "a1": 1e-14, "a0": -3e-9, "tot": 405504, "wnt": 2300, "dtls": 18}),
    ("e5", {"id": "e5", "blocks": [{"type": 1}, {"type": 2}, {"type": 4, "prn": 9, "words": list(range(10))}]}),
]


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "tools", "nvs_pack.py")],
                         input=json.dumps([m for _, m in MSGS]), capture_output=True, text=True, check=True).stdout
    frames = [bytes.fromhex(x) for x in out.split()]
    for (name, _), fr in zip(MSGS, frames):
        with open(os.path.join(corpus, "nvs_%s_raw" % name), "wb") as f:
            f.write(bytes([NVS, 0]) + fr)
        chunk = fr[1:-2].replace(b"\x10\x10", b"\x10")
        with open(os.path.join(corpus, "nvs_%s_sealed" % name), "wb") as f:
            f.write(bytes([NVS, 1]) + struct.pack("<H", len(chunk)) + chunk)
    with open(os.path.join(corpus, "nvs_stream_file"), "wb") as f:
        f.write(bytes([NVS, 2]) + b"\x00\x10\x10\x10\x03" + b"".join(frames) + frames[0][:9])
    with open(os.path.join(corpus, "nvs_stream_raw"), "wb") as f:
        f.write(bytes([NVS, 4 | (1 << 3)]) + b"xx" + b"".join(frames))


if __name__ == "__main__":
    main()
