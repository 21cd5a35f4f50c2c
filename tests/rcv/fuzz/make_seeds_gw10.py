#!/usr/bin/python3
"""Writes the GW10 seeds of the raw-format fuzz target (format 8) into the corpus, from
frames of the independent packer (tests/rcv/tools/gw10_pack.py) with GPS subframes of
the ICD encoder.  Usage: make_seeds_gw10.py [corpus dir]"""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GW10 = 8 - 2
TYPE_INDEX = {0x02: 0, 0x03: 1, 0x08: 2, 0x20: 3, 0x27: 4}


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "..", "nav", "tools", "icd_gps.py"), "eph", "3",
                          "2300", "1000", "225", "5"], capture_output=True, text=True, check=True).stdout
    subs = [line.split()[2] for line in out.splitlines() if line.startswith("sf")]
    recs = [{"prn": 5, "status": 1, "range": 2.1e7, "snr": 45, "phase": -256000, "flags": 0},
            {"prn": 6, "status": 1, "range": 2.2e7, "snr": 40, "phase": 512, "flags": 0xC0},
            {"prn": 131, "status": 1, "range": 3.6e7, "snr": 38}]
    msgs = [("sf%d" % (i + 1), {"type": 2, "tow": 6000, "prn": 5, "sub": s}) for i, s in enumerate(subs)]
    msgs += [("reph", {"type": 39, "prn": 5, "subs": "".join(subs)}),
             ("raw", {"type": 8, "t": 6000.0004, "recs": recs}),
             ("sbs", {"type": 3, "tow": 1000999, "prn": 129, "msg": "c7" * 29}),
             ("sol", {"type": 32, "tod": 3600 * 16384, "date": "2021-03-04"})]
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "tools", "gw10_pack.py")],
                         input=json.dumps([m for _, m in msgs]), capture_output=True, text=True, check=True).stdout
    frames = [bytes.fromhex(x) for x in out.split()]
    for (name, m), fr in zip(msgs, frames):
        with open(os.path.join(corpus, "gw10_%s_raw" % name), "wb") as f:
            f.write(bytes([GW10, 0]) + fr)
        chunk = bytes([TYPE_INDEX[m["type"]]]) + fr[2:-1]
        with open(os.path.join(corpus, "gw10_%s_sealed" % name), "wb") as f:
            f.write(bytes([GW10, 1]) + struct.pack("<H", len(chunk)) + chunk)
    with open(os.path.join(corpus, "gw10_stream_file"), "wb") as f:
        f.write(bytes([GW10, 2]) + b"\x8b\x05\x11" + frames[-1] + frames[-4] + b"".join(frames))
    with open(os.path.join(corpus, "gw10_stream_raw"), "wb") as f:
        f.write(bytes([GW10, 4 | (1 << 3)]) + frames[-1] + frames[-4] + b"".join(frames))


if __name__ == "__main__":
    main()
