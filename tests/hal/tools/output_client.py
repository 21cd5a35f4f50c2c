#!/usr/bin/python3
"""Client of the receiver's log output, for the end-to-end output test.

Written from the protocol description (framing, headers, CRC-32, the position
log bodies), not from the receiver's code; positions are checked against PROJ's
cct.  Runs against a module whose MainApp stand-in sends one solution every
0.1 s at a fixed ECEF position:

  --pty FD        the module's COM2 (a pseudo-terminal master, inherited)
  --icom1 PORT    ICOM1, a TCP server in input mode AUTO (two clients)
  --wind PORT     a TCP server whose port echoes (WIND): must get nothing
  --trans PORT    a TCP server joined by TRANS: must get nothing
  --ecef X Y Z  --header WORD  --idle PCT  --week W

With "--parse FILE" it frames a captured stream instead and prints
"frames N resyncs R tail T bytes B" (a resync: a run of bytes that start no
whole frame with a good CRC).

Prints one line per check that fails, then "PASS" (exit 0) or "FAIL" (exit 1),
and a line "stats ..." with figures.
"""
import argparse
import os
import re
import select
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ptl", "tools"))
import novatel_check  # noqa: E402  (header and body reader written from the protocol description)

FAILS = []


def check(cond, text):
    if not cond:
        FAILS.append(text)
    return cond


class Conn:
    def __init__(self, name, fd, sock=None):
        self.name, self.fd, self.sock = name, fd, sock
        self.buf = b""
        self.marks = []  # (offset, arrival time) of each chunk

    def send(self, text):
        data = text.encode()
        if self.sock:
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def take(self):
        try:
            data = self.sock.recv(65536) if self.sock else os.read(self.fd, 65536)
        except (BlockingIOError, InterruptedError):
            return
        if data:
            self.marks.append((len(self.buf), time.monotonic()))
            self.buf += data

    def arrival(self, offset):
        t = None
        for off, at in self.marks:
            if off > offset:
                break
            t = at
        return t


def pump(conns, seconds):
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([c.fd for c in conns], [], [], left)
        for c in conns:
            if c.fd in ready:
                c.take()


REPLY = re.compile(rb"<(OK|ERROR:[^\r\n]*)\r\n\[[A-Z0-9]+\]\r\n")


def candidate(data, i):
    """End of a whole, checked frame at i; None when it may still be arriving;
    -1 when no frame starts there."""
    n = len(data)
    if data.startswith(b"\xaa\x44\x12", i) or (n - i < 3 and b"\xaa\x44\x12".startswith(data[i:])):
        if i + 10 > n:
            return None
        hlen, blen = data[i + 3], int.from_bytes(data[i + 8:i + 10], "little")
        if hlen != 28 or blen > 16384:
            return -1
        end = i + hlen + blen + 4
        if end > n:
            return None
        ok = novatel_check.crc32(data[i:end - 4]) == int.from_bytes(data[end - 4:end], "little")
        return end if ok else -1
    if data[i:i + 1] in (b"#", b"%"):
        k = data.find(b"\r\n", i, i + 16384)
        if k < 0:
            return None if n - i < 16384 else -1
        try:
            ok = novatel_check.ascii_frame(data[i:k + 2].decode())["crc_ok"]
        except (ValueError, IndexError, UnicodeDecodeError):
            ok = False
        return k + 2 if ok else -1
    if data[i:i + 1] == b"<":
        m = REPLY.match(data, i)
        if m:
            return m.end()
        return None if n - i < 64 and b"]\r\n" not in data[i:] else -1
    return -1


def frames(data):
    """Splits a byte stream into whole frames whose CRC holds: (offset, bytes).
    Bytes that start no frame are skipped; each run of them counts one resync.
    An incomplete tail is left."""
    out, i, resyncs, skipping = [], 0, 0, False
    while i < len(data):
        end = candidate(data, i)
        if end is None:
            break
        if end < 0:
            if not skipping:
                resyncs += 1
            skipping = True
            i += 1
            continue
        skipping = False
        out.append((i, data[i:end]))
        i = end
    return out, resyncs


