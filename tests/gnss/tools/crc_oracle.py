#!/usr/bin/python3
"""Reads hex-encoded buffers, one per line, and prints CRC-32, CRC-24Q and
CRC-16 of each as computed by crcmod (the independent reference)."""
import sys

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)
crc24q = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)
crc16 = crcmod.mkCrcFun(0x11021, initCrc=0, rev=False, xorOut=0)

with open(sys.argv[1]) as f:
    for line in f:
        data = bytes.fromhex(line.strip())
        print("%08x %06x %04x" % (crc32(data), crc24q(data), crc16(data)))
