#!/usr/bin/python3
"""A client of the receiver's command language, for the end-to-end test.

Talks to a running module over its COM2 pseudo-terminal and its ICOM1 (input
mode AUTO) and ICOM2 (input mode NONE) TCP servers, sends command lines and
$-sentences and checks the replies byte for byte:

    <OK\\r\\n[PORT]\\r\\n            a command carried out
    <ERROR:text\\r\\n[PORT]\\r\\n     a command refused

A port in input mode NONE carries out LOG only and answers nothing else; a
$-sentence is never answered; lines shorter than 5 bytes are ignored.

Usage: command_client.py --pty PATH --icom1 PORT --icom2 PORT [--latency N]
Prints "PASS" and exits 0 when every check holds; else lists the failures.
With --latency N it also sends N lines on each of the pty and ICOM1 and prints
the median and 99th percentile from line written to reply read.
"""
import argparse
import os
import select
import socket
import statistics
import sys
import termios
import time
import tty

QUIET = 0.4  # seconds of silence that count as "no reply"


class Port:
    def __init__(self, name, rfd, write):
        self.name = name
        self.rfd = rfd
        self._write = write
        self.buf = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        view = memoryview(data)
        while view:
            n = self._write(view[:4096])
            view = view[n:]

    def _pull(self, timeout):
        r, _, _ = select.select([self.rfd], [], [], max(0.0, timeout))
        if not r:
            return False
        chunk = os.read(self.rfd, 65536)
        if not chunk:
            return False
        self.buf += chunk
        return True

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while self._pull(end - time.monotonic()):
            pass
        out, self.buf = self.buf, b""
        return out

    def read_count(self, count, timeout):
        end = time.monotonic() + timeout
        while len(self.buf) < count and time.monotonic() < end:
            self._pull(end - time.monotonic())
        out, self.buf = self.buf[:count], self.buf[count:]
        return out

    def read_exact(self, want, timeout=3.0, settle=0.05):
        got = self.read_count(len(want), timeout)
        # whatever else arrives right behind it is part of the answer too
        if settle > 0:
            self._pull(settle)
        got += self.buf
        self.buf = b""
        return got


def open_pty(path, name="COM2"):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return Port(name, fd, lambda b: os.write(fd, b))


def open_tcp(name, port):
    deadline = time.monotonic() + 10
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    p = Port(name, s.fileno(), s.send)
    p.sock = s
    return p


def ok(port, after=b""):
    return b"<OK\r\n[" + port.encode() + b"]\r\n" + after


def err(text, port, after=b""):
    return b"<ERROR:" + text.encode() + b"\r\n[" + port.encode() + b"]\r\n" + after


def nmea(body):
    x = 0
    for c in body.encode():
        x ^= c
    return "$%s*%02X\r\n" % (body, x)


class Checker:
    def __init__(self):
        self.failures = []
        self.notes = []

    def fail(self, text):
        self.failures.append(text)

    def expect(self, port, line, want, what=None):
        port.send(line)
        got = port.read_exact(want) if want else port.read_for(QUIET)
        if got != want:
            self.fail("%s: %r -> %r, wanted %r" % (port.name, what or line[:60], got, want))
        return got

    def expect_in(self, port, line, prefix, part, what=None):
        port.send(line)
        got = port.read_for(QUIET)
        if not got.startswith(prefix) or part not in got:
            self.fail("%s: %r -> %r, wanted %r ... %r" % (port.name, what or line[:60], got, prefix, part))
        return got

    def expect_at_most(self, port, line, allowed, what):
        port.send(line)
        got = port.read_for(QUIET)
        if got not in allowed:
            self.fail("%s: %s -> %r, wanted one of %r" % (port.name, what, got, allowed))


