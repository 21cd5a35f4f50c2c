#!/usr/bin/python3
"""JAVAD GREIS messages from field values, for the decoder tests.

Reads a JSON list of messages on stdin and prints one hexadecimal frame per
line: the two-character id, three upper-case hexadecimal digits of the body
length, the body and its checksum byte (8-bit rotate-left-by-2 of the running
XOR over every byte before it).  Fields are little-endian.

Each message is {"id": "XX", ...}:
  - the named layouts below take their fields by name (missing ones are 0);
    a field value "nan" writes the no-value pattern of a float or double;
  - {"id": "XX", "fmt": "<struct format of one item>", "values": [...]} packs a
    list of items (the observation messages: one item per channel);
  - {"id": "XX", "hex": "..."} takes the body (without checksum) as given.
Options of any message: "bad_cs": true adds one to the checksum byte;
"len": N writes N as the length field instead of the body length + 1.
"""
import json
import math
import struct
import sys

NAN_F = struct.pack("<I", 0x7FC00000)
NAN_D = struct.pack("<II", 0, 0x7FF80000)

# (name, struct code) in body order; "x" codes are spare bytes
EPH = [("prn", "B"), ("tot", "I"), ("flags", "B"), ("iodc", "h"), ("toc", "i"), ("ura", "B"), ("health", "B"),
       ("week", "h"), ("tgd", "f"), ("af2", "f"), ("af1", "f"), ("af0", "f"), ("toe", "i"), ("iode", "h"),
       ("sqrtA", "d"), ("e", "d"), ("M0", "d"), ("Omega0", "d"), ("i0", "d"), ("omega", "d"), ("deltaN", "f"),
       ("OmegaDot", "f"), ("IDOT", "f"), ("crc", "f"), ("crs", "f"), ("cuc", "f"), ("cus", "f"), ("cic", "f"),
       ("cis", "f")]
LAYOUTS = {
    "~~": [("tod", "I"), ("flags", "B")],
    "::": [("tod", "I"), ("flags", "B")],
    "RD": [("year", "H"), ("month", "B"), ("day", "B"), ("base", "B"), ("spare", "B")],
    "GT": [("tow", "I"), ("wn", "H")],
    "GE": EPH,
    "QE": EPH,
    "IE": EPH + [("spare", "1x")],
    "EN": EPH + [("bgd1", "f"), ("bgd2", "f"), ("spare", "13x"), ("code", "B")],
    "CN": EPH + [("tgd2", "f"), ("code", "B"), ("spare", "1x")],
    "NE": [("slot", "B"), ("frq", "b"), ("spare2", "2x"), ("tk", "i"), ("tb", "i"), ("health", "B"), ("age", "B"),
           ("flags", "B"), ("x", "d"), ("y", "d"), ("z", "d"), ("vx", "f"), ("vy", "f"), ("vz", "f"), ("ax", "f"),
           ("ay", "f"), ("az", "f"), ("tauSys", "d"), ("tauN", "f"), ("gammaN", "f")],
    "NE+": [("slot", "B"), ("frq", "b"), ("spare2", "2x"), ("tk", "i"), ("tb", "i"), ("health", "B"), ("age", "B"),
            ("flags", "B"), ("x", "d"), ("y", "d"), ("z", "d"), ("vx", "f"), ("vy", "f"), ("vz", "f"), ("ax", "f"),
            ("ay", "f"), ("az", "f"), ("tauSys", "d"), ("tauN", "f"), ("gammaN", "f"), ("dtauN", "f"),
            ("ura", "B"), ("spare3", "3x")],
    "WE": [("prn", "B"), ("spare", "2x"), ("ura", "B"), ("tod", "I"), ("x", "d"), ("y", "d"), ("z", "d"),
           ("vx", "f"), ("vy", "f"), ("vz", "f"), ("ax", "f"), ("ay", "f"), ("az", "f"), ("af0", "f"), ("af1", "f"),
           ("tow", "I"), ("week", "H"), ("spare2", "1x")],
    "UO": [("a0", "d"), ("a1", "f"), ("tot", "I"), ("wnt", "H"), ("dtls", "b"), ("dn", "B"), ("wnlsf", "H"),
           ("dtlsf", "b")],
    "IO": [("tot", "I"), ("wn", "H"), ("a0", "f"), ("a1", "f"), ("a2", "f"), ("a3", "f"), ("b0", "f"), ("b1", "f"),
           ("b2", "f"), ("b3", "f"), ("spare", "1x")],
}


def field(code, value):
    if code.endswith("x"):
        return b"\0" * int(code[:-1] or 1)
    if value == "nan":
        return NAN_F if code == "f" else NAN_D
    if code in "fd":
        return struct.pack("<" + code, float(value))
    return struct.pack("<" + code, int(value))


def checksum(data):
    c = 0
    for b in data:
        c ^= b
        c = ((c << 2) | (c >> 6)) & 0xFF
    return c


def body(m):
    mid = m["id"]
    if "hex" in m:
        return bytes.fromhex(m["hex"])
    if "fmt" in m:
        out = b""
        for v in m["values"]:
            if v == "nan":
                out += NAN_F if m["fmt"] == "f" else NAN_D
                continue
            vs = v if isinstance(v, list) else [v]
            out += struct.pack("<" + m["fmt"], *vs)
        return out
    if mid in ("SI", "NN"):
        return bytes(m["list"])
    if mid in ("GD", "QD"):
        size = m.get("size", 42)
        out = bytes([size])
        for rec in m["records"]:
            r = bytes([rec["prn"], 0]) + b"".join(struct.pack("<I", w) for w in rec["words"])
            out += r.ljust(size, b"\0")[:size]
        return out
    if mid in ("gd", "qd"):
        words = m["words"]
        return (struct.pack("<BIBB", m["prn"], m.get("time", 0), m.get("type", 0), m.get("n", len(words))) +
                b"".join(struct.pack("<I", w) for w in words))
    if mid == "lD":
        words = m["words"]
        return (struct.pack("<BbIBB", m["slot"], m.get("frq", 0), m.get("time", 0), m.get("type", 0),
                            m.get("n", len(words))) + b"".join(struct.pack("<I", w) for w in words))
    if mid == "WD":
        msg = bytes.fromhex(m["msg"])
        return struct.pack("<BIBB", m["prn"], m["tow"], 0, 0) + msg + b"\0" * 3
    layout = LAYOUTS[m.get("layout", mid)]
    return b"".join(field(code, m.get(name, 0)) for name, code in layout)


def frame(m):
    b = body(m)
    n = m.get("len", len(b) + 1)
    head = m["id"].encode() + ("%03X" % n).encode()
    data = head + b
    cs = checksum(data)
    if m.get("bad_cs"):
        cs = (cs + 1) & 0xFF
    return data + bytes([cs])


def main():
    for m in json.load(sys.stdin):
        print(frame(m).hex())


if __name__ == "__main__":
    main()