def decode(frame):
    if frame[:1] == b"<":
        return {"framing": "reply", "text": frame.decode(errors="replace")}
    if frame[:2] == b"\xaa\x44":
        return novatel_check.binary(frame)
    return novatel_check.ascii_frame(frame.decode(errors="replace"))


def logs(conn, name=None, start=0):
    got = []
    for off, fr in frames(conn.buf)[0]:
        if off < start:
            continue
        d = decode(fr)
        d["offset"], d["raw"] = off, fr
        if d["framing"] == "reply" or name is None or d.get("name") == name:
            got.append(d)
    return got


def named(items, name, framing="ascii"):
    """The ASCII logs of a name (the header carries it with its "A")."""
    return [d for d in items if d.get("framing") == framing and d.get("name") == name + "A"]


def cct(args, text):
    r = subprocess.run(["cct"] + args, input=text, capture_output=True, text=True, check=True)
    return [float(v) for v in r.stdout.split()]


def reply_after(conn, start, port):
    want = "<OK\r\n[%s]\r\n" % port
    for off, fr in frames(conn.buf)[0]:
        if off >= start and fr[:1] == b"<":
            check(fr.decode(errors="replace") == want, "%s reply %r, want %r" % (conn.name, fr, want))
            return off + len(fr)
    FAILS.append("%s: no reply after offset %d" % (conn.name, start))
    return len(conn.buf)


def command(conn, conns, text, port, wait=0.6):
    """Sends a line; pumps until its reply is in (at most 3 s), at least `wait` s."""
    start = len(conn.buf)
    conn.send(text + "\r\n")
    t0 = time.monotonic()
    while time.monotonic() - t0 < 3 and not any(
            off >= start and fr[:1] == b"<" for off, fr in frames(conn.buf)[0]):
        pump(conns, 0.02)
    left = wait - (time.monotonic() - t0)
    if left > 0:
        pump(conns, left)
    return reply_after(conn, start, port)


def whole_seconds(items, what):
    secs = [float(d["seconds"]) if "seconds" in d else d["ms"] / 1000.0 for d in items]
    check(all(abs(s - round(s)) < 1e-9 for s in secs), "%s: times not at x.000: %s" % (what, secs))
    steps = [round(b - a, 3) for a, b in zip(secs, secs[1:])]
    check(all(s == 1.0 for s in steps), "%s: not one a second: %s" % (what, secs))
    return secs