def run_checks(com2, icom1, icom1b, icom2):
    c = Checker()
    # Wake-up: the module answers on every port before the checks begin.
    for p in (com2, icom1, icom2):
        p.read_for(0.2)

    # COM2 (input mode AUTO)
    for line in ("LOG COM1 BESTPOSA ONTIME 1\r\n", "log bestposa\r\n", "Log BestPosA ontime 1 hold\r\n"):
        c.expect(com2, line, ok("COM2"))
    c.expect(com2, "UNLOG BESTPOSB\r\n", err("Requested log does not exist", "COM2"))
    c.expect(com2, "LOG BESTPOSA ONCHANGED\r\n", err("Trigger ONCHANGED not valid for this log", "COM2"))
    c.expect(com2, "LOG\r\n", err("Missing Message Field", "COM2"))
    c.expect(com2, "LOG COM1,BESTPOSA\r\n", err("Invalid Message Field", "COM2"))
    for line in ("FOO 1\r\n", "UNLOGAL\r\n", "<OK\r\n", "#BESTPOSA,COM1\r\n"):
        c.expect(com2, line, err("Invalid Message ID", "COM2"))
    c.expect(com2, "KAVEX\r\n", err("", "COM2"))
    c.expect(com2, "ABC\n", b"")
    c.expect(com2, nmea("GPCTR,9,1,0"), b"", "CTR request 9")
    c.expect(com2, nmea("GPGGA,1,2,3"), b"", "GGA sentence")
    # A command in the same write as a sentence: only the command is answered.
    c.expect(com2, "KAVEX\r\n" + nmea("GPCTR,9,0,0"), err("", "COM2"), "KAVEX then a sentence")

    # ICOM1 (input mode AUTO): every client of the server gets the reply.
    icom1.send("KAVEX\r\n")
    want = err("", "ICOM1")
    got_a, got_b = icom1.read_exact(want), icom1b.read_exact(want)
    if got_a != want or got_b != want:
        c.failures.append("ICOM1: KAVEX -> %r / %r" % (got_a, got_b))
    icom1b.read_for(0.1)
    c.expect(icom1, "LOG BESTPOSA ONTIME 1\r\n", ok("ICOM1"))
    icom1b.read_for(0.1)
    c.expect(icom1, "LOG BESTPOSA ONTIME 1\r\n", ok("ICOM1"))
    icom1b.read_for(0.1)
    c.expect(icom1, "UNLOG BESTPOSA\r\n", ok("ICOM1"))
    icom1b.read_for(0.1)
    c.expect(icom1, "UNLOG BESTPOSA\r\n", err("Requested log does not exist", "ICOM1"))
    icom1b.read_for(0.1)
    # A subscription for another port, made here, is undone here by naming that port.
    c.expect(icom1, "LOG COM2 BESTPOSA ONTIME 1\r\n", ok("ICOM1"))
    icom1b.read_for(0.1)
    c.expect(icom1, "UNLOG COM2 BESTPOSA\r\n", ok("ICOM1"))
    icom1b.read_for(0.1)
    c.expect(icom1, "UNLOG COM2 BESTPOSA\r\n", err("Requested log does not exist", "ICOM1"))
    icom1b.read_for(0.1)
    c.expect(icom1, "L" * 10000 + "\r\n", b"", "a 10,000-byte line")
    c.expect(icom1, "KAVEX\r\n", err("", "ICOM1"), "the line after a long one")
    icom1b.read_for(0.1)
    frame = bytes([0xAA, 0x44, 0x12, 0x1C]) + bytes(range(1, 25)) + b"\x00\x00\x00\x00" + b"\x12\x34\x56\x78"
    c.expect_at_most(icom1, frame + b"\r\n", (b"", err("Invalid Message ID", "ICOM1")), "a binary frame")
    icom1b.read_for(0.1)
    c.expect(icom1, "KAVEX\r\n", err("", "ICOM1"), "the line after a binary frame")
    icom1b.read_for(0.1)

    # ICOM2 (input mode NONE): LOG is carried out and answered, nothing else.
    c.expect(icom2, "LOG BESTPOSA\r\n", ok("ICOM2"))
    c.expect(icom2, "KAVEX\r\n", b"")
    c.expect(icom2, "UNLOG BESTPOSA\r\n", b"")
    c.expect(icom2, "FOO 1\r\n", b"")
    # A refused line ends its chunk: the LOG behind it is not carried out.
    c.expect(icom2, "KAVEX\r\nLOG BESTVELA\r\n", b"", "KAVEX then LOG in one write")
    c.expect(icom2, "UNLOG BESTVELA\r\n", b"", "UNLOG on a NONE port")
    return c.failures


def latency(port, count):
    times = []
    want = err("", port.name)
    for _ in range(count):
        t0 = time.perf_counter()
        port.send("KAVEX\r\n")
        got = port.read_exact(want, settle=0)
        t1 = time.perf_counter()
        if got == want:
            times.append((t1 - t0) * 1000.0)
    if not times:
        return None
    times.sort()
    p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
    return statistics.median(times), p99, len(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pty", required=True)
    ap.add_argument("--icom1", type=int, required=True)
    ap.add_argument("--icom2", type=int, required=True)
    ap.add_argument("--latency", type=int, default=0)
    a = ap.parse_args()
    com2 = open_pty(a.pty)
    icom1 = open_tcp("ICOM1", a.icom1)
    icom1b = open_tcp("ICOM1", a.icom1)
    icom2 = open_tcp("ICOM2", a.icom2)
    time.sleep(0.3)
    failures = run_checks(com2, icom1, icom1b, icom2)
    if a.latency:
        icom1b.sock.close()
        for p in (com2, icom1):
            r = latency(p, a.latency)
            if r is None:
                failures.append("%s: no reply in the latency run" % p.name)
            else:
                print("latency %s: median %.3f ms, p99 %.3f ms over %d lines" % (p.name, r[0], r[1], r[2]))
    for f in failures:
        print("FAIL", f)
    if not failures:
        print("PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
