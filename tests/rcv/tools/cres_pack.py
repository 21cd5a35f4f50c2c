#!/usr/bin/python3
"""Hemisphere Crescent $BIN frames from field values (Python struct, little-endian):
"$BIN", id, N, N data bytes, 16-bit sum of the data, CR LF.  stdin: JSON list;
stdout: one hex line per frame.
  {"id": 96, "week", "tow", "ch": [{"prn", "count", "slip", "valid", "dop" (word B / 16), "range", "phase"}]}
  {"id": 76 | 66, "week", "tow", "ch": [{"prn", "coarse" (256 m units), "l1": blk, "l2": blk}]}
      blk: {"count", "half", "slip", "dop" (1/512 units, signed), "phi" (the 23-bit phase value), "frac"}
  {"id": 95, "prn", "subs": 90-byte hex}        {"id": 94, "ion": [8], "a0", "a1", "tot", "wnt", "dtls"}
  {"id": 80, "prn", "tow", "msg": 29-byte hex}  {"id": 65, "slot", "freq", "strings": [5 x 11-byte hex]}
  {"id": 1, "week", "tow", "lat", "lon", "hgt", "mode"}      {"id": n, "data": hex}
"badsum": 1 swaps the checksum bytes."""
import json
import struct
import sys


def bits_word(b3):
    return int.from_bytes(b3, "big") << 6


def blk(b):
    a = (b.get("count", 0) & 0xFFF) | (b.get("half", 0) & 7) << 12 | (b.get("slip", 0) & 0xFF) << 24
    dop = b.get("dop", 0)
    phi = b.get("phi", 0)  # 23 bits: 7 high into word b, 16 low into word c
    wb = (abs(dop) & 0x7FFFFF) << 1 | (1 << 24 if dop < 0 else 0) | (phi >> 16) << 25
    wc = (b.get("frac", 0) & 0xFFFF) | (phi & 0xFFFF) << 16
    return struct.pack("<III", a, wb, wc)


def data(m):
    i = m["id"]
    if "data" in m:
        return bytes.fromhex(m["data"])
    if i == 96:
        d = struct.pack("<xxHd", m["week"], m["tow"])
        chans = m["ch"] + [{"prn": 0}] * (12 - len(m["ch"]))
        for c in chans:
            a = c["prn"] | c.get("count", 0) << 8 | c.get("slip", 0) << 24
            b = (c.get("dop", 0) * 16 | c.get("valid", 0)) & 0xFFFFFFFF
            d += struct.pack("<IIdd", a, b, c.get("range", 0.0), c.get("phase", 0.0))
        return d
    if i in (76, 66):
        n_l1, n_l2 = (15, 12) if i == 76 else (12, 12)
        chans = m["ch"] + [{"prn": 0}] * (n_l1 - len(m["ch"]))
        l1 = b"".join(blk(c.get("l1", {})) for c in chans)
        l2 = b"".join(blk(c.get("l2", {})) for c in chans[:n_l2])
        chw = b"".join(struct.pack("<I", c["prn"] | c.get("coarse", 0) << 13) for c in chans)
        head = struct.pack("<dH", m["tow"], m["week"]) + bytes(6)
        d = head + (l2 + l1 if i == 76 else l1 + l2) + chw
        return d + bytes((460 if i == 76 else 364) - 12 - len(d))
    if i == 95:
        s = bytes.fromhex(m["subs"])
        d = struct.pack("<H", m["prn"]) + bytes(6)
        for k in range(3):
            d += b"".join(struct.pack("<I", bits_word(s[30 * k + 3 * j:30 * k + 3 * j + 3])) for j in range(10))
        return d
    if i == 94:
        return struct.pack("<8dddIHxxxxh", *m["ion"], m["a0"], m["a1"], m["tot"], m["wnt"], m["dtls"]) + bytes(4)
    if i == 80:
        msg = bytes.fromhex(m["msg"]) + bytes(3)
        return struct.pack("<HxxI", m["prn"], m["tow"]) + b"".join(
            struct.pack("<I", int.from_bytes(msg[4 * k:4 * k + 4], "big")) for k in range(8))
    if i == 65:
        d = struct.pack("<BB", m["slot"], m["freq"]) + bytes(6)
        for s in m["strings"]:
            b = bytes.fromhex(s) + bytes(1)
            d += b"".join(struct.pack("<I", int.from_bytes(b[4 * k:4 * k + 4], "big")) for k in range(3))
        return d
    if i == 1:
        return struct.pack("<BBHdddf12xfH2x", 0, 7, m["week"], m["tow"], m["lat"], m["lon"], m["hgt"], 1.5,
                           m["mode"])
    return bytes.fromhex(m["data"])


def frame(m):
    d = data(m)
    s = sum(d) & 0xFFFF
    ck = struct.pack("<H", s)
    if m.get("badsum"):
        ck = ck[::-1]
    return b"$BIN" + struct.pack("<HH", m["id"], len(d)) + d + ck + b"\r\n"


for msg in json.load(sys.stdin):
    print(frame(msg).hex())
