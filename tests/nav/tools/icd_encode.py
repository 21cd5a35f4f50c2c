#!/usr/bin/python3
"""Makes baseband navigation messages (52 bytes) from navigation data, and the
message as the word decoder must leave it.

  icd_encode.py conv HEXBITS NBITS [gal]      coded symbols of NBITS bits plus six tail bits
  icd_encode.py msg KIND HEXDATA INV NUMBER   one message; KIND lnav | bds1 | bds2 | glo | gal | irn
     lnav: 30 bytes, the ten 24-bit data words (t bits of words 2 and 10 solved)
     bds1/bds2: 38 bytes, the 300-bit page layout (check bits recomputed)
     glo: 11 bytes, the 85 string bits (check bits recomputed)
     gal: 15 bytes, the 114 bits of a page part
     irn: 33 bytes, the first 262 bits of a subframe (CRC appended)
  Prints "msg HEX52", for irn "blk HEX75", and "want HEX52": the message after decoding.
"""
import sys

from icd_codes import (bds_encode_subframe, bits_to_bytes, bytes_to_bits, conv_encode, from_bits, gal_page_part,
                       glo_check, glo_chips, glo_string_bits, invert, irn_subframe, lnav_subframe, nav_message, to_bits)

TYPES = {"lnav": 1, "bds1": 22, "bds2": 23, "glo": 20, "gal": 9, "irn": 33}


def words_of(msg):
    return [int.from_bytes(msg[4 * i:4 * i + 4], "little") for i in range(13)]


def with_words(msg, words, first=3):
    m = bytearray(msg)
    for i, w in enumerate(words):
        m[4 * (first + i):4 * (first + i) + 4] = (w & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(m)


def make(kind, data, inv, number):
    """(message, symbol block or None, decoded message, decoded bit list)."""
    mtype = TYPES[kind]
    block = None
    if kind == "lnav":
        sent = lnav_subframe(data)
        syms = sent + to_bits(0x8B, 8) + [0] * 12  # the next subframe's preamble follows
        want_words = []
        for i in range(10):
            w = sent[30 * i:30 * i + 30]
            prev30 = sent[30 * i - 1] if i else 0
            dat = [b ^ prev30 for b in w[:24]]
            want_words.append(from_bits(dat + w[24:]))
        decoded = sent
    elif kind in ("bds1", "bds2"):
        layout, sent = bds_encode_subframe(bytes_to_bits(data, 300))
        syms = sent + [0] * 20
        want_words = [from_bits(layout[30 * i:30 * i + 30]) for i in range(10)]
        decoded = layout
    elif kind == "glo":
        s = glo_string_bits(bytes_to_bits(data, 85))
        syms = glo_chips(s) + [0] * 120
        bits96 = s + [0] * 11
        w3 = (1 << 24) | from_bits(bits96[0:21])
        want_words = [w3, from_bits(bits96[21:53]), from_bits(bits96[53:85])]
        decoded = s
    elif kind == "gal":
        bits = bytes_to_bits(data, 114)
        page = gal_page_part(bits)
        syms = [0] * 50 + page + [0] * 20
        decoded = bits
    else:
        bits = bytes_to_bits(data, 262)
        sub, full = irn_subframe(bits)
        block = sub
        syms = [0] * 320
        decoded = full
    if inv:
        syms = invert(syms)
        if block is not None:
            block = invert(block)
    msg = nav_message(syms, mtype, number)
    if kind in ("lnav", "bds1", "bds2", "glo"):
        want = with_words(msg, want_words)
    elif kind == "gal":
        m = bytearray(msg)
        m[12:27] = bits_to_bytes(decoded + [0] * 6)
        want = bytes(m)
    else:
        m = bytearray(msg)
        m[12:45] = bits_to_bytes(decoded[:264])
        m[45:52] = bytes(7)
        want = bytes(m)
    return msg, (bits_to_bytes(block) if block is not None else None), want, decoded


def main():
    cmd = sys.argv[1]
    if cmd == "conv":
        n = int(sys.argv[3])
        bits = bytes_to_bits(bytes.fromhex(sys.argv[2]), n)
        gal = len(sys.argv) > 4 and sys.argv[4] == "gal"
        print("".join(str(b) for b in conv_encode(bits + [0] * 6, invert_g2=gal)))
    elif cmd == "msg":
        kind, data, inv, number = sys.argv[2], bytes.fromhex(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
        msg, block, want, _ = make(kind, data, inv, number)
        print("msg", msg.hex())
        if block is not None:
            print("blk", block.hex())
        print("want", want.hex())
    elif cmd == "lnavtx":
        # transmission form of a subframe (ten 24-bit data words) after D29*, D30*
        d29, d30 = int(sys.argv[3]), int(sys.argv[4])
        print(bits_to_bytes(lnav_subframe(bytes.fromhex(sys.argv[2]), d29s=d29, d30s=d30)).hex())
    elif cmd == "lnavword":
        # one word: 24 data bits (hex), D29*, D30*, solve -> the 30 bits sent, as an integer
        d = to_bits(int(sys.argv[2], 16), 24)
        from icd_codes import lnav_word
        print(from_bits(lnav_word(d, int(sys.argv[3]), int(sys.argv[4]), solve=sys.argv[5] == "1")))
    elif cmd == "bdstx":
        # transmission form of a 300-bit page layout with its SOW replaced (check bits recomputed)
        bits = bytes_to_bits(bytes.fromhex(sys.argv[2]), 300)
        sow = to_bits(int(sys.argv[3]), 20)
        bits[18:26], bits[30:42] = sow[:8], sow[8:]
        _, sent = bds_encode_subframe(bits)
        print(bits_to_bytes(sent).hex())
    elif cmd == "glotx":
        # 200 chips of a string (85 bits); with HH MM HALF the frame time of string 1 replaced
        bits = bytes_to_bits(bytes.fromhex(sys.argv[2]), 85)
        if len(sys.argv) > 3:
            bits[9:14] = to_bits(int(sys.argv[3]), 5)
            bits[14:20] = to_bits(int(sys.argv[4]), 6)
            bits[20] = int(sys.argv[5])
            bits = glo_string_bits(bits)
        print(bits_to_bytes(glo_chips(bits)).hex())
    elif cmd == "glocheck":
        bits = bytes_to_bits(bytes.fromhex(sys.argv[2]), 85)
        cs, s = glo_check(bits)
        print(" ".join(str(c) for c in cs), s)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
