"""Independent parsers over sentences: one output line per sentence and parser.

Usage: nmea_oracle.py FILE
FILE holds sentences separated by CR LF.  For each sentence i (0-based) prints
  i|png|<identity>|key=value|...      pynmeagps NMEAReader.parse(raw, validate=1)
  i|png-err|<message>
  i|pn2|<sentence type>|0=value|1=value|...   pynmea2.parse(s, check=True)
  i|pn2-err|<message>
  i|crc32|<eight upper-case hex digits of the CRC-32 (crcmod) over the bytes
      between "$" and the last "*">
"""
import sys

import crcmod
import pynmea2
from pynmeagps import NMEAReader

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)

data = open(sys.argv[1], "rb").read()
for i, raw in enumerate(s for s in data.split(b"\r\n") if s):
    try:
        m = NMEAReader.parse(raw + b"\r\n", validate=1)
        parts = [f"{k}={v}" for k, v in vars(m).items() if not k.startswith("_")]
        print(f"{i}|png|{m.identity}|" + "|".join(parts))
    except Exception as e:  # noqa: BLE001 - the oracle's refusal is the answer
        print(f"{i}|png-err|{e}")
    try:
        m = pynmea2.parse(raw.decode("ascii"), check=True)
        print(f"{i}|pn2|{type(m).__name__}|" + "|".join(f"{k}={v}" for k, v in enumerate(m.data)))
    except Exception as e:  # noqa: BLE001
        print(f"{i}|pn2-err|{e}")
    star = raw.rfind(b"*")
    print(f"{i}|crc32|{crc32(raw[1:star]):08X}")
