#!/usr/bin/python3
"""32 clients connecting to ICOM1 at once, as log readers do when they come back
together after a network blip, while the port carries TIMEA at 20 Hz (SET
OBSFREQ 20, SAVECONFIG, restart; the log is asked for on COM2, so no other
client holds a slot):

  - within 5 s every one of them receives logs, every log CRC-good;
  - over the next 20 s each one gets every log the others get: the logs of
    the span of log times all of them cover are counted per client and the
    counts are equal (judged by what the receiver sent, not by when the case's
    reader took it, so a loaded host cannot tell clients apart);
  - a 33rd client is closed at once, not left connected to nothing.
"""
import selectors
import socket
import time

import systest as st

CLIENTS = 32
FIRST_LOG = 5.0  # s from the burst to every client's first log
SPAN = 20.0  # s of logs compared
MIN_SPAN = 15.0  # s of log time all clients must cover in that while
STEP = 0.05  # s between two TIMEA
CLOSED_WITHIN = 5.0  # s for the 33rd client to see its connection closed

case = st.Case("client_burst")
run = st.Run(case)
if not run.start():
    case.finish()
com2 = run.open_com2() if case.check(run.com2 is not None, "no COM2 line from the module") else None
if com2 is None:
    case.finish()
for line in ("SET OBSFREQ 20", "SAVECONFIG"):
    reply = com2.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
if not run.stop() or not run.start():
    case.finish()
com2 = run.open_com2()
reply = com2.command("LOG ICOM1 TIMEA ONTIME 0.05")
case.check(reply is not None and reply.startswith("<OK"), "LOG ICOM1 TIMEA ONTIME 0.05: reply %r" % reply)


class Reader:
    """One client: its socket, its unfinished line and the log times it got."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.buf = b""
        self.times = []  # GPS seconds (week * 604800 + s) of its CRC-good TIMEA
        self.bad = 0
        self.first = None  # wall time of its first log
        self.closed = False

    def take(self, data, now):
        if not data:
            self.closed = True
            return
        self.buf += data
        *lines, self.buf = self.buf.split(b"\n")
        for raw in lines:
            r = st.Record(raw.rstrip(b"\r"), now)
            if r.kind != "log":
                continue
            if not r.crc_ok:
                self.bad += 1
                continue
            if r.name == "TIMEA":
                week, sec = r.gps_time
                self.times.append(round((week * 604800 + sec) / STEP))
                if self.first is None:
                    self.first = now


def pump(sel, until):
    while time.monotonic() < until:
        for key, _ in sel.select(0.1):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            key.data.take(data, time.monotonic())
            if not data:
                sel.unregister(key.fileobj)


sel = selectors.DefaultSelector()
readers = [Reader() for _ in range(CLIENTS)]
burst = time.monotonic()
for r in readers:
    r.sock.connect_ex(("127.0.0.1", run.icom1))
for r in readers:
    sel.register(r.sock, selectors.EVENT_READ, r)
pump(sel, burst + FIRST_LOG)
served = [r for r in readers if r.first is not None]
case.figure("%d of %d clients connecting at once received logs within %.0f s" % (len(served), CLIENTS, FIRST_LOG))
case.check(len(served) == CLIENTS, "%d of %d clients got no log within %.0f s of connecting" %
           (CLIENTS - len(served), CLIENTS, FIRST_LOG))

# One more than the port's slots: closed by the receiver, not left hanging.
try:
    with socket.create_connection(("127.0.0.1", run.icom1), timeout=CLOSED_WITHIN) as extra:
        got = extra.recv(4096)
        extra_left = "was served (%d bytes)" % len(got) if got else ""
except (ConnectionResetError, ConnectionRefusedError):
    extra_left = ""
except socket.timeout:
    extra_left = "was left connected to nothing (or not connected) for %.0f s" % CLOSED_WITHIN
case.check(not extra_left, "the 33rd client " + extra_left)

pump(sel, time.monotonic() + SPAN)
for r in readers:
    r.sock.close()
case.check(not any(r.closed for r in readers), "%d of the clients were closed by the receiver" %
           sum(r.closed for r in readers))
case.check(sum(r.bad for r in readers) == 0, "%d logs with a bad CRC" % sum(r.bad for r in readers))
if served:
    lo = max(r.times[0] for r in served)
    hi = min(r.times[-1] for r in served)
    counts = [sum(lo <= t <= hi for t in r.times) for r in readers]
    case.figure("log times %.2f s all clients cover; logs per client in them: min %d max %d" %
                ((hi - lo) * STEP, min(counts), max(counts)))
    case.check((hi - lo) * STEP >= MIN_SPAN, "the clients share only %.2f s of log times" % ((hi - lo) * STEP))
    case.check(min(counts) == max(counts), "clients got different counts of the same logs: %s" % counts)
run.stop()
case.finish()
