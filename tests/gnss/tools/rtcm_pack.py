#!/usr/bin/python3
"""Stand-alone RTCM 3 frame packer / unpacker used as a test oracle.

Written from the RTCM 10403.x data-field tables (field widths, signedness), independently of the
C++ codec. Standard library only.

Frame: 0xD3, 6 reserved bits (0), 10-bit payload length in bytes, payload, CRC-24Q (poly 0x1864CFB,
init 0) over header and payload. The payload starts with the 12-bit message number; fields follow
MSB first; the last payload byte is padded with zero bits.

Usage
  rtcm_pack.py pack  [JSON]     JSON object (or a list of objects) from the argument or stdin;
                                prints one frame per object as lower-case hex, one per line.
  rtcm_pack.py unpack [HEX ...] frames as hex from the arguments or stdin (one per line); prints one
                                JSON object per frame, one per line ({"error": text} for a frame it
                                refuses; the exit status is then 1).
  rtcm_pack.py layout TYPE ...  the field table of each message number: lines "TYPE name width kind"
                                (ephemeris numbers only; kind u, s or m as below).
  rtcm_pack.py selftest         round trips of every layout and of random MSM, CRC check values;
                                prints "ok" and exits 0, or exits 1 with the failure.

JSON object: {"type": <message number>, "fields": {...}}. All values are the raw integers of the
wire (no scale factors applied); signed fields take negative integers; for sign-magnitude fields
(GLONASS) the value is the signed number, i.e. -5 is written as sign bit 1 and magnitude 5.
A value that does not fit its field is an error (exit 1), never silently cut. Unpack rejects a
frame whose preamble, CRC or length (payload bytes = ceil(bits / 8)) is wrong, or whose padding
bits are not zero.

Ephemeris fields (names below), message numbers 1019, 1020, 1042, 1044, 1045, 1046, and the
receiver-family numbers 1047 (layout of 1019, BeiDou), 63 (layout of 1042) and 1048 (NavIC).

MSM (1071-1077 GPS, 1081-1087 GLONASS, 1091-1097 Galileo, 1101-1107 SBAS, 1111-1117 QZSS,
1121-1127 BeiDou, 1131-1137 NavIC) fields:
  station_id, epoch (30 bits; for GLONASS instead glo_dow 3 bits and glo_tod 27 bits), mmb, iods,
  reserved, clk_steer, ext_clk, smooth, smooth_int,
  sats: satellite ids 1-64 ascending; sigs: signal ids 1-32 ascending;
  cells: flat list of 0/1, satellite-major (len(sats) * len(sigs) entries);
  sat_data: {name: [one value per satellite]} with the names of MSM_SAT for the MSM number;
  cell_data: {name: [one value per set cell]} with the names of MSM_CELL.
"""

import json
import random
import sys

# ---------------------------------------------------------------------------------------------
# CRC and bits


def crc24q(data):
    crc = 0
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


class OracleError(Exception):
    pass