def main():
    ap = argparse.ArgumentParser()
    if len(sys.argv) == 3 and sys.argv[1] == "--parse":
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        fr, resyncs = frames(data)
        tail = len(data) - (fr[-1][0] + len(fr[-1][1]) if fr else 0)
        print("frames %d resyncs %d tail %d bytes %d" % (len(fr), resyncs, tail, len(data)))
        return 0
    ap.add_argument("--pty", type=int, required=True)
    ap.add_argument("--icom1", type=int, required=True)
    ap.add_argument("--wind", type=int, required=True)
    ap.add_argument("--trans", type=int, required=True)
    ap.add_argument("--ecef", type=float, nargs=3, required=True)
    ap.add_argument("--header", type=lambda v: int(v, 0), required=True)
    ap.add_argument("--idle", type=float, required=True)
    ap.add_argument("--week", type=int, required=True)
    ap.add_argument("--seconds", type=int, default=5)
    a = ap.parse_args()

    def connect(port, name):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setblocking(False)
        return Conn(name, s.fileno(), s)

    os.set_blocking(a.pty, False)
    com2 = Conn("COM2", a.pty)
    c1, c2 = connect(a.icom1, "ICOM1a"), connect(a.icom1, "ICOM1b")
    wind, trans = connect(a.wind, "WIND"), connect(a.trans, "TRANS")
    conns = [com2, c1, c2, wind, trans]
    pump(conns, 0.5)
    lon, lat, h = cct(["-I", "+proj=cart", "+ellps=WGS84"], "%.4f %.4f %.4f\n" % tuple(a.ecef))[:3]

    # BESTPOSA ONTIME 1 on the line's own port, and on the WIND and TRANS ports.
    first = command(c1, conns, "LOG BESTPOSA ONTIME 1", "ICOM1")
    check(c1.buf.startswith(b"<OK\r\n[ICOM1]\r\n"), "ICOM1 stream does not start with the reply: %r" % c1.buf[:40])
    command(c1, conns, "LOG ICOM2 BESTPOSA ONTIME 1", "ICOM1")
    command(c1, conns, "LOG ICOM3 BESTPOSA ONTIME 1", "ICOM1")
    t0 = time.monotonic()
    pump(conns, a.seconds + 0.3)
    items = named(logs(c1, start=first), "BESTPOS")
    arrived = [d for d in items if c1.arrival(d["offset"]) >= t0 and c1.arrival(d["offset"]) < t0 + a.seconds]
    # Arrivals by the wall clock may shift one across the window's edges; the
    # exact count is the run of whole seconds below.
    check(abs(len(arrived) - a.seconds) <= 1 and len(items) >= a.seconds,
          "%d BESTPOSA in %d s" % (len(arrived), a.seconds))
    whole_seconds(items, "ICOM1 BESTPOSA")
    for d in items:
        ok = d["crc_ok"] and d["port"] == "ICOM1" and d["time_status"] == "FINESTEERING" and \
            d["week"] == a.week and int(d["reserved"], 16) == (a.header & 0xFFFF) and \
            abs(float(d["idle"]) - a.idle) < 0.051 and d["version"] >= 0
        check(ok, "BESTPOSA header: %s" % {k: d[k] for k in d if k not in ("raw", "fields")})
        f = d["fields"]
        check(abs(float(f[2]) - lat) < 1e-8 and abs(float(f[3]) - lon) < 1e-8 and
              abs(float(f[4]) + float(f[5]) - h) < 2e-3, "BESTPOSA body %s vs cct %f %f %f" % (f[:6], lat, lon, h))
    # The second client got the same bytes (the port's replies reach every client too).
    la = [d["raw"] for d in logs(c1)]
    lb = [d["raw"] for d in logs(c2)]
    check(len(lb) >= a.seconds and la[:len(lb)] == lb[:len(la)] and abs(len(la) - len(lb)) <= 1,
          "two clients differ: %d / %d frames" % (len(la), len(lb)))

    # LOG COM2 BESTPOSA from ICOM1: one a second on COM2.
    command(c1, conns, "LOG COM2 BESTPOSA ONTIME 1", "ICOM1")
    pump(conns, 3.3)
    on2 = named(logs(com2), "BESTPOS")
    check(len(on2) >= 3, "COM2: %d BESTPOSA" % len(on2))
    whole_seconds(on2, "COM2 BESTPOSA")
    check(all(d["port"] == "COM2" and d["crc_ok"] for d in on2), "COM2 headers")

    # BESTPOSB and BESTUTMA.
    start = command(c1, conns, "LOG BESTPOSB ONTIME 1", "ICOM1")
    pump(conns, 2.2)
    binary = [d for d in logs(c1, start=start) if d.get("framing") == "binary" and d["msg"] == 42]
    check(len(binary) >= 2, "%d BESTPOSB" % len(binary))
    for d in binary:
        raw = d["raw"]
        check(len(raw) == 104 and raw[:4] == b"\xaa\x44\x12\x1c" and d["body_length"] == 72 and d["crc_ok"] and
              d["port"] == 0xA0 and d["time_status"] == "FINESTEERING" and d["week"] == a.week and
              d["reserved"] == (a.header & 0xFFFF) and d["ms"] % 1000 == 0,
              "BESTPOSB header: %s" % {k: d[k] for k in d if k not in ("raw", "body")})
        b = d.get("body", {})
        check(abs(b.get("lat", 0) - lat) < 1e-9 and abs(b.get("lon", 0) - lon) < 1e-9 and
              abs(b.get("hgt", 0) + b.get("und", 0) - h) < 1e-3, "BESTPOSB body %s" % b)
    start = command(c1, conns, "LOG BESTUTMA ONTIME 1", "ICOM1")
    pump(conns, 2.2)
    utm = named(logs(c1, start=start), "BESTUTM")
    check(len(utm) >= 2, "%d BESTUTMA" % len(utm))
    zone = int((lon + 180) // 6) + 1
    north, east = None, None
    e, n = cct(["+proj=utm", "+zone=%d" % zone, "+ellps=WGS84"] + ([] if lat >= 0 else ["+south"]),
               "%.12f %.12f 0\n" % (lon, lat))[:2]
    for d in utm:
        f = d["fields"]
        north, east = float(f[4]), float(f[5])
        check(d["crc_ok"] and int(f[2]) == zone and abs(north - n) < 1e-3 and abs(east - e) < 1e-3,
              "BESTUTMA %s vs cct zone %d N %.4f E %.4f" % (f[:7], zone, n, e))

    # ONCE and ONNEXT: one log each.
    start = command(c1, conns, "LOG BESTXYZA ONCE", "ICOM1", 0.1)
    command(c1, conns, "LOG BESTGNSSPOSA ONNEXT", "ICOM1", 0.1)
    pump(conns, 2.5)
    after = logs(c1, start=start)
    xyz, gnss = named(after, "BESTXYZ"), named(after, "BESTGNSSPOS")
    check(len(xyz) == 1 and len(gnss) == 1, "ONCE/ONNEXT: %d BESTXYZA, %d BESTGNSSPOSA" % (len(xyz), len(gnss)))
    for d in xyz:
        f = d["fields"]
        check(all(abs(float(f[2 + i]) - a.ecef[i]) < 1e-3 for i in range(3)), "BESTXYZA %s" % f[:5])

    # UNLOG acts from the next solution: no BESTPOSA arrives later than the reply's solution.
    start = command(c1, conns, "UNLOG BESTPOSA", "ICOM1", 0.05)
    at = time.monotonic()
    pump(conns, 2.5)
    late = [d for d in named(logs(c1, start=start), "BESTPOS") if c1.arrival(d["offset"]) > at + 0.15]
    check(not late, "BESTPOSA after UNLOG: %d" % len(late))
    still = [d for d in logs(c1, start=start) if d.get("framing") == "binary"]
    check(len(still) >= 2, "BESTPOSB stopped with UNLOG BESTPOSA")

    # UNLOGALL spares HOLD.
    command(c1, conns, "LOG BESTXYZA ONTIME 1 0 HOLD", "ICOM1")
    start = command(c1, conns, "UNLOGALL", "ICOM1", 0.05)
    at = time.monotonic()
    com2start = len(com2.buf)
    pump(conns, 3.2)
    after = [d for d in logs(c1, start=start) if c1.arrival(d["offset"]) > at + 0.15]
    kept = named(after, "BESTXYZ")
    gone = [d for d in after if d.get("name") != "BESTXYZA"]
    check(len(kept) >= 2 and not gone, "UNLOGALL: %d held BESTXYZA, %d others" % (len(kept), len(gone)))
    late2 = [d for d in named(logs(com2, start=com2start), "BESTPOS") if com2.arrival(d["offset"]) > at + 0.15]
    check(not late2, "COM2 BESTPOSA after UNLOGALL: %d" % len(late2))

    check(c1.buf[:len(c2.buf)] == c2.buf[:len(c1.buf)], "two clients: the byte streams differ")

    # Every frame of every stream parses and checks.
    for c in (c1, c2, com2):
        fr, resyncs = frames(c.buf)
        check(resyncs == 0, "%s: %d resyncs" % (c.name, resyncs))
        bad = [d for d in (decode(x) for _, x in fr) if d.get("framing") != "reply" and not d.get("crc_ok")]
        check(not bad, "%s: %d frames with a bad CRC" % (c.name, len(bad)))
    check(wind.buf == b"" and trans.buf == b"", "WIND %d bytes, TRANS %d bytes" % (len(wind.buf), len(trans.buf)))

    print("stats icom1_frames=%d com2_frames=%d bestposa=%d" % (len(frames(c1.buf)[0]), len(frames(com2.buf)[0]),
                                                               len(items)))
    for f in FAILS:
        print("FAIL:", f)
    if FAILS:
        print("ICOM1 frames:", [x[:60] for _, x in frames(c1.buf)[0][:12]])
        print("ICOM1b frames:", [x[:60] for _, x in frames(c2.buf)[0][:12]])
    print("FAIL" if FAILS else "PASS")
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
