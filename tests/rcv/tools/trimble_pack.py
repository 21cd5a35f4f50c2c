#!/usr/bin/python3
"""Independent packer of Trimble packets: CMR / CMR+ corrections and the RT17 /
GSOF stream (RAWDATA type 17 and enhanced position, RETSVDATA GPS ephemeris and
ionosphere/UTC, GENOUT GSOF records).

Written from the published record descriptions (big-endian, bit fields most
significant first); it shares no code with the receiver's decoders.

  trimble_pack.py pack   stdin: JSON list of messages; stdout: one hex packet per line

Every message is {"kind": K, ...}; a kind that makes several packets (pages)
prints each on its own line.  "status" is the packet status byte (default 0),
"bad_sum" / "bad_etx" spoil the trailer.
"""
import json
import math
import struct
import sys

LAM1 = 299792458.0 / 1575.42e6
LAM2 = 299792458.0 / 1227.60e6
RMS = 299792.458


class Bits:
    def __init__(self):
        self.v = 0
        self.n = 0

    def put(self, val, width):
        self.v = (self.v << width) | (int(val) & ((1 << width) - 1))
        self.n += width

    def bytes(self):
        assert self.n % 8 == 0, self.n
        return self.v.to_bytes(self.n // 8, "big") if self.n else b""


def packet(ptype, data, m):
    body = bytes([m.get("status", 0), ptype, len(data)]) + data
    s = sum(body) & 0xFF
    if m.get("bad_sum"):
        s ^= 0xFF
    return b"\x02" + body + bytes([s, 0x04 if m.get("bad_etx") else 0x03])


def cmr_obs(m):
    """CMR type 0 / 3 / 4.  Satellites: {prn, range (m, full), phase (cycles, full, optional),
    quality, slip, pcode, l2: {offset (m), code_bit, carrier (cycles rel. L1 code), quality, slip}}"""
    t = m["type"]
    sats = m["sats"]
    b = Bits()
    b.put(m.get("version", 0), 3); b.put(m.get("station", 1), 5)
    b.put(t, 3); b.put(len(sats), 5)
    if t == 4:
        b.put(0, 8)
        b.put(m["epoch4"], 10)  # units of 4 ms
        b.put(0, 6)
        b.put(0, 8)
    else:
        b.put(m["epoch_ms"], 18)
        b.put(0, 6)
        b.put(0, 8)
    for s in sats:
        if t == 4:
            b.put(s["change_raw"], 24); b.put(0, 16)
            continue
        lam = s.get("lam", LAM1)
        rem = math.fmod(s["range"], RMS)
        code = int(round(rem / lam * 8))
        l2 = s.get("l2")
        b.put(s["prn"] % 32, 5); b.put(1 if s.get("pcode") else 0, 1)
        valid = "cmc" in s
        b.put(1 if valid else 0, 1); b.put(1 if l2 else 0, 1)
        b.put(code, 24)
        b.put(int(round(s.get("cmc", 0) * 256)), 20); b.put(s.get("quality", 0), 4)
        b.put(s.get("slip", 0), 8)
        if l2:
            f = 0
            if "offset" in l2:
                f |= 0xA0
            if l2.get("code_bit"):
                f |= 0x40
            if "carrier" in l2:
                f |= 0x18
            b.put(f, 8)
            b.put(int(round(l2.get("offset", 0) / 0.01)), 16)
            b.put(int(round(l2.get("carrier", 0) * 256)), 20); b.put(l2.get("quality", 0), 4)
            b.put(l2.get("slip", 0), 8)
    return packet(0x93, b.bytes() + bytes(m.get("pad", 0)), m)


def coords(m):
    b = Bits()
    for axis, small in (("x", "height"), ("y", "east"), ("z", "north")):
        mm = int(round(m[axis] * 1000))
        b.put(mm >> 2, 32); b.put(mm & 3, 2)
        b.put(int(round(m.get(small, 0) * 1000)), 14)
    return b.bytes()


def cmr_head(m, t):
    st = m.get("bits", 0x02)  # status bits of types 1/2: bit 4 battery, 3 memory, 1 L2 enabled
    return bytes([(m.get("version", 0) << 5) | m.get("station", 1), (t << 5) | st, 0, 0, 0, 0])


def cmr1(m):
    return packet(0x93, cmr_head(m, 1) + coords(m), m)


def cmr2(m):
    text = m["text"].encode("latin-1")
    return packet(0x93, cmr_head(m, 2) + bytes([len(text)]) + text, m)


def cmrplus(m):
    """Sub-messages joined, cut into pages of at most "page" bytes; "skip" lists page numbers not sent."""
    joined = b""
    for sm in m["subs"]:
        if sm["type"] == 1:
            body = struct.pack(">HBB", sm.get("status", 0x100), sm["receiver"], sm["antenna"])
        elif sm["type"] == 2:
            body = coords(sm)
        elif sm["type"] == 3:
            body = sm["text"].encode("latin-1")
        else:
            body = bytes.fromhex(sm.get("hex", ""))
        length = sm.get("length", len(body) + 2)
        joined += bytes([sm["type"], length]) + body
    size = m.get("page", 240)
    pages = [joined[i:i + size] for i in range(0, len(joined), size)] or [b""]
    last = m.get("last", len(pages) - 1)
    out = []
    for i, p in enumerate(pages):
        if i in m.get("skip", []):
            continue
        out.append(packet(0x94, bytes([m.get("station", 1), i, last]) + p, m))
    return out


def rt17_type17(m):
    """Type-17 record bytes, then RAWDATA pages of at most "page" record bytes."""
    concise = m.get("concise", False)
    enh = m.get("enhanced", False)
    rec = struct.pack(">ddB", m["ms"], 0.0, len(m["sats"]))
    for s in m["sats"]:
        f1 = s.get("f1", 0x40 | 0x10)
        f2 = s.get("f2", 0)
        if concise:
            rec += struct.pack(">BBB3x", s["prn"], f1, f2)
            if f1 & 0x40:
                rec += struct.pack(">Bddf", int(s["snr"]), s["pr"], s["ph"], s["dop"])
            if f1 & 0x01:
                rec += struct.pack(">Bdf", int(s["snr2"]), s["ph2"], s["diff"])
            if enh:
                rec += b"\0" * 3
        else:
            rec += struct.pack(">BBBB4x", s["prn"], f1, f2, s.get("f3", 1))
            if f1 & 0x40:
                rec += struct.pack(">dddd8x", s["snr"], s["pr"], s["ph"], s["dop"])  # 40 bytes
            if f1 & 0x01:
                rec += struct.pack(">ddd", s["snr2"], s["ph2"], s["diff"])
            if enh:
                rec += struct.pack(">4xd", s.get("dop2", 0.0))
    rec = rec[:len(rec) - m.get("trim", 0)]
    return rawdata(0, rec, m, (1 if concise else 0) | (2 if enh else 0))


def rawdata(rtype, rec, m, interp=0):
    size = m.get("page", 240)
    pages = [rec[i:i + size] for i in range(0, len(rec), size)] or [b""]
    n = len(pages)
    out = []
    order = m.get("order", list(range(n)))
    for i in order:
        pg = m.get("pagenum", {}).get(str(i), i + 1)
        reply = m.get("reply", 7) + m.get("reply_step", {}).get(str(i), 0)
        out.append(packet(0x57, bytes([rtype, (pg << 4) | n, reply, interp]) + pages[i], m))
    return out


def gsof(m):
    rec = b""
    for r in m["records"]:
        t = r["type"]
        if t in (1, 26, 41):
            body = struct.pack(">iH", r["ms"], r["week"]) + bytes(r.get("extra", 4))
        elif t == 16:
            body = struct.pack(">iHhB", r["ms"], r["week"], 0, r.get("flags", 1))
        elif t == 3:
            body = struct.pack(">ddd", r["x"], r["y"], r["z"])
        elif t == 15:
            body = struct.pack(">I", r["serial"]) + bytes(11)
        else:
            body = bytes.fromhex(r.get("hex", ""))
        body = body[:r.get("len", len(body))]
        rec += bytes([t, r.get("length", len(body))]) + body
    size = m.get("page", 240)
    pages = [rec[i:i + size] for i in range(0, len(rec), size)] or [b""]
    order = m.get("order", list(range(len(pages))))
    return [packet(0x40, bytes([m.get("tx", 3), i, len(pages) - 1]) + pages[i], m) for i in order]


def enhpos(m):
    return rawdata(7, struct.pack(">BHi", m.get("block", 7), m["week"], m["ms"]) + bytes(4), m)


def gpseph(m):
    e = m
    pi = 3.1415926535898
    flags = (e.get("l2p", 0)) | (e.get("l2code", 0) << 1) | (e.get("health", 0) << 4) | (e.get("ura", 0) << 11)
    if e.get("fit"):
        flags |= 1 << 10
    d = struct.pack(">BBHHBBiiId", 1, e["prn"], e["week"], e["iodc"], 0, e["iode"], e["ttr"], e["toc"], e["toe"],
                    e.get("tgd", 0.0))
    d += struct.pack(">ddddddddddddddddd", e["af2"], e["af1"], e["af0"], e["crs"], e["dn"] / pi, e["M0"] / pi,
                     e["cuc"] / pi, e["e"], e["cus"] / pi, e["sqrtA"], e["cic"] / pi, e["Omega0"] / pi,
                     e["cis"] / pi, e["i0"] / pi, e["crc"], e["omega"] / pi, e["OmegaDot"] / pi)
    d += struct.pack(">dI", e["idot"] / pi, flags)
    return packet(0x55, d, m)


def ionutc(m):
    d = bytes([3, 0]) + struct.pack(">12d", *m["alpha"], *m["beta"], m["A0"], m["A1"], m["tot"], m["leap"])
    d += bytes(m.get("pad", 40))
    return packet(0x55, d, m)


def raw_packet(m):
    return packet(m["type"], bytes.fromhex(m["hex"]), m)


KINDS = {"cmr": cmr_obs, "cmr1": cmr1, "cmr2": cmr2, "cmrplus": cmrplus, "type17": rt17_type17, "gsof": gsof,
         "enhpos": enhpos, "gpseph": gpseph, "ionutc": ionutc, "raw": raw_packet}


def main():
    if len(sys.argv) < 2 or sys.argv[1] != "pack":
        sys.exit(__doc__)
    for m in json.load(sys.stdin):
        out = KINDS[m["kind"]](m)
        for p in out if isinstance(out, list) else [out]:
            print(p.hex())


if __name__ == "__main__":
    main()