def fit(name, value, width, kind):
    """Wire bits of one raw value; kind u unsigned, s two's complement, m sign-magnitude."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise OracleError("field %s: not an integer: %r" % (name, value))
    if kind == "u":
        if not 0 <= value < (1 << width):
            raise OracleError("field %s: %d does not fit %d unsigned bits" % (name, value, width))
        return value
    if kind == "s":
        if not -(1 << (width - 1)) <= value < (1 << (width - 1)):
            raise OracleError("field %s: %d does not fit %d signed bits" % (name, value, width))
        return value & ((1 << width) - 1)
    if kind == "m":
        mag = abs(value)
        if mag >= (1 << (width - 1)):
            raise OracleError("field %s: %d does not fit %d sign-magnitude bits" % (name, value, width))
        return ((1 << (width - 1)) if value < 0 else 0) | mag
    raise OracleError("bad kind " + kind)


def unfit(bits, width, kind):
    if kind == "u":
        return bits
    if kind == "s":
        return bits - (1 << width) if bits & (1 << (width - 1)) else bits
    mag = bits & ((1 << (width - 1)) - 1)
    return -mag if bits >> (width - 1) else mag


class Writer:
    def __init__(self):
        self.value = 0
        self.nbits = 0

    def put(self, name, value, width, kind="u"):
        self.value = (self.value << width) | fit(name, value, width, kind)
        self.nbits += width

    def payload(self):
        pad = (-self.nbits) % 8
        return (self.value << pad).to_bytes((self.nbits + pad) // 8, "big")


class Reader:
    def __init__(self, payload):
        self.value = int.from_bytes(payload, "big")
        self.total = 8 * len(payload)
        self.pos = 0

    def get(self, width, kind="u"):
        if self.pos + width > self.total:
            raise OracleError("payload too short at bit %d (+%d)" % (self.pos, width))
        bits = (self.value >> (self.total - self.pos - width)) & ((1 << width) - 1)
        self.pos += width
        return unfit(bits, width, kind)


def frame(payload):
    if len(payload) > 1023:
        raise OracleError("payload longer than 1023 bytes")
    head = bytes([0xD3, len(payload) >> 8, len(payload) & 0xFF]) + payload
    return head + crc24q(head).to_bytes(3, "big")


def deframe(data):
    if len(data) < 6 or data[0] != 0xD3:
        raise OracleError("no preamble")
    if data[1] & 0xFC:
        raise OracleError("reserved bits set")
    n = ((data[1] & 3) << 8) | data[2]
    if len(data) != n + 6:
        raise OracleError("frame is %d bytes, length field says %d + 6" % (len(data), n))
    if crc24q(data[: n + 3]) != int.from_bytes(data[n + 3 :], "big"):
        raise OracleError("CRC error")
    return data[3 : n + 3]


# ---------------------------------------------------------------------------------------------
# Ephemeris layouts: (name, width, kind), after the 12-bit message number

GPS_1019 = [
    ("sat", 6, "u"), ("week", 10, "u"), ("ura", 4, "u"), ("code_l2", 2, "u"), ("idot", 14, "s"),
    ("iode", 8, "u"), ("toc", 16, "u"), ("af2", 8, "s"), ("af1", 16, "s"), ("af0", 22, "s"),
    ("iodc", 10, "u"), ("crs", 16, "s"), ("deltan", 16, "s"), ("m0", 32, "s"), ("cuc", 16, "s"),
    ("e", 32, "u"), ("cus", 16, "s"), ("sqrta", 32, "u"), ("toe", 16, "u"), ("cic", 16, "s"),
    ("omega0", 32, "s"), ("cis", 16, "s"), ("i0", 32, "s"), ("crc", 16, "s"), ("omega", 32, "s"),
    ("omegadot", 24, "s"), ("tgd", 8, "s"), ("health", 6, "u"), ("l2p", 1, "u"), ("fit", 1, "u"),
]

GLO_1020 = [
    ("sat", 6, "u"), ("freq", 5, "u"), ("alm_health", 1, "u"), ("alm_avail", 1, "u"), ("p1", 2, "u"),
    ("tk_h", 5, "u"), ("tk_m", 6, "u"), ("tk_s", 1, "u"), ("bn", 1, "u"), ("p2", 1, "u"), ("tb", 7, "u"),
    ("xdot", 24, "m"), ("x", 27, "m"), ("xdd", 5, "m"),
    ("ydot", 24, "m"), ("y", 27, "m"), ("ydd", 5, "m"),
    ("zdot", 24, "m"), ("z", 27, "m"), ("zdd", 5, "m"),
    ("p3", 1, "u"), ("gamma", 11, "m"), ("p", 2, "u"), ("ln3", 1, "u"), ("tau", 22, "m"),
    ("dtau", 5, "m"), ("en", 5, "u"), ("p4", 1, "u"), ("ft", 4, "u"), ("nt", 11, "u"), ("m", 2, "u"),
    ("add_avail", 1, "u"), ("na", 11, "u"), ("tauc", 32, "m"), ("n4", 5, "u"), ("taugps", 22, "m"),
    ("ln5", 1, "u"), ("reserved", 7, "u"),
]

BDS_1042 = [
    ("sat", 6, "u"), ("week", 13, "u"), ("ura", 4, "u"), ("idot", 14, "s"), ("aode", 5, "u"),
    ("toc", 17, "u"), ("af2", 11, "s"), ("af1", 22, "s"), ("af0", 24, "s"), ("aodc", 5, "u"),
    ("crs", 18, "s"), ("deltan", 16, "s"), ("m0", 32, "s"), ("cuc", 18, "s"), ("e", 32, "u"),
    ("cus", 18, "s"), ("sqrta", 32, "u"), ("toe", 17, "u"), ("cic", 18, "s"), ("omega0", 32, "s"),
    ("cis", 18, "s"), ("i0", 32, "s"), ("crc", 18, "s"), ("omega", 32, "s"), ("omegadot", 24, "s"),
    ("tgd1", 10, "s"), ("tgd2", 10, "s"), ("health", 1, "u"),
]

QZS_1044 = [
    ("sat", 4, "u"), ("toc", 16, "u"), ("af2", 8, "s"), ("af1", 16, "s"), ("af0", 22, "s"),
    ("iode", 8, "u"), ("crs", 16, "s"), ("deltan", 16, "s"), ("m0", 32, "s"), ("cuc", 16, "s"),
    ("e", 32, "u"), ("cus", 16, "s"), ("sqrta", 32, "u"), ("toe", 16, "u"), ("cic", 16, "s"),
    ("omega0", 32, "s"), ("cis", 16, "s"), ("i0", 32, "s"), ("crc", 16, "s"), ("omega", 32, "s"),
    ("omegadot", 24, "s"), ("idot", 14, "s"), ("code_l2", 2, "u"), ("week", 10, "u"), ("ura", 4, "u"),
    ("health", 6, "u"), ("tgd", 8, "s"), ("iodc", 10, "u"), ("fit", 1, "u"),
]

GAL_COMMON = [
    ("sat", 6, "u"), ("week", 12, "u"), ("iodnav", 10, "u"), ("sisa", 8, "u"), ("idot", 14, "s"),
    ("toc", 14, "u"), ("af2", 6, "s"), ("af1", 21, "s"), ("af0", 31, "s"), ("crs", 16, "s"),
    ("deltan", 16, "s"), ("m0", 32, "s"), ("cuc", 16, "s"), ("e", 32, "u"), ("cus", 16, "s"),
    ("sqrta", 32, "u"), ("toe", 14, "u"), ("cic", 16, "s"), ("omega0", 32, "s"), ("cis", 16, "s"),
    ("i0", 32, "s"), ("crc", 16, "s"), ("omega", 32, "s"), ("omegadot", 24, "s"), ("bgd_e5a", 10, "s"),
]
GAL_1045 = GAL_COMMON + [("e5a_shs", 2, "u"), ("e5a_dvs", 1, "u"), ("reserved", 7, "u")]
GAL_1046 = GAL_COMMON + [
    ("bgd_e5b", 10, "s"), ("e5b_shs", 2, "u"), ("e5b_dvs", 1, "u"), ("e1b_shs", 2, "u"),
    ("e1b_dvs", 1, "u"), ("reserved", 2, "u"),
]

# NavIC layout of this receiver family (message number 1048).
IRN_1048 = [
    ("sat", 6, "u"), ("week", 12, "u"), ("iodec", 8, "u"), ("ura", 4, "u"), ("idot", 14, "s"),
    ("toc", 16, "u"), ("af2", 8, "s"), ("af1", 16, "s"), ("af0", 22, "s"), ("crs", 15, "s"),
    ("deltan", 22, "s"), ("m0", 32, "s"), ("cuc", 15, "s"), ("e", 32, "u"), ("cus", 15, "s"),
    ("sqrta", 32, "u"), ("toe", 16, "u"), ("cic", 15, "s"), ("omega0", 32, "s"), ("cis", 15, "s"),
    ("i0", 32, "s"), ("crc", 15, "s"), ("omega", 32, "s"), ("omegadot", 22, "s"), ("tgd", 8, "s"),
    ("l5_flag", 1, "u"), ("s_flag", 1, "u"),
]

EPH_LAYOUTS = {
    1019: GPS_1019, 1047: GPS_1019, 1020: GLO_1020, 1042: BDS_1042, 63: BDS_1042, 1044: QZS_1044,
    1045: GAL_1045, 1046: GAL_1046, 1048: IRN_1048,
}

# ---------------------------------------------------------------------------------------------
# MSM

MSM_SYSTEMS = {107: "GPS", 108: "GLO", 109: "GAL", 110: "SBS", 111: "QZS", 112: "BDS", 113: "IRN"}

# satellite data per MSM number (1-7): (name, width, kind), each written for all satellites in turn
MSM_SAT = {
    1: [("rough_mod", 10, "u")],
    2: [("rough_mod", 10, "u")],
    3: [("rough_mod", 10, "u")],
    4: [("rough_int", 8, "u"), ("rough_mod", 10, "u")],
    5: [("rough_int", 8, "u"), ("ext_info", 4, "u"), ("rough_mod", 10, "u"), ("rough_rate", 14, "s")],
    6: [("rough_int", 8, "u"), ("rough_mod", 10, "u")],
    7: [("rough_int", 8, "u"), ("ext_info", 4, "u"), ("rough_mod", 10, "u"), ("rough_rate", 14, "s")],
}
# signal data per MSM number, each written for all cells in turn
MSM_CELL = {
    1: [("fine_pr", 15, "s")],
    2: [("fine_ph", 22, "s"), ("lock", 4, "u"), ("half", 1, "u")],
    3: [("fine_pr", 15, "s"), ("fine_ph", 22, "s"), ("lock", 4, "u"), ("half", 1, "u")],
    4: [("fine_pr", 15, "s"), ("fine_ph", 22, "s"), ("lock", 4, "u"), ("half", 1, "u"), ("cnr", 6, "u")],
    5: [("fine_pr", 15, "s"), ("fine_ph", 22, "s"), ("lock", 4, "u"), ("half", 1, "u"), ("cnr", 6, "u"),
        ("fine_rate", 15, "s")],
    6: [("fine_pr", 20, "s"), ("fine_ph", 24, "s"), ("lock", 10, "u"), ("half", 1, "u"), ("cnr", 10, "u")],
    7: [("fine_pr", 20, "s"), ("fine_ph", 24, "s"), ("lock", 10, "u"), ("half", 1, "u"), ("cnr", 10, "u"),
        ("fine_rate", 15, "s")],
}
MSM_HEAD_TAIL = [
    ("mmb", 1, "u"), ("iods", 3, "u"), ("reserved", 7, "u"), ("clk_steer", 2, "u"), ("ext_clk", 2, "u"),
    ("smooth", 1, "u"), ("smooth_int", 3, "u"),
]


def is_msm(mtype):
    return mtype // 10 in MSM_SYSTEMS and 1 <= mtype % 10 <= 7


def msm_epoch_layout(mtype):
    if mtype // 10 == 108:
        return [("glo_dow", 3, "u"), ("glo_tod", 27, "u")]
    return [("epoch", 30, "u")]


def pack_msm(mtype, f, w):
    n = mtype % 10
    w.put("station_id", f["station_id"], 12)
    for name, width, kind in msm_epoch_layout(mtype) + MSM_HEAD_TAIL:
        w.put(name, f[name], width, kind)
    sats, sigs, cells = f["sats"], f["sigs"], f["cells"]
    if sats != sorted(set(sats)) or any(not 1 <= s <= 64 for s in sats):
        raise OracleError("sats must be ascending ids 1-64")
    if sigs != sorted(set(sigs)) or any(not 1 <= s <= 32 for s in sigs):
        raise OracleError("sigs must be ascending ids 1-32")
    w.put("sat_mask", sum(1 << (64 - s) for s in sats), 64)
    w.put("sig_mask", sum(1 << (32 - s) for s in sigs), 32)
    if len(cells) != len(sats) * len(sigs) or any(c not in (0, 1) for c in cells):
        raise OracleError("cells must be %d flags 0/1" % (len(sats) * len(sigs)))
    for c in cells:
        w.put("cell", c, 1)
    ncell = sum(cells)
    for name, width, kind in MSM_SAT[n]:
        values = f["sat_data"][name]
        if len(values) != len(sats):
            raise OracleError("sat_data %s: %d values for %d satellites" % (name, len(values), len(sats)))
        for v in values:
            w.put(name, v, width, kind)
    for name, width, kind in MSM_CELL[n]:
        values = f["cell_data"][name]
        if len(values) != ncell:
            raise OracleError("cell_data %s: %d values for %d cells" % (name, len(values), ncell))
        for v in values:
            w.put(name, v, width, kind)


def unpack_msm(mtype, r):
    n = mtype % 10
    f = {"station_id": r.get(12)}
    for name, width, kind in msm_epoch_layout(mtype) + MSM_HEAD_TAIL:
        f[name] = r.get(width, kind)
    sat_mask, sig_mask = r.get(64), r.get(32)
    f["sats"] = [k + 1 for k in range(64) if sat_mask >> (63 - k) & 1]
    f["sigs"] = [k + 1 for k in range(32) if sig_mask >> (31 - k) & 1]
    f["cells"] = [r.get(1) for _ in range(len(f["sats"]) * len(f["sigs"]))]
    ncell = sum(f["cells"])
    f["sat_data"] = {name: [r.get(width, kind) for _ in f["sats"]] for name, width, kind in MSM_SAT[n]}
    f["cell_data"] = {name: [r.get(width, kind) for _ in range(ncell)] for name, width, kind in MSM_CELL[n]}
    return f


# ---------------------------------------------------------------------------------------------
# Messages


def pack(msg):
    mtype, f = msg["type"], msg["fields"]
    w = Writer()
    w.put("type", mtype, 12)
    if mtype in EPH_LAYOUTS:
        layout = EPH_LAYOUTS[mtype]
        extra = set(f) - {name for name, _, _ in layout}
        if extra:
            raise OracleError("unknown fields for %d: %s" % (mtype, sorted(extra)))
        for name, width, kind in layout:
            if name not in f:
                raise OracleError("field %s missing" % name)
            w.put(name, f[name], width, kind)
    elif is_msm(mtype):
        pack_msm(mtype, f, w)
    else:
        raise OracleError("message %d not known to the oracle" % mtype)
    return frame(w.payload())


def unpack(data):
    payload = deframe(data)
    r = Reader(payload)
    mtype = r.get(12)
    if mtype in EPH_LAYOUTS:
        f = {name: r.get(width, kind) for name, width, kind in EPH_LAYOUTS[mtype]}
    elif is_msm(mtype):
        f = unpack_msm(mtype, r)
    else:
        raise OracleError("message %d not known to the oracle" % mtype)
    used = r.pos
    if len(payload) != (used + 7) // 8:
        raise OracleError("message %d has %d bits: payload should be %d bytes, is %d"
                          % (mtype, used, (used + 7) // 8, len(payload)))
    if r.get(r.total - used) != 0:
        raise OracleError("padding bits not zero")
    return {"type": mtype, "fields": f}


# ---------------------------------------------------------------------------------------------
# Self-test


def random_value(rng, width, kind):
    if kind == "u":
        return rng.randrange(1 << width)
    if kind == "s":
        return rng.randrange(-(1 << (width - 1)), 1 << (width - 1))
    return rng.randrange(-(1 << (width - 1)) + 1, 1 << (width - 1))


def random_msm(rng, mtype):
    n = mtype % 10
    nsat = rng.randint(0, 12)
    nsig = rng.randint(0, min(8, 64 // max(nsat, 1)))
    f = {"station_id": rng.randrange(4096)}
    for name, width, kind in msm_epoch_layout(mtype) + MSM_HEAD_TAIL:
        f[name] = random_value(rng, width, kind)
    f["sats"] = sorted(rng.sample(range(1, 65), nsat))
    f["sigs"] = sorted(rng.sample(range(1, 33), nsig))
    f["cells"] = [rng.randint(0, 1) for _ in range(nsat * nsig)]
    ncell = sum(f["cells"])
    f["sat_data"] = {nm: [random_value(rng, wd, k) for _ in range(nsat)] for nm, wd, k in MSM_SAT[n]}
    f["cell_data"] = {nm: [random_value(rng, wd, k) for _ in range(ncell)] for nm, wd, k in MSM_CELL[n]}
    bits = 12 + 12 + 30 + 19 + 64 + 32 + nsat * nsig
    bits += nsat * sum(wd for _, wd, _ in MSM_SAT[n]) + ncell * sum(wd for _, wd, _ in MSM_CELL[n])
    return {"type": mtype, "fields": f}, bits


def expect_error(what, fn):
    try:
        fn()
    except OracleError:
        return
    raise AssertionError(what + ": no error")


def selftest():
    # CRC-24Q check value and a frame whose bytes were published with the message tables (1005).
    assert crc24q(b"123456789") == 0xCDE703, "CRC-24Q check value"
    known = bytes.fromhex("d300133ed7d30202980edeef34b4bd62ac0941986f33360b98")
    assert crc24q(known[:-3]) == int.from_bytes(known[-3:], "big"), "published 1005 frame CRC"
    try:
        import crcmod  # black-box cross-check where installed

        ref = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)
        rng0 = random.Random(7)
        for _ in range(20):
            blob = bytes(rng0.randrange(256) for _ in range(rng0.randint(0, 100)))
            assert ref(blob) == crc24q(blob), "crc24q vs crcmod"
    except ImportError:
        pass

    # bit-exact field placement: one set bit walks through a 1019 layout
    f = {name: 0 for name, _, _ in GPS_1019}
    f["toe"] = 1
    payload = deframe(pack({"type": 1019, "fields": f}))
    body = int.from_bytes(payload, "big") & ((1 << (8 * 61 - 12)) - 1)  # without the message number
    assert len(payload) == 61 and body == 1 << (8 * 61 - (312 - 24) - 16), "toe placement"
    r = Reader(payload)
    r.pos = 312 - 24 + 15  # toe at frame bit 312, its last bit
    assert r.get(1) == 1
    # sign-magnitude and two's complement bit patterns
    w = Writer()
    w.put("a", -5, 5, "m")
    w.put("b", -5, 5, "s")
    w.put("c", -16, 5, "s")
    assert w.value == 0b10101_11011_10000, bin(w.value)
    expect_error("sm -16 in 5 bits", lambda: Writer().put("x", -16, 5, "m"))
    expect_error("u 64 in 6 bits", lambda: Writer().put("x", 64, 6, "u"))
    expect_error("s 16 in 5 bits", lambda: Writer().put("x", 16, 5, "s"))

    # ephemeris layouts: total bits as listed for each message, random round trips
    sizes = {1019: 488, 1047: 488, 1020: 360, 1042: 511, 63: 511, 1044: 485, 1045: 496, 1046: 504, 1048: 470}
    rng = random.Random(12345)
    for mtype, layout in EPH_LAYOUTS.items():
        assert 12 + sum(wd for _, wd, _ in layout) == sizes[mtype], "size of %d" % mtype
        for _ in range(5):
            msg = {"type": mtype, "fields": {nm: random_value(rng, wd, k) for nm, wd, k in layout}}
            data = pack(msg)
            assert len(data) == 6 + (sizes[mtype] + 7) // 8
            assert unpack(data) == msg, "eph round trip %d" % mtype

    # MSM: every number, random contents, bit count and round trip
    for sysno in MSM_SYSTEMS:
        for n in range(1, 8):
            mtype = sysno * 10 + n
            for _ in range(6):
                msg, bits = random_msm(rng, mtype)
                data = pack(msg)
                assert len(data) == 6 + (bits + 7) // 8, "msm size %d" % mtype
                assert unpack(data) == msg, "msm round trip %d" % mtype

    # corrupted frames are refused
    data = bytearray(pack(random_msm(rng, 1077)[0]))
    for i in (0, 1, 5, len(data) - 1):
        bad = bytearray(data)
        bad[i] ^= 0x04
        expect_error("corrupt byte %d" % i, lambda: unpack(bytes(bad)))
    longer = bytearray(data[:3]) + data[3:-3] + b"\x00"
    longer[2] += 1
    expect_error("extra payload byte", lambda: unpack(frame(bytes(longer[3:]))))
    print("ok")


# ---------------------------------------------------------------------------------------------


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    mode, args = argv[1], argv[2:]
    try:
        if mode == "pack":
            obj = json.loads(" ".join(args) if args else sys.stdin.read())
            for msg in obj if isinstance(obj, list) else [obj]:
                print(pack(msg).hex())
        elif mode == "unpack":
            lines = args if args else sys.stdin.read().split()
            failed = 0
            for line in lines:
                try:
                    print(json.dumps(unpack(bytes.fromhex(line))))
                except (OracleError, ValueError) as e:
                    print(json.dumps({"error": str(e)}))
                    failed = 1
            return failed
        elif mode == "layout":
            for t in args:
                for name, width, kind in EPH_LAYOUTS[int(t)]:
                    print(t, name, width, kind)
        elif mode == "selftest":
            selftest()
        else:
            sys.stderr.write(__doc__)
            return 2
    except (OracleError, KeyError, ValueError, AssertionError) as e:
        sys.stderr.write("rtcm_pack: %s: %s\n" % (type(e).__name__, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
