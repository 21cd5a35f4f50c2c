#!/usr/bin/python3
"""Furuno GW10 frames from field values (Python struct, big-endian): 0x8B, type,
payload, 8-bit sum of the type and payload.  GPS words carry the parity of
IS-GPS-200 (Table 20-XIV), data bits not inverted.
  gw10_pack.py word DATA24HEX D29 D30       one 30-bit word with parity, as an integer
  gw10_pack.py < JSON list of frames        one hex line per frame:
    {"type": 2, "tow": ms, "prn": n, "sub": 30-byte hex}  {"type": 3, "tow": ms, "prn": n, "msg": 29-byte hex}
    {"type": 8, "t": s, "recs": [{"prn", "status", "range", "snr", "phase", "flags"}]}
    {"type": 32, "tod": units of 2^-14 s, "date": "YYYY-MM-DD", "flags": n}
    {"type": 39, "prn": n, "subs": 90-byte hex}
  "badsum": 1 spoils the checksum; "flip": [byte, mask] flips bits of the payload before the sum."""
import json
import struct
import sys

# data bit numbers (1-24) of D25..D30, and which of D29*/D30* enters each
EQ = [(29, [1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23]),
      (30, [2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24]),
      (29, [1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22]),
      (30, [2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23]),
      (30, [1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24]),
      (29, [3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24])]
LENGTHS = {2: 48, 3: 40, 8: 379, 32: 227, 39: 98}


def word(data, d29, d30):
    bits = [(data >> (23 - i)) & 1 for i in range(24)]
    w = data << 6
    for k, (star, terms) in enumerate(EQ):
        p = d29 if star == 29 else d30
        for t in terms:
            p ^= bits[t - 1]
        w |= p << (5 - k)
    return w


def words(sub):
    out, d29, d30 = [], 0, 0
    for i in range(10):
        w = word(int.from_bytes(sub[3 * i:3 * i + 3], "big"), d29, d30)
        out.append(w)
        d29, d30 = (w >> 1) & 1, w & 1
    return out


def bcd(v):
    return (v // 10) << 4 | v % 10


def payload(m):
    t = m["type"]
    if t == 2:
        return struct.pack(">IB", m["tow"], m["prn"]) + b"".join(struct.pack(">I", w) for w in words(
            bytes.fromhex(m["sub"])))
    if t == 3:
        return struct.pack(">IB", m["tow"], m["prn"]) + bytes.fromhex(m["msg"]) + bytes(3)
    if t == 8:
        p = struct.pack(">d", m["t"])
        recs = m["recs"] + [{"prn": 0, "status": 0}] * (16 - len(m["recs"]))
        for r in recs:
            p += struct.pack(">BBd6xHiB", r["prn"], r["status"], r.get("range", 0.0), r.get("snr", 0),
                             r.get("phase", 0), r.get("flags", 0))
        return p
    if t == 32:
        y, mo, d = (int(x) for x in m["date"].split("-"))
        p = bytearray(224)
        p[31:35] = struct.pack(">I", m["tod"])
        p[35], p[36], p[37], p[38] = bcd(d), bcd(mo), bcd(y // 100), bcd(y % 100)
        p[46] = m.get("flags", 0)
        return bytes(p)
    if t == 39:
        return bytes([m["prn"]]) + bytes.fromhex(m["subs"]) + bytes(4)
    raise SystemExit("type")


def frame(m):
    p = bytearray(payload(m))
    assert len(p) + 3 == LENGTHS[m["type"]], (m["type"], len(p))
    if "flip" in m:
        p[m["flip"][0]] ^= m["flip"][1]
    body = bytes([m["type"]]) + bytes(p)
    s = (sum(body) + m.get("badsum", 0)) & 0xFF
    return bytes([0x8B]) + body + bytes([s])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "word":
        print(word(int(sys.argv[2], 16), int(sys.argv[3]), int(sys.argv[4])))
    else:
        for m in json.load(sys.stdin):
            print(frame(m).hex())
