#!/usr/bin/python3
"""SkyTraq binary messages from field values (big-endian, Python struct).

  stq_pack.py < msgs.json    one hex message per line

Message kinds (key "m"): "time" (iod, week, tow ms), "raw" (iod, blocks of prn, cn0,
pr, cp, dop, flags), "rawx" (iod, week, tow, blocks of gnss, sv, freq, cn0, pr, cp,
dop, flags), "gpssf" (prn, data: 30-byte subframe hex), "glostr" (slot, no, data:
the 72 data bits as 9-byte hex), "bdssf" (prn, id, data: 28-byte hex of the data
bits, "id" E2 or E3), "glofreq" (slot, ch), "ack"/"nack" (msg), "any" (payload hex).
Optional: "bad_cs", "tail" (hex of the two last bytes), "cut" (payload bytes dropped).
"""
import json
import struct
import sys


def payload(m):
    k = m["m"]
    if k == "time":
        return struct.pack(">BBHI", 0xDC, m["iod"], m["week"], m["tow"]) + bytes(6)
    if k == "raw":
        b = m.get("blocks", [])
        p = struct.pack(">BBB", 0xDD, m["iod"], m.get("n", len(b)))
        for x in b:
            p += struct.pack(">BBddfB", x["prn"], x.get("cn0", 0), x.get("pr", 0), x.get("cp", 0), x.get("dop", 0),
                             x.get("flags", 0))
        return p
    if k == "rawx":
        b = m.get("blocks", [])
        p = struct.pack(">BBBHIIB", 0xE5, 1, m["iod"], m["week"], m["tow"], 0, m.get("n", len(b)))
        for x in b:
            p += struct.pack(">BBBBddfIBH", x["gnss"], x["sv"], x.get("freq", 0), x.get("cn0", 0), x.get("pr", 0),
                             x.get("cp", 0), x.get("dop", 0), 0, x.get("flags", 0), 0)
        return p
    if k == "gpssf":
        return struct.pack(">BBB", 0xE0, m["prn"], 0) + bytes.fromhex(m["data"])
    if k == "glostr":
        return struct.pack(">BBB", 0xE1, m["slot"] + 64, m["no"]) + bytes.fromhex(m["data"]) + bytes(3)
    if k == "bdssf":
        return struct.pack(">BBB", m.get("mid", 0xE2), m["prn"] + 200, m["id"]) + bytes.fromhex(m["data"])
    if k == "glofreq":
        return struct.pack(">BBb", 0x5C, m["slot"], m["ch"]) + bytes(40)
    if k in ("ack", "nack"):
        return struct.pack(">BB", 0x83 if k == "ack" else 0x84, m["msg"]) + bytes(2)
    return bytes.fromhex(m["payload"])


def message(m):
    p = payload(m)
    if m.get("cut"):
        p = p[:-m["cut"]]
    cs = 0
    for c in p:
        cs ^= c
    if m.get("bad_cs"):
        cs ^= 0x20
    tail = bytes.fromhex(m.get("tail", "0d0a"))
    return b"\xa0\xa1" + struct.pack(">H", len(p)) + p + bytes([cs]) + tail


def main():
    for m in json.load(sys.stdin):
        print(message(m).hex())


if __name__ == "__main__":
    main()
