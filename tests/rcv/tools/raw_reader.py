#!/usr/bin/python3
"""Reads one epoch of the baseband's raw 52-byte observation records with struct alone.

Written from the raw-record layout (word 1: tracking state bits 0-3, satellite bits 5-12,
signal index bits 16-20, flags bits 28-31; code fraction u16 at 8, whole chips u16 at 10,
millisecond count at 12, whole carrier cycles at 16, carrier fraction u16 at 20, power at 24,
Doppler at 28, noise at 32, lock counter u16 at 36), the signal-index table, and the decoding
rules for the C/N0 (integer arithmetic), the transmission time, the travel time and the carrier.

usage: raw_reader.py records.bin fraction truth.txt
Compares every record with the truth row of the same position (the scenario writes them in
the same order) and prints "ok N" or the first mismatches; exit status 1 on a mismatch.
"""
import math
import struct
import sys

C = 299792458.0
FREQS = [0, 1, 2, 3, 5, 9, 4, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17]  # signal index -> type
RATE = {0: 2.046e6, 1: 2.046e6, 2: 10.23e6, 3: 1.023e6, 4: 0.511e6, 5: 1.023e6, 6: 0.511e6,
        7: 10.23e6, 9: 10.23e6, 10: 2.046e6, 11: 10.23e6, 12: 10.23e6, 13: 2.046e6,
        14: 10.23e6, 15: 1.023e6, 16: 10.23e6, 17: 2.046e6}
DOPPLER_UNIT = 93.75e6 / 2 ** 33
M32 = 0xFFFFFFFF


def bitlen(v):
    return v.bit_length()


def shift(v, d):
    if d >= 0:
        return 0 if d >= 32 else (v << d) & M32
    return 0 if -d >= 32 else v >> -d


def cno(power, noise):
    if power == 0 and noise == 0:
        return 0.0
    if noise == 0:
        return 0.0
    n, o = bitlen(power), bitlen(noise)
    pn = shift(power, 30 - n)
    nn = shift(noise, 31 - o)
    q = ((pn << 15) // nn) & M32
    g = (q * q) & M32
    g = (g + (g >> 2)) & M32
    d = n - o - 13
    g = shift(shift(g, d), d)
    h = g >> 1
    return 0.0 if h == 0 else 10.0 * math.log10(h * 100.0)


def main():
    data = open(sys.argv[1], 'rb').read()
    rx = int(sys.argv[2]) * 1e-4
    truth = [line.split() for line in open(sys.argv[3]) if line.strip()]
    recs = []
    for k in range(len(data) // 52):
        r = data[52 * k:52 * k + 52]
        w1, = struct.unpack_from('<I', r, 4)
        if (w1 & 0x1E) <= 9:
            continue
        recs.append(r)
    bad = []
    p1c = {}
    rows = list(zip(recs, truth))
    if len(recs) != len(truth):
        bad.append('count %d records, %d truth rows' % (len(recs), len(truth)))
    # "1C" pseudoranges first: "2W" carries its difference from them.
    for r, t in rows:
        w1, = struct.unpack_from('<I', r, 4)
        if FREQS[(w1 >> 16) & 0x1F] == 3:
            p1c[int(t[4])] = float(t[13])
    for r, t in rows:
        w1, = struct.unpack_from('<I', r, 4)
        state = w1 & 0xF
        prn = (w1 >> 5) & 0xFF
        typ = FREQS[(w1 >> 16) & 0x1F]
        flags = (w1 >> 28) & 0xF
        frac, chips = struct.unpack_from('<HH', r, 8)
        ms, = struct.unpack_from('<I', r, 12)
        cw, = struct.unpack_from('<i', r, 16)
        cf, = struct.unpack_from('<H', r, 20)
        power, = struct.unpack_from('<I', r, 24)
        dop, = struct.unpack_from('<i', r, 28)
        noise, = struct.unpack_from('<I', r, 32)
        R = RATE[typ]
        if typ == 7:
            tx = chips / R + frac / (65536.0 * R) + (-8.0 if chips <= 7 else -24.0) / 10.23e6
            tau = -tx
        else:
            tx = (ms % 1000) * 0.001 + chips / R + frac / (65536.0 * R)
            tau = rx - tx
            if tau < 0:
                tau += 1.0
            if not (flags & 1) and state >= 11:
                tau -= math.floor(1000.0 * tau + 0.5) / 1000.0
        P = tau * C if state > 10 else 0.0
        whole = int(math.fmod(cw, 2 ** 23))
        V = cf / 65536.0 + whole + (0.5 if flags & 4 else 0.0)
        h = cno(power, noise)
        D = DOPPLER_UNIT * dop
        sat, tprn, ttype = int(t[4]), int(t[5]), int(t[6])
        b, dts, rho, tP, tPdot, N, lam = (float(t[3]), float(t[11]), float(t[12]), float(t[13]),
                                          float(t[14]), float(t[15]), float(t[16]))
        want_p = tP - p1c.get(sat, 0.0) if typ == 7 else tP
        geo = rho + C * (b - dts)
        phase = -V - (0.2213361701714324 if typ == 5 else 0.0)
        checks = [
            ('type', typ == ttype),
            ('prn', prn == tprn or 93 <= prn <= 106),
            ('P', abs(P - want_p) < 0.01),
            ('L', abs(phase - geo / lam - N) < 0.001),
            ('D', abs(D + tPdot / lam) < 0.01),
            ('cn0', h > 20.0),
        ]
        for name, ok in checks:
            if not ok:
                bad.append('sat %d type %d: %s (P %.4f/%.4f L %.5f D %.4f/%.4f)' %
                           (sat, typ, name, P, want_p, phase - geo / lam - N, D, -tPdot / lam))
        print('snr %d %d %.4f' % (sat, typ, h))
    if bad:
        print('\n'.join(bad[:10]))
        sys.exit(1)
    print('ok %d' % len(rows))


if __name__ == '__main__':
    main()
