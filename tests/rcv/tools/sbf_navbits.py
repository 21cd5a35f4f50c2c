#!/usr/bin/python3
"""NavBits fields of the SBF raw navigation blocks, made from the ICD encoders of
tests/nav/tools: each 32-bit word of the bit stream (most significant bit first)
stored little-endian, as the receiver sends it.

  sbf_navbits.py gps SEED WEEK TOWCOUNT TOECOUNT PRN     subframes 1-3: "gps ID HEX40"
  sbf_navbits.py gal SEED SVID WN TOW TOEMIN             word types 0-5: "gal TYPE HEX32"
  sbf_navbits.py glo SEED SLOT TB HH MM HALF RECV        strings 1-4: "glo NUMBER HEX12"
The encoders' "val NAME VALUE" lines are passed on."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NAV = os.path.join(HERE, "..", "..", "nav", "tools")
sys.path.insert(0, NAV)
from icd_codes import bits_to_bytes, bytes_to_bits, gal_crc  # noqa: E402


def run(tool, args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(NAV, tool)] + args, check=True, capture_output=True,
                         text=True).stdout
    return [line.split() for line in out.splitlines() if line.strip()]


def le_words(bits, nbytes):
    bits = list(bits) + [0] * (nbytes * 8 - len(bits))
    b = bits_to_bytes(bits)
    return b"".join(b[i:i + 4][::-1] for i in range(0, nbytes, 4)).hex()


def main():
    kind, args = sys.argv[1], sys.argv[2:]
    if kind == "gps":
        for f in run("icd_gps.py", ["eph"] + args):
            if f[0] == "sf":
                data = bytes_to_bits(bytes.fromhex(f[2]), 240)
                bits = []
                for w in range(10):
                    bits += [0, 0] + data[24 * w:24 * w + 24] + [0] * 6
                print("gps", f[1], le_words(bits, 40))
            else:
                print(" ".join(f))
    elif kind == "gal":
        seen = set()
        for f in run("icd_gal.py", ["inav"] + args):
            if f[0] == "sf":
                if f[1] in seen:
                    continue
                seen.add(f[1])
                word = bytes_to_bits(bytes.fromhex(f[2]), 128)
                even = [0, 0] + word[:112]
                odd = [1, 0] + word[112:] + [0] * 64
                odd = odd[:82] + gal_crc(even, odd) + [0] * 8
                print("gal", f[1], le_words(even + odd, 32))
            else:
                print(" ".join(f))
    elif kind == "glo":
        for f in run("icd_glo.py", ["eph"] + args):
            if f[0] == "sf":
                print("glo", f[1], le_words(bytes_to_bits(bytes.fromhex(f[2]), 85), 12))
            else:
                print(" ".join(f))


if __name__ == "__main__":
    main()
