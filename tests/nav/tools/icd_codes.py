#!/usr/bin/python3
"""Channel coding of the navigation messages, written from the codes' definitions.

Bits are lists of ints 0/1, first transmitted bit first.

- GPS/QZSS LNAV (IS-GPS-200 20.3.5): 30-bit words, (32,26) Hamming parity over the
  24 data bits and D29*, D30* of the previous word, data sent complemented when
  D30* is 1; the t bits (d23, d24) of words 2 and 10 chosen so that D29 = D30 = 0.
- BeiDou B1I D1/D2: BCH(15,11) with generator x^4 + x + 1 (systematic, 4 check bits
  after 11 information bits); word 1 codes only its last 15 bits; words 2-10 two
  blocks, sent interleaved bit by bit (2 x 15).
- GLONASS L1 strings: 85 bits b85..b1, check bits from the check sums of
  data/glonass-string-hamming.tsv; relative (differential) code; meander (each bit
  as a chip pair, bit then its complement); the 30-chip time mark of
  data/glonass-time-mark.tsv.
- Galileo I/NAV E1-B page part: K = 7 convolutional code 171/133 (octal) with the
  second generator's output inverted, six zero tail bits, block interleaver of
  8 rows x 30 columns (written by columns, read by rows), sync 0101100000.
- NavIC L5 subframe: CRC-24Q, the same code without inversion, 8 x 73 interleaver,
  sync 0xEB90.
"""
import os

import crcmod

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data")

# --------------------------------------------------------------------------- helpers


def to_bits(value, n):
    return [(value >> (n - 1 - i)) & 1 for i in range(n)]


def from_bits(bits):
    v = 0
    for b in bits:
        v = (v << 1) | b
    return v


def bytes_to_bits(data, n=None):
    bits = []
    for byte in data:
        bits += to_bits(byte, 8)
    return bits if n is None else bits[:n]


def bits_to_bytes(bits):
    bits = list(bits) + [0] * (-len(bits) % 8)
    return bytes(from_bits(bits[i:i + 8]) for i in range(0, len(bits), 8))


def invert(bits):
    return [1 - b for b in bits]


# --------------------------------------------------------------------------- GPS LNAV

# IS-GPS-200 table 20-XIV: data bits (1-based) in each parity equation, and which of
# D29*/D30* enters it.
_LNAV_EQ = [
    ("D29", [1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23]),
    ("D30", [2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24]),
    ("D29", [1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22]),
    ("D30", [2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23]),
    ("D30", [1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24]),
    ("D29", [3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24]),
]


def lnav_parity(d, d29s, d30s):
    """Six parity bits of 24 data bits d (list) after D29*, D30*."""
    out = []
    for prev, idx in _LNAV_EQ:
        p = d29s if prev == "D29" else d30s
        for i in idx:
            p ^= d[i - 1]
        out.append(p)
    return out


def lnav_word(d, d29s, d30s, solve=False):
    """30 transmitted bits of a word with data bits d (24); solve chooses d23, d24
    so that the word's D29 and D30 come out 0."""
    d = list(d)
    if solve:
        for t in range(4):
            d[22], d[23] = t >> 1, t & 1
            p = lnav_parity(d, d29s, d30s)
            if p[4] == 0 and p[5] == 0:
                break
    p = lnav_parity(d, d29s, d30s)
    sent = [b ^ d30s for b in d]
    return sent + p


def lnav_subframe(data30, solve_words=(1, 9), d29s=0, d30s=0):
    """300 transmitted bits of a subframe from its ten 24-bit data words (30 bytes)."""
    bits = bytes_to_bits(data30)
    out = []
    for w in range(10):
        word = lnav_word(bits[24 * w:24 * w + 24], d29s, d30s, solve=w in solve_words)
        out += word
        d29s, d30s = word[28], word[29]
    return out


# --------------------------------------------------------------------------- BeiDou


def bch15_check(info11):
    """Four check bits of the BCH(15,11) code, generator x^4 + x + 1: remainder of
    info(x) * x^4 divided by g(x), first bit the coefficient of x^14."""
    reg = list(info11) + [0, 0, 0, 0]
    g = [1, 0, 0, 1, 1]  # x^4 + 0x^3 + 0x^2 + x + 1
    for i in range(11):
        if reg[i]:
            for j in range(5):
                reg[i + j] ^= g[j]
    return reg[11:]


def bds_encode_subframe(info300):
    """Transmission form of a BeiDou subframe from its 300-bit layout with the parity
    places (word 1: 26 information + 4 check; words 2-10: 11 + 11 information, then
    4 + 4 check); check bits are recomputed.  Returns (layout with check bits,
    transmitted bits)."""
    layout, sent = [], []
    w1 = list(info300[:30])
    w1[26:30] = bch15_check(w1[15:26])
    layout += w1
    sent += w1
    for w in range(1, 10):
        word = info300[30 * w:30 * w + 30]
        a, b = list(word[0:11]), list(word[11:22])
        ca, cb = bch15_check(a), bch15_check(b)
        layout += a + b + ca + cb
        blk1, blk2 = a + ca, b + cb
        for i in range(15):
            sent += [blk1[i], blk2[i]]
    return layout, sent


