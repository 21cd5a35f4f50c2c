#!/usr/bin/python3
"""UBX frames from field values, and the pyubx2 reading of frames.

  ubx_pack.py pack < msgs.json    one hex frame per message of the JSON list
  ubx_pack.py read < frames.hex   per hex line: "ok CLASS ID PAYLOADLEN" or "error TEXT"

A message is one of
  {"m": "RXM-RAWX", "f": {...}}   made by pyubx2 (output message, its field names)
  {"m": "TRK-MEAS", "nch": N, "blocks": [...]}        packed with struct
  {"m": "TRK-D5", "type": T, "blocks": [...], "pad": K}
  {"cls": C, "id": I, "payload": "HEX"}               any payload
optional: "bad_ck": true (CK_B wrong).  Block keys (TRK-*): qi, gnss, sv, prn, flags,
lock, cno (1/256 dB-Hz), ts (2^-32 ms count), adr (2^-32 cycle count), dop (raw).
The layouts of the tracking messages follow the receiver's published descriptions
as far as they are known; unknown bytes are zero.
"""
import json

import crcmod
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "shared", "oracles", "python"))
sys.path.insert(0, "/work/shared/oracles/python")
from pyubx2 import GET, POLL, SET, UBXMessage, UBXReader  # noqa: E402


def frame(cls, mid, payload, bad_ck=False):
    body = bytes([cls, mid]) + struct.pack("<H", len(payload)) + payload
    a = b = 0
    for c in body:
        a = (a + c) & 0xFF
        b = (b + a) & 0xFF
    if bad_ck:
        b ^= 0x01
    return b"\xb5\x62" + body + bytes([a, b])


def trk_meas(m):
    blocks = m.get("blocks", [])
    n = m.get("nch", len(blocks))
    p = bytearray(104 + 56 * len(blocks))
    p[2] = n
    for i, k in enumerate(blocks):
        o = 104 + 56 * i
        p[o + 1] = k.get("qi", 0)
        p[o + 4] = k.get("gnss", 0)
        p[o + 5] = k.get("sv", 0)
        p[o + 8] = k.get("flags", 0)
        p[o + 17] = k.get("lock", 0)
        struct.pack_into("<H", p, o + 20, int(k.get("cno", 0)))
        struct.pack_into("<q", p, o + 24, int(k.get("ts", 0)))
        struct.pack_into("<q", p, o + 32, int(k.get("adr", 0)))
        struct.pack_into("<i", p, o + 40, int(k.get("dop", 0)))
    return bytes(p) + bytes(m.get("pad", 0))


def trk_d5(m):
    t = m["type"]
    off, stride = (80, 64) if t == 6 else (80, 56) if t == 3 else (72, 56)
    blocks = m.get("blocks", [])
    p = bytearray(off + stride * len(blocks))
    p[0] = t
    for i, k in enumerate(blocks):
        o = off + stride * i
        struct.pack_into("<q", p, o, int(k.get("ts", 0)))
        struct.pack_into("<q", p, o + 8, int(k.get("adr", 0)))
        struct.pack_into("<i", p, o + 16, int(k.get("dop", 0)))
        struct.pack_into("<H", p, o + 32, int(k.get("cno", 0)))
        p[o + 34] = k.get("prn", 0)
        p[o + 41] = k.get("qi", 0)
        p[o + 54] = k.get("flags", 0)
        if t == 6:
            p[o + 56] = k.get("gnss", 0)
            p[o + 57] = k.get("sv", 0)
    return bytes(p) + bytes(m.get("pad", 0))


def gal_words(m):
    """An even/odd I/NAV page pair carrying one 128-bit word, as 8 words + 1 spare."""
    word = bytes.fromhex(m["word"])
    bits = "".join(format(b, "08b") for b in word)
    alert = str(m.get("alert", 0))
    even = "0" + alert + bits[:112] + "000000"          # even/odd 0, page type, data, tail
    odd = "1" + alert + bits[112:] + "0" * 64           # even/odd 1, page type, data, reserved
    body = "0000" + even[:114] + odd[:82]
    crc = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False)(int(body, 2).to_bytes(25, "big"))
    if m.get("badcrc"):
        crc ^= 1
    odd = odd[:82] + format(crc, "024b") + "0" * 22
    halves = [even.ljust(128, "0"), odd.ljust(128, "0")]
    if m.get("swap"):
        halves.reverse()
    allbits = halves[0] + halves[1]
    return [int(allbits[32 * k:32 * k + 32], 2) for k in range(8)] + [0]


