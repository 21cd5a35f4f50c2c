#!/usr/bin/python3
"""NVS BINR frames from field values (Python struct, little-endian), written from the
BINR protocol description: DLE, id, payload with every DLE doubled, DLE ETX.
stdin: a JSON list of messages; stdout: one hex line per frame.
  {"id": "f5", "tow": ms, "week": w, "shift": ms, "blocks": [{"type", "prn", "k", "snr", "L", "P", "D", "flags"}]}
  {"id": "f7gps", "prn", ... the GPS record fields}   {"id": "f7glo", "slot", ...}
  {"id": "4a", "ion": [8 values]}   {"id": "4b", "a1", "a0", "tot", "wnt", "dtls"}
  {"id": "e5", "blocks": [{"type": 4, "prn": PRN - 120, "words": [10 words]} | {"type": 1|2}]}
  {"id": "raw", "hex": payload with the id byte first}
"cut": n drops n payload bytes from the end (a short frame)."""
import json
import struct
import sys

DLE, ETX = 0x10, 0x03


def frame(mid, payload):
    body = bytes([mid]) + payload
    out = bytearray([DLE])
    for b in body:
        out.append(b)
        if b == DLE:
            out.append(DLE)
    out += bytes([DLE, ETX])
    return bytes(out)


def f5(m):
    p = struct.pack("<dHd", m["tow"], m["week"], m.get("shift", 0.0)) + bytes(9)
    for b in m["blocks"]:
        p += struct.pack("<BBBbdddBB", b.get("type", 2), b["prn"], b.get("k", 0), b.get("snr", 40), b.get("L", 0.0),
                         b.get("P", 0.0), b.get("D", 0.0), b.get("flags", 0), 0)
    return 0xF5, p


GPS = [("crs", "f"), ("dn", "f"), ("m0", "d"), ("cuc", "f"), ("e", "d"), ("cus", "f"), ("sqrta", "d"), ("toe", "d"),
       ("cic", "f"), ("omg0", "d"), ("cis", "f"), ("i0", "d"), ("crc", "f"), ("omg", "d"), ("omgd", "d"),
       ("idot", "d"), ("tgd", "f"), ("toc", "d"), ("af2", "f"), ("af1", "f"), ("af0", "f"), ("ura", "h"),
       ("iode", "h"), ("iodc", "h"), ("code", "h"), ("l2p", "h"), ("week", "H")]
GLO = [("x", "d"), ("y", "d"), ("z", "d"), ("vx", "d"), ("vy", "d"), ("vz", "d"), ("ax", "d"), ("ay", "d"),
       ("az", "d"), ("tb", "d"), ("gamma", "f"), ("tau", "f"), ("age", "h")]


def rec(m, fields):
    return b"".join(struct.pack("<" + t, m.get(n, 0)) for n, t in fields)


def make(m):
    i = m["id"]
    if i == "f5":
        mid, p = f5(m)
    elif i == "f7gps":
        mid, p = 0xF7, struct.pack("<BB", 1, m["prn"]) + rec(m, GPS)
    elif i == "f7glo":
        mid, p = 0xF7, struct.pack("<Bbb", m.get("sys", 2), m["slot"], m.get("k", 0)) + rec(m, GLO)
    elif i == "4a":
        mid, p = 0x4A, struct.pack("<8f", *m["ion"])
    elif i == "4b":
        mid, p = 0x4B, struct.pack("<ddihb", m["a1"], m["a0"], m["tot"], m["wnt"], m["dtls"])
    elif i == "e5":
        p = struct.pack("<BB", len(m["blocks"]), 0)
        for b in m["blocks"]:
            if b["type"] == 4:
                p += struct.pack("<BB4x", 4, b["prn"]) + struct.pack("<10I", *b["words"])
            else:
                p += bytes([b["type"]]) + bytes(18 if b["type"] == 1 else 46)
        mid = 0xE5
    else:
        raw = bytes.fromhex(m["hex"])
        mid, p = raw[0], raw[1:]
    if m.get("cut"):
        p = p[:len(p) - m["cut"]]
    return frame(mid, p)


for msg in json.load(sys.stdin):
    print(make(msg).hex())