# --------------------------------------------------------------------------- GLONASS


def _read_tsv(name):
    rows = []
    with open(os.path.join(DATA, name)) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rows.append(line.rstrip("\n").split("\t"))
    return rows[0], rows[1:]


def glo_time_mark():
    head, rows = _read_tsv("glonass-time-mark.tsv")
    chips = rows[0][head.index("chips")]
    return [int(c) for c in chips]


def glo_checksums():
    """[(check bit name, [b indices])] of the string check."""
    head, rows = _read_tsv("glonass-string-hamming.tsv")
    out = []
    for r in rows:
        out.append((r[0], r[1], [int(x) for x in r[2].split(",")]))
    return out


def glo_string_bits(bits85):
    """The 85 string bits (index 0 = b85, the idle bit) with b1..b8 (indices 84..77)
    recomputed from the check sums."""
    s = list(bits85)

    def b(k):
        return s[85 - k]

    def setb(k, v):
        s[85 - k] = v

    sums = glo_checksums()
    for name, _cb, idx in sums[:7]:
        k = int(name[1:])
        v = 0
        for i in idx:
            v ^= b(i)
        setb(k, v)
    v = 0
    for k in range(1, 8):
        v ^= b(k)
    for i in sums[7][2]:
        v ^= b(i)
    setb(8, v)  # overall check sum cS = 0
    return s


def glo_check(bits85):
    """(c1..c7, cS) of a received string."""
    s = bits85

    def b(k):
        return s[85 - k]

    sums = glo_checksums()
    cs = []
    for name, _cb, idx in sums[:7]:
        k = int(name[1:])
        v = b(k)
        for i in idx:
            v ^= b(i)
        cs.append(v)
    v = 0
    for k in range(1, 9):
        v ^= b(k)
    for i in sums[7][2]:
        v ^= b(i)
    return cs, v


def glo_chips(bits85):
    """200 chips of a string: relative code, meander pairs, then the time mark."""
    chips, prev = [], 0
    for bit in bits85:
        r = bit ^ prev
        prev = r
        chips += [r, 1 - r]
    return chips + glo_time_mark()


# --------------------------------------------------------------------------- convolutional code

G1, G2 = 0o171, 0o133


def conv_encode(bits, invert_g2=False):
    """Rate 1/2, K = 7: for each input bit the outputs of G1 and G2 over the current
    bit (the generators' most significant coefficient) and the six before it."""
    reg = 0
    out = []
    for b in bits:
        reg = ((reg >> 1) | (b << 6)) & 0x7F  # bit 6 the current input, bit 0 the oldest
        o1 = bin(reg & G1).count("1") & 1
        o2 = bin(reg & G2).count("1") & 1
        out += [o1, o2 ^ (1 if invert_g2 else 0)]
    return out


def block_interleave(symbols, rows, cols):
    """Written into a rows x cols matrix column by column, read out row by row."""
    m = [[0] * cols for _ in range(rows)]
    k = 0
    for c in range(cols):
        for r in range(rows):
            m[r][c] = symbols[k]
            k += 1
    return [m[r][c] for r in range(rows) for c in range(cols)]


_crc24q = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)


def crc24q(data):
    return _crc24q(bytes(data))


GAL_SYNC = [0, 1, 0, 1, 1, 0, 0, 0, 0, 0]


def gal_page_part(bits114):
    """250 symbols: sync, then the coded, interleaved page part with its tail."""
    coded = conv_encode(list(bits114) + [0] * 6, invert_g2=True)
    return GAL_SYNC + block_interleave(coded, 8, 30)


def gal_crc(even114, odd114):
    """CRC-24Q over the even part's 114 bits and the odd part's first 82 bits."""
    bits = [0, 0, 0, 0] + list(even114) + list(odd114[:82])
    return to_bits(crc24q(bits_to_bytes(bits)), 24)


IRN_SYNC = to_bits(0xEB90, 16)


def irn_subframe(bits262):
    """600 symbols of a NavIC subframe: sync, coded and interleaved 262 bits + CRC + tail."""
    crc = to_bits(crc24q(bits_to_bytes([0, 0] + list(bits262))), 24)
    coded = conv_encode(list(bits262) + crc + [0] * 6)
    return IRN_SYNC + block_interleave(coded, 8, 73), list(bits262) + crc


# --------------------------------------------------------------------------- baseband message


def nav_message(symbols320, msg_type, number):
    """52-byte message: byte 4 the number, byte 7 the type, words 3-12 the symbols,
    s(0) in bit 31 of word 12, s(319) in bit 0 of word 3 (little-endian words)."""
    sym = list(symbols320) + [0] * (320 - len(symbols320))
    words = [0] * 13
    for k in range(320):
        if sym[k]:
            words[12 - k // 32] |= 1 << (31 - k % 32)
    msg = bytearray(52)
    for i in range(3, 13):
        msg[4 * i:4 * i + 4] = words[i].to_bytes(4, "little")
    msg[4] = number & 0xFF
    msg[7] = msg_type
    return bytes(msg)
