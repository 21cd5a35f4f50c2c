#!/usr/bin/python3
"""Writes the stream fixtures of tests/rcv/streams: small recordings in other makers'
formats, each with the decode it must give.

  make_streams.py [directory]      (default: tests/rcv/streams beside this tool)

Per fixture NAME: NAME.<format number>.bin holds the bytes as a receiver sends them,
NAME.expect the expected decode, written here from the message fields alone (not by the
decoder under test):
  epoch WEEK TOW n=COUNT                 for each epoch handed out (result 1)
  SAT SLOT CODE P=.. L=.. D=.. S=.. I=..  per observation and filled slot
  drops signals=N epochs=M                 the decoder's counts after the stream
The UBX frames come from pyubx2 (tools/ubx_pack.py), the codes and slots of their
signals from pyubx2's signal names (tools/stream_pairs.py), the GREIS messages from
tools/greis_pack.py.  The test tests/rcv/test_streams.cpp replays every fixture byte by
byte through input_raw and ends it with input_rawf at the end of an empty file.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import greis_pack  # noqa: E402
import ubx_pack  # noqa: E402
from stream_pairs import C, UBX_SYS, f32, obs_line, ubx_signal, write_fixtures  # noqa: E402

# ------------------------------------------------------------------ UBX RXM-RAWX

# The signals' RINEX codes and slots come from the published signal names (pyubx2's
# table, mapped in stream_pairs.py), not from the decoder's own table.


def rawx(tow, week, meas):
    f = {"rcvTow": tow, "week": week, "leapS": 18, "numMeas": len(meas)}
    for k, m in enumerate(meas, 1):
        sfx = "_%02d" % k
        f.update({"prMes" + sfx: m["pr"], "cpMes" + sfx: m["cp"], "doMes" + sfx: m["do"],
                  "gnssId" + sfx: m["gnss"], "svId" + sfx: m["sv"], "sigId" + sfx: m["sig"],
                  "freqId" + sfx: m.get("freq", 7), "locktime" + sfx: m["lock"], "cno" + sfx: m["cno"],
                  "cpStd" + sfx: 1, "prValid" + sfx: 1, "cpValid" + sfx: 1, "halfCyc" + sfx: 1,
                  "subHalfCyc" + sfx: 0})
    return ubx_pack.pack({"m": "RXM-RAWX", "f": f})


def ubx_expect(epochs):
    """Expected decode: one observation per satellite in order of first appearance, a
    slot per signal; the first signal of a slot keeps it unless a later one has the
    higher priority (none here); lock times are kept per signal."""
    out, dropped, lock = [], 0, {}
    for tow, week, meas in epochs:
        sats, order = {}, []
        for m in meas:
            if not ubx_signal(m["gnss"], m["sig"]):
                dropped += 1
                continue
            code, slot = ubx_signal(m["gnss"], m["sig"])
            sid = UBX_SYS[m["gnss"]] % m["sv"]
            if sid not in sats:
                sats[sid] = {}
                order.append(sid)
            if slot in sats[sid]:
                dropped += 1
                continue
            prev = lock.get((sid, slot), 0)
            slip = 1 if m["lock"] == 0 or prev > m["lock"] else 0
            lock[(sid, slot)] = m["lock"]
            sats[sid][slot] = obs_line(sid, slot, code, m["pr"], m["cp"], f32(m["do"]), m["cno"] * 4, slip)
        out.append("epoch %d %.3f n=%d" % (week, tow, len(order)))
        for sid in order:
            out += [sats[sid][s] for s in sorted(sats[sid])]
    out.append("drops signals=%d epochs=0" % dropped)
    return out


def meas(gnss, sv, sig, pr, lock, cno=40, freq=7):
    lam = {0: 0.19029367279836487, 1: 0.24421021342456825}
    cp = pr / lam.get(0 if sig == 0 else 1) + 0.25
    return {"gnss": gnss, "sv": sv, "sig": sig, "pr": pr, "cp": cp, "do": -1234.5 + sv, "lock": lock,
            "cno": cno, "freq": freq}


def ubx_fixtures():
    fx = {}
    # A receiver of two frequencies: L1 and L2 of GPS, E1 and E5b of Galileo, B1I and B2I
    # of BeiDou, L1 and L2 of GLONASS, L1 C/A and L1S of QZSS (one slot: L1S dropped),
    # BeiDou B1C (no slot: dropped).  The L2 lock times are shorter than the L1 ones and
    # grow: no slip may be marked.
    ep = []
    for k, tow in enumerate((345600.0, 345601.0, 345602.0)):
        g = 1000 * k
        ep.append((tow, 2300, [
            meas(0, 8, 0, 21000000.125 + k, 44000 + g), meas(0, 8, 3, 21000003.5 + k, 12000 + g),
            meas(2, 11, 0, 23000000.25 + k, 50000 + g), meas(2, 11, 6, 23000002.75 + k, 9000 + g),
            meas(3, 21, 0, 38000000.5 + k, 30000 + g), meas(3, 21, 2, 38000001.0 + k, 7000 + g),
            meas(6, 4, 0, 19500000.0 + k, 40000 + g, freq=9), meas(6, 4, 2, 19500004.0 + k, 2000 + g, freq=9),
            meas(5, 1, 0, 37000000.0 + k, 20000 + g), meas(5, 1, 1, 37000000.5 + k, 20000 + g),
            meas(3, 30, 5, 24000000.0 + k, 5000 + g),
        ]))
    # the third epoch: GPS L2 lost lock (its lock time restarts), L1 keeps it
    ep[2][2][1]["lock"] = 500
    fx["ubx_dual"] = (4, b"".join(rawx(*e) for e in ep), ubx_expect(ep))
    # single frequency, as the decoder has always read it
    ep1 = [(345600.5, 2300, [meas(0, 5, 0, 22000000.5, 3000), meas(1, 120, 0, 38500000.0, 0),
                             meas(2, 3, 0, 25000000.0, 4000), meas(3, 7, 0, 39000000.0, 6000)])]
    fx["ubx_single"] = (4, rawx(*ep1[0]), ubx_expect(ep1))
    return fx


# ------------------------------------------------------------------ GREIS


def greis(msgs, sep=b""):
    return b"".join(sep + greis_pack.frame(m) for m in msgs)


def gepoch(tod, prns, base, extra=()):
    """Messages of one GPS epoch of the given PRNs (time of day tod in ms): full L1 and
    L2 ranges and phases in seconds and cycles, Doppler, C/N0."""
    k = tod // 1000
    rc = [0.070 + 0.001 * p + 1e-6 * k for p in prns]
    return [
        {"id": "~~", "tod": tod},
        *extra,
        {"id": "SI", "list": prns},
        {"id": "RC", "fmt": "d", "values": rc},
        {"id": "R2", "fmt": "d", "values": [v + 2e-9 for v in rc]},
        {"id": "PC", "fmt": "d", "values": [v * 1575.42e6 + 0.5 for v in rc]},
        {"id": "P2", "fmt": "d", "values": [v * 1227.60e6 + 0.25 for v in rc]},
        {"id": "DC", "fmt": "i", "values": [-1000000 * p - base for p in prns]},
        {"id": "EC", "fmt": "B", "values": [35 + p % 20 for p in prns]},
        {"id": "::", "tod": tod},
    ]


def gexpect(ep, week, tow, prns, base):
    k = (ep % 86400000) // 1000
    out = ["epoch %d %.3f n=%d" % (week, tow, len(prns))]
    for p in prns:
        rc = 0.070 + 0.001 * p + 1e-6 * k
        d = -(-1000000 * p - base) * 1e-4
        out.append(obs_line("G%02d" % p, 0, "1C", rc * C, rc * 1575.42e6 + 0.5, f32(d), (35 + p % 20) * 4, 0))
        out.append(obs_line("G%02d" % p, 1, "2W", (rc + 2e-9) * C, rc * 1227.60e6 + 0.25, 0.0, 0, 0))
    return out


def greis_fixtures():
    fx = {}
    date = {"id": "RD", "year": 2024, "month": 2, "day": 4, "base": 0}  # GPS week 2300, day 0
    t0 = 36000000  # 10:00:00
    prns = [3, 17, 28]

    def tow(tod):
        return tod / 1000.0

    # messages back to back, no line break anywhere; the last epoch goes out at the end
    msgs = []
    for j in range(3):
        msgs += gepoch(t0 + 1000 * j, prns, j, [date] if j == 0 else [])
    exp = []
    for j in range(3):
        exp += gexpect(t0 + 1000 * j, 2300, tow(t0 + 1000 * j), prns, j)
    fx["greis_nobreak"] = (9, greis(msgs), exp + ["drops signals=0 epochs=0"])

    # one receiver time lost: the second epoch's values are dropped, not stamped 10:00:00
    msgs = []
    for j in range(3):
        e = gepoch(t0 + 1000 * j, prns, j, [date] if j == 0 else [])
        msgs += e[1:] if j == 1 else e
    exp = gexpect(t0, 2300, tow(t0), prns, 0) + gexpect(t0 + 2000, 2300, tow(t0 + 2000), prns, 2)
    fx["greis_lost_rt"] = (9, greis(msgs, b"\r\n"), exp + ["drops signals=0 epochs=1"])

    # the same without epoch-time messages (the repeated SI shows the lost receiver time)
    msgs = [m for m in msgs if m["id"] != "::"]
    fx["greis_lost_rt_noet"] = (9, greis(msgs, b"\n"), exp + ["drops signals=0 epochs=1"])

    # one epoch's satellite list and epoch time lost, and the next epoch's receiver time:
    # neither epoch has both its list and its time, so both are dropped (the satellites
    # change from epoch to epoch, so values named by a neighbour's list would show)
    lists = [[3, 17, 28], [17, 28, 5], [28, 5, 9, 12], [28, 5, 9, 12]]
    msgs = []
    for j, sats in enumerate(lists):
        e = gepoch(t0 + 1000 * j, sats, j, [date] if j == 0 else [])
        if j == 1:
            e = [m for m in e if m["id"] not in ("SI", "::")]
        msgs += e[1:] if j == 2 else e
    exp = gexpect(t0, 2300, tow(t0), lists[0], 0) + gexpect(t0 + 3000, 2300, tow(t0 + 3000), lists[3], 3)
    fx["greis_lost_si_et_rt"] = (9, greis(msgs, b"\n"), exp + ["drops signals=0 epochs=2"])

    # the same losses in a stream without epoch times, a satellite rising in the epoch
    # whose list was lost: the next second's values would take the earlier time
    lists = [[3, 17, 28], [3, 17, 28, 5], [3, 17, 28, 5], [3, 17, 28, 5]]
    msgs = []
    for j, sats in enumerate(lists):
        e = [m for m in gepoch(t0 + 1000 * j, sats, j, [date] if j == 0 else []) if m["id"] != "::"]
        if j == 1:
            e = [m for m in e if m["id"] != "SI"]
        msgs += e[1:] if j == 2 else e
    exp = gexpect(t0, 2300, tow(t0), lists[0], 0) + gexpect(t0 + 3000, 2300, tow(t0 + 3000), lists[3], 3)
    fx["greis_lost_si_rt_noet"] = (9, greis(msgs, b"\n"), exp + ["drops signals=0 epochs=2"])

    # no receiver date: the GPS-time message dates the stream
    msgs = []
    for j in range(2):
        tod = t0 + 1000 * j
        msgs += gepoch(tod, prns, j, [{"id": "GT", "tow": tod, "wn": 2300 % 1024}])
    exp = gexpect(t0, 2300, tow(t0), prns, 0) + gexpect(t0 + 1000, 2300, tow(t0 + 1000), prns, 1)
    fx["greis_gt"] = (9, greis(msgs, b"\n"), exp + ["drops signals=0 epochs=0"])

    # a false head in bytes between messages ("AB" and a length of 0x0F0) swallows what
    # follows unless the hunt restarts after its failed checksum
    msgs = gepoch(t0, prns, 0, [date]) + gepoch(t0 + 1000, prns, 1)
    frames = [greis_pack.frame(m) for m in msgs]
    junk = b"\x01AB0F0\x02"
    stream = b"".join(frames[:3]) + junk + b"".join(frames[3:])
    exp = gexpect(t0, 2300, tow(t0), prns, 0) + gexpect(t0 + 1000, 2300, tow(t0 + 1000), prns, 1)
    fx["greis_resync"] = (9, stream, exp + ["drops signals=0 epochs=0"])
    return fx


def main():
    fx = {}
    fx.update(ubx_fixtures())
    fx.update(greis_fixtures())
    write_fixtures(fx)


if __name__ == "__main__":
    main()
