#!/usr/bin/python3
"""SuperStar II binary messages from field values (little-endian, Python struct).

  ss2_pack.py < msgs.json    one hex message per line

Kinds ("m"): "utc" (hour, min, sec, day, month, year), "gps" (tow, week), "eph" (prn,
sf1, sf2, sf3: 24-byte hex of words 3-10), "meas" (clock, tow, obs: list of sat,
snr, code, carrier, slip), "sbas" (week, tow, prn, msg hex), "any" (id, data hex).
Optional "swap_ck" (checksum bytes swapped), "len" (data length byte override).
"""
import json
import struct
import sys


def data(m):
    k = m["m"]
    if k == "utc":
        return 20, struct.pack("<BBdBBH", m["hour"], m["min"], m["sec"], m["day"], m["month"], m["year"]) + bytes(57)
    if k == "gps":
        return 21, struct.pack("<dH", m["tow"], m["week"]) + bytes(69)
    if k == "eph":
        return 22, bytes([m["prn"] - 1]) + b"".join(bytes.fromhex(m[s]) for s in ("sf1", "sf2", "sf3"))
    if k == "meas":
        obs = m.get("obs", [])
        p = struct.pack("<bBBd", m.get("clock", 0), 0, m.get("n", len(obs)), m["tow"])
        for o in obs:
            p += struct.pack("<BBIIB", o["sat"], o.get("snr", 0), o.get("code", 0), o.get("carrier", 0), o.get("slip", 0))
        return 23, p
    if k == "sbas":
        return 67, struct.pack("<idI", m["week"], m["tow"], m["prn"]) + bytes.fromhex(m["msg"]) + bytes(3)
    return m["id"], bytes.fromhex(m["data"])


def message(m):
    mid, d = data(m)
    head = bytes([1, mid, mid ^ 0xFF, m.get("len", len(d))])
    body = head + d
    ck = struct.pack("<H", sum(body) & 0xFFFF)
    if m.get("swap_ck"):
        ck = ck[::-1]
    return body + ck


def main():
    for m in json.load(sys.stdin):
        print(message(m).hex())


if __name__ == "__main__":
    main()
