#!/usr/bin/python3
"""Independent packer of BINEX frames (sync 0xE2, big-endian, forward-readable),
written from the BINEX description: variable-length unsigned integers of 1-4
bytes, a 1-byte XOR check while the checked bytes are fewer than 128, else the
CRC-16 of polynomial 0x1021 with initial value 0 (crcmod), high byte first.
Shares no code with the receiver's decoder.

  binex_pack.py pack   stdin: JSON list of frames; stdout: one hex frame per line

Frame: {"rec": id, "hex": message} or {"rec": 0, "minutes", "quarters", "src", "fid"}
or {"rec": 127, "sub": 5, "minutes", "ms", "clock": bool, "offsets": n, "sats": [...]};
"lenbytes" forces the length field's size, "bad_check" spoils the check, "trim"
cuts bytes off the message's end before it is framed.
Satellite: {"prn", "sys", "obs": [{"code", "slip", "flags": [[index, value], ...],
"snr", "snr_adj", "range_mm" (first) or "delta_mm", "ph", "dop", "scnt"}]}.
"""
import json
import struct
import sys

import crcmod

crc16 = crcmod.mkCrcFun(0x11021, initCrc=0, rev=False, xorOut=0)


class Bits:
    def __init__(self):
        self.v, self.n = 0, 0

    def put(self, val, width):
        self.v = (self.v << width) | (int(val) & ((1 << width) - 1))
        self.n += width

    def bytes(self):
        assert self.n % 8 == 0
        return self.v.to_bytes(self.n // 8, "big") if self.n else b""


def uvint(v, size=None):
    if size is None:
        size = 1 if v < 0x80 else 2 if v < 0x4000 else 3 if v < 0x200000 else 4
    if size == 4:
        hi = v >> 8
        return bytes([0x80 | ((hi >> 14) & 0x7F), 0x80 | ((hi >> 7) & 0x7F), 0x80 | (hi & 0x7F), v & 0xFF])
    out = []
    for i in range(size):
        out.append((v >> (7 * (size - 1 - i))) & 0x7F)
    return bytes([b | 0x80 for b in out[:-1]] + [out[-1]])


def frame(rec, msg, f):
    msg = msg[:len(msg) - f.get("trim", 0)]
    length = f.get("length", len(msg))
    head = bytes([rec]) + uvint(length, f.get("lenbytes"))
    body = head + msg
    checked = head + msg[:length]
    if len(checked) < 128:
        x = 0
        for b in checked:
            x ^= b
        chk = bytes([x ^ (0xFF if f.get("bad_check") else 0)])
    else:
        c = crc16(checked) ^ (0xFFFF if f.get("bad_check") else 0)
        chk = bytes([c >> 8, c & 0xFF])
    return b"\xe2" + body + chk


def rec00(f):
    return frame(0, f["minutes"].to_bytes(4, "big") + bytes([f["quarters"], f["src"]]) + uvint(f["fid"]) +
                 bytes.fromhex(f.get("hex", "")), f)


def rec7f05(f):
    b = Bits()
    sats = f["sats"]
    flag = (0x80 if f.get("clock") else 0) | (0x40 if "offsets" in f else 0) | (len(sats) - 1)
    b.put(flag, 8)
    if f.get("clock"):
        b.put(1, 2); b.put(-12345, 22)
    if "offsets" in f:
        b.put(f["offsets"] << 4, 8)
        for _ in range(f["offsets"]):
            b.put(0xDEADBEEF, 32)
    for s in sats:
        b.put(s["prn"], 8)
        b.put((len(s["obs"]) << 4) | s["sys"], 8)
        for j, o in enumerate(s["obs"]):
            flags = o.get("flags", [])
            b.put((0x80 if flags else 0) | (0x20 if o.get("slip") else 0) | o["code"], 8)
            f0 = 0
            for i, (idx, val) in enumerate(flags):
                b.put((0x80 if i + 1 < len(flags) else 0) | (val & 0x7C) | idx, 8)
                if idx == 0:
                    f0 = val & 0x7C
            b.put(o["snr"], 8)
            if j == 0:
                b.put(o.get("snr_adj", 0), 2)
                b.put(o["range_mm"] // 64, 32)
                b.put(o["range_mm"] % 64, 6)
            elif f0 & 0x40:
                b.put(o.get("snr_adj", 0), 2); b.put(0, 2); b.put(o["delta_mm"], 20)
            else:
                b.put(o["delta_mm"], 16)
            if f0 & 0x40:
                b.put(o["ph"], 24)
            else:
                b.put(o.get("snr_adj2", 0), 2); b.put(o["ph"], 22)
            if f0 & 0x04:
                b.put(o["dop"], 24)
            if f0 & 0x08:
                b.put(o.get("scnt", 0), 16 if f0 & 0x10 else 8)
    msg = bytes([5]) + f["minutes"].to_bytes(4, "big") + f["ms"].to_bytes(2, "big") + b.bytes()
    return frame(0x7F, msg, f)


PI = 3.1415926535898


def rec01(f):
    """Record 0x01 subrecords 01-06 from named fields (angles in radians, rates in rad/s)."""
    sub = f["subrec"]
    g = lambda k, d=0: f.get(k, d)
    if sub in (1, 4, 6):
        prn = g("prn") - (0 if sub == 6 else 1)
        if sub == 4:
            clock = struct.pack(">ff4xfff", g("tgd"), g("tgd2"), g("af2"), g("af1"), g("af0"))
        else:
            clock = struct.pack(">fifffi", g("tgd"), g("iodc"), g("af2"), g("af1"), g("af0"), g("iode"))
        m = struct.pack(">BBHii", sub, prn, g("week"), g("ttr"), g("toc")) + clock
        m += struct.pack(">fddd6fdddfffH", g("dn") / PI, g("M0"), g("e"), g("sqrtA"), g("cic"), g("crc"), g("cis"),
                         g("crs"), g("cuc"), g("cus"), g("Omega0"), g("omega"), g("i0"), g("OmegaDot") / PI,
                         g("idot") / PI, g("acc"), g("health"))
        m += struct.pack(">H", g("source")) if sub == 4 else struct.pack(">BB", g("flags"), g("fit"))
    elif sub == 5:
        w = (g("flag") << 11) | (g("iode") << 6) | (g("iodc") << 1) | g("health")
        gd = (g("sa") << 23) | (g("ma") << 14) | (g("sb") << 13) | (g("mb") << 4) | g("ura")
        m = struct.pack(">BBHi4xiffffddd6fdddffHB", sub, g("prn"), g("week"), g("ttr"), g("toc"), g("af2"), g("af1"),
                        g("af0"), g("dn") / PI, g("M0"), g("e"), g("sqrtA"), g("cic"), g("crc"), g("cis"), g("crs"),
                        g("cuc"), g("cus"), g("Omega0"), g("omega"), g("i0"), g("OmegaDot") / PI, g("idot") / PI,
                        w, g("code") << 1) + gd.to_bytes(3, "big")
    elif sub == 2:
        m = struct.pack(">BB2xIddI9dBbB9xd", sub, g("slot") - 1, g("tb"), g("clk"), g("gamma"), g("tk"), *g("x"),
                        *g("y"), *g("z"), g("health"), g("k"), g("age"), g("dtau"))
    elif sub == 3:
        m = struct.pack(">BBHId4xI9dBB", sub, g("prn"), g("week"), g("t0"), g("af0"), g("tof"), *g("x"), *g("y"),
                        *g("z"), g("health"), g("ura")) + bytes(g("pad", 1))
    else:
        m = bytes([sub])
    return frame(1, m, f)


def main():
    for f in json.load(sys.stdin):
        if f["rec"] == 0 and "minutes" in f:
            out = rec00(f)
        elif f["rec"] == 1 and "subrec" in f:
            out = rec01(f)
        elif f["rec"] == 0x7F and f.get("sub") == 5:
            out = rec7f05(f)
        else:
            out = frame(f["rec"], bytes.fromhex(f.get("hex", "")), f)
        print(out.hex())


if __name__ == "__main__":
    main()
