#!/usr/bin/python3
"""Bit-string model of the bit-field writers: random cases with their expected outcome.

Buffers are modelled as lists of '0'/'1' characters, bit 0 the most significant bit
of byte 0.  Each output line is one case:
  get  U|S|C  hexbuf length pos n  rc value
  catu hexbuf fill cap value n     rc hexout       (Bit_CatUData)
  cats hexbuf fill cap value n     rc hexout       (Bit_CatSData)
  cat  hexbuf fill cap hexsrc n    rc hexout       (Bit_Cat)
  inj  hexbuf pos cap hexsrc spos n rc hexout      (Bit_Inject)
Usage: bitstring_model.py SEED COUNT
"""
import random
import sys


def bits_of(data):
    return list("".join(format(b, "08b") for b in data))


def bytes_of(bits):
    s = "".join(bits)
    s += "0" * (-len(s) % 8)
    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


def field_bits(value, n):
    return list(format(value & ((1 << n) - 1), "0%db" % n)) if n else []


def append(buf, fill, bits, following):
    """Appends bits at fill; the rest of the last touched byte: `following` bits, then zeros."""
    out = buf[:]
    end = fill + len(bits)
    out[fill:end] = bits
    last_end = (end + 7) // 8 * 8
    rest = (following + ["0"] * 8)[: last_end - end]
    out[end:last_end] = rest
    return out


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rnd = random.Random(seed)
    for _ in range(count):
        kind = rnd.choice(["get", "catu", "cats", "cat", "inj"])
        nbytes = rnd.randint(1, 12)
        data = bytes(rnd.getrandbits(8) for _ in range(nbytes))
        buf = bits_of(data)
        cap = len(buf)
        if kind == "get":
            how = rnd.choice("USC")
            n = rnd.randint(0, 34)
            pos = rnd.randint(0, cap)
            length = rnd.randint(max(0, cap - 16), cap)
            if n > 32:
                rc, val = -100, 0
            elif pos + n > length:
                rc, val = -99, 0
            else:
                rc = 0
                f = buf[pos:pos + n]
                u = int("".join(f), 2) if n else 0
                if how == "U" or n == 0:
                    val = u
                elif how == "S":
                    mag = int("".join(f[1:]), 2) if n > 1 else 0
                    val = -mag if f[0] == "1" else mag
                else:
                    val = u - (1 << n) if f[0] == "1" else u
                    if n == 32:
                        val = val  # full width: the two's complement value as is
            print("get", how, data.hex(), length, pos, n, rc, val)
        elif kind in ("catu", "cats"):
            n = rnd.randint(0, 33)
            fill = rnd.randint(0, cap)
            if kind == "catu":
                value = rnd.getrandbits(32)
            else:
                value = rnd.randint(-(1 << 31), (1 << 31) - 1)
            if n > 32 or fill + n > cap:
                rc, out = -100, buf
            elif n == 0:
                rc, out = 0, buf
            else:
                if kind == "catu":
                    fb = field_bits(value, n)
                else:
                    fb = ["1" if value < 0 else "0"] + field_bits(abs(value) % (1 << (n - 1)), n - 1)
                rc, out = 0, append(buf, fill, fb, [])
            arg = value if kind == "catu" else value
            print(kind, data.hex(), fill, cap, arg, n, rc, bytes_of(out).hex())
        elif kind == "cat":
            n = rnd.randint(0, 40)
            src = bytes(rnd.getrandbits(8) for _ in range((n + 7) // 8 + 1))
            sbits = bits_of(src)
            fill = rnd.randint(0, cap)
            if n == 0:
                rc, out = 0, buf
            elif fill + n > cap:
                rc, out = -100, buf
            else:
                free = (8 - fill % 8) % 8
                # a field that fits into the partly filled byte leaves the source's next bits after it
                following = sbits[n:free] if n < free else []
                rc, out = 0, append(buf, fill, sbits[:n], following)
            print("cat", data.hex(), fill, cap, src.hex(), n, rc, bytes_of(out).hex())
        else:
            n = rnd.randint(0, 40)
            src = bytes(rnd.getrandbits(8) for _ in range(6))
            sbits = bits_of(src)
            spos = rnd.randint(0, len(sbits) - min(n, len(sbits)))
            n = min(n, len(sbits) - spos)
            pos = rnd.randint(0, cap)
            if n <= 0:
                rc, out = 0, buf
            elif pos + n > cap:
                rc, out = -100, buf
            else:
                out = buf[:]
                out[pos:pos + n] = sbits[spos:spos + n]
                rc = 0
            print("inj", data.hex(), pos, cap, src.hex(), spos, n, rc, bytes_of(out).hex())


if __name__ == "__main__":
    main()