def sfrbx_words(m):
    kind = m.get("kind", "raw")
    if kind == "gps30":
        d = bytes.fromhex(m["data"])
        return [int.from_bytes(d[3 * k:3 * k + 3], "big") << 6 | 0x15 for k in range(10)]
    if kind == "gal":
        return gal_words(m)
    if kind == "glo":
        s = bytes.fromhex(m["data"]).ljust(12, b"\0") + struct.pack(">H", m.get("frame", 0)) + b"\0\0"
        return [int.from_bytes(s[4 * k:4 * k + 4], "big") for k in range(4)]
    if kind == "bytes":  # most-significant-byte-first 32-bit words
        d = bytes.fromhex(m["data"])
        return [int.from_bytes(d[4 * k:4 * k + 4], "big") for k in range(len(d) // 4)]
    return m["words"]


def sfrbx(m):
    """RXM-SFRBX (or TRK-SFRBX with "trk": true) of one navigation message."""
    w = sfrbx_words(m)
    if m.get("trk"):
        p = bytearray(13)
        p[1], p[2], p[4] = m["gnss"], m["sv"], m.get("freq", 0)
    else:
        p = bytearray(8)
        p[0], p[1], p[3], p[4], p[6] = m["gnss"], m["sv"], m.get("freq", 0), len(w), 2
    p += b"".join(struct.pack("<I", x & 0xFFFFFFFF) for x in w)
    return bytes(p[:len(p) - m.get("cut", 0)])


def pack(m):
    bad = m.get("bad_ck", False)
    name = m.get("m")
    if name == "SFRBX":
        return frame(0x03, 0x0F, sfrbx(m), bad) if m.get("trk") else frame(0x02, 0x13, sfrbx(m), bad)
    if name == "SFRB":
        d = bytes.fromhex(m["data"]) if "data" in m else b""
        words = m.get("words") or [int.from_bytes(d[3 * k:3 * k + 3], "big") for k in range(10)]
        p = bytes([0, m["prn"]]) + b"".join(struct.pack("<I", x) for x in words)
        return frame(0x02, 0x11, p[:len(p) - m.get("cut", 0)], bad)
    if name == "TRK-MEAS":
        return frame(0x03, 0x10, trk_meas(m), bad)
    if name == "TRK-D5":
        return frame(0x03, 0x0A, trk_d5(m), bad)
    if name:
        cls = name.split("-")[0]
        msg = UBXMessage(cls, name, GET, **m.get("f", {}))
        raw = msg.serialize()
        return frame(raw[2], raw[3], raw[6:-2], bad)
    return frame(m["cls"], m["id"], bytes.fromhex(m.get("payload", "")), bad)


def read(line):
    """Sync, length and checksum checked here; pyubx2 then names the message (any mode)."""
    data = bytes.fromhex(line.strip())
    if len(data) < 8 or data[:2] != b"\xb5\x62":
        return "error framing"
    if struct.unpack_from("<H", data, 4)[0] != len(data) - 8:
        return "error length"
    if frame(data[2], data[3], data[6:-2]) != data:
        return "error checksum"
    name = "?"
    for mode in (GET, SET, POLL):
        try:
            name = UBXReader.parse(data, validate=1, msgmode=mode).identity
            break
        except Exception:  # noqa: BLE001 - a layout pyubx2 does not know
            continue
    return "ok %02x %02x %d %s" % (data[2], data[3], len(data) - 8, name)


def main():
    if sys.argv[1] == "pack":
        for m in json.load(sys.stdin):
            print(pack(m).hex())
    else:
        for line in sys.stdin:
            if line.strip():
                print(read(line))


if __name__ == "__main__":
    main()
