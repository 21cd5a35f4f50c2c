#!/usr/bin/python3
"""Writes the seeds of the framed raw stream (format 16) into the raw-format fuzz
corpus: packed observation epochs of one and two antennas, the older packed form,
an RTCM chunk, a slave frame and navigation frames (baseband messages of the ICD
encoders of tests/nav/tools, and their decoded words in the older subframe form),
each as a whole frame (mode 0) and as a sealed chunk (mode 1: type byte and
payload), and one stream of several frames.
Usage: make_seeds_kavex.py [corpus dir]"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "nav", "tools"))
from icd_codes import bits_to_bytes, to_bits  # noqa: E402
from icd_encode import make, words_of  # noqa: E402

KAVEX = 14  # first byte: format - 2


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, width, value):
        value &= (1 << width) - 1
        self.bits += [(value >> (width - 1 - i)) & 1 for i in range(width)]

    def bytes(self):
        b = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            if bit:
                b[i // 8] |= 0x80 >> (i % 8)
        return bytes(b)


def epoch(records, halves=1, variant=1, status=3):
    b = Bits()
    b.put(13, 1000)
    b.put(20, 100000)
    b.put(14, 2500)
    b.put(14, variant)
    b.put(8, len(records))
    b.put(4, status)
    for _ in range(halves):
        for ch, (prn, typ) in enumerate(records):
            b.put(9, ch)
            b.put(8, prn)
            b.put(8, typ)
            b.put(1, 0)
            b.put(16, 300)
            b.put(32, 40000)
            b.put(16, 1234)
            b.put(18, 700)
            b.put(12, 70)
            b.put(20, 5)
            b.put(16, 4000)
            b.put(32, 1000000 + ch)
            b.put(32, -5000)
            b.put(32, 0x10)
            b.put(16, 0x0F03)
    return b.bytes()


def frame(typ, payload):
    head = bytes([0x01, typ, (len(payload) + 4) >> 8, (len(payload) + 4) & 0xFF])
    body = head + payload
    crc = _crc0(body)  # reflected CRC-32, initial 0, no final inversion
    return body + crc.to_bytes(4, "little") + b"\x00\xff"


def _crc0(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def nav_messages():
    """(GPS subframe 1 message, its decoded words 3-12; GLONASS string 1 message, its words 3-5)."""
    rng = random.Random(30)
    bits = [rng.randint(0, 1) for _ in range(240)]
    bits[0:8] = to_bits(0x8B, 8)
    bits[24:41] = to_bits(5 * 8760 + 1, 17)
    bits[43:46] = to_bits(1, 3)
    gps, _, gps_want, _ = make("lnav", bits_to_bytes(bits), 0, 5)
    glo_bits = [0] + to_bits(1, 4) + [rng.randint(0, 1) for _ in range(80)]
    glo, _, glo_want, _ = make("glo", bits_to_bytes(glo_bits), 0, 8)
    return gps, words_of(gps_want)[3:13], glo, words_of(glo_want)[3:6]


def words(ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    recs = [(3, 3), (7, 5), (12, 0), (100, 4), (5, 10)]
    frames = {
        "obs17": (17, epoch(recs)),
        "obs17_dual": (17, epoch(recs, halves=2)),
        "obs20": (20, epoch(recs, variant=0)),
        "rtcm13": (13, bytes.fromhex("d300133ed7d30202980edeef34b4bd62ac0941986f33360b98")),
        "slave22": (22, epoch(recs[:2])),
        "slave21": (21, bytes(40)),
    }
    gps, gps_words, glo, glo_words = nav_messages()
    frames["nav16"] = (16, glo)
    frames["nav19"] = (19, gps)
    frames["nav18"] = (18, bytes([0, 5, 3, 0]) + words(gps_words))  # PRN 5, GPS L1 C/A
    frames["nav10"] = (10, words([0, 8, 4, 0]) + words(glo_words))  # slot 8, GLONASS G1
    stream = b"\x55\xaa"
    for name, (typ, payload) in frames.items():
        f = frame(typ, payload)
        stream += f
        with open(os.path.join(out, "kavex_" + name), "wb") as fp:
            fp.write(bytes([KAVEX, 0]) + f)
        chunk = bytes([typ]) + payload
        with open(os.path.join(out, "kavex_sealed_" + name), "wb") as fp:
            fp.write(bytes([KAVEX, 1]) + len(chunk).to_bytes(2, "little") + chunk)
    with open(os.path.join(out, "kavex_stream"), "wb") as fp:
        fp.write(bytes([KAVEX, 0]) + stream)
    with open(os.path.join(out, "kavex_stream_file"), "wb") as fp:
        fp.write(bytes([KAVEX, 2]) + stream)


if __name__ == "__main__":
    main()
