#!/usr/bin/python3
"""A client of the receiver's setting commands, for the end-to-end test.

Talks to a running module (with the MainApp stand-in attached) over its COM2
pseudo-terminal and its ICOM1 TCP server, and checks what each command leaves
behind where others see it:

  - the board record in the simulated flash file (20 bytes at 0xFF0000:
    type, little-endian 32 bits; batch, 12 characters; 4 zero bytes);
  - the configuration copy at the start of the shared block "/myshm" (read by
    offset from the layout table: +128 elevation mask, +152 baseline flag,
    +160/+168 baseline length and deviation, +180 quality-check bits) and the
    signal-48 values the stand-in logged (300, 303, 304);
  - the reference position printed by LOG REFSTATION against PROJ's cct;
  - the keys RTKTYPE saves in "/ram0/cnf.ini".

Usage: settings_client.py --pty FD --icom1 PORT --root DIR --tag TAG --siglog FILE
Prints "PASS" and exits 0 when every check holds; else lists the failures.
"""
import argparse
import mmap
import os
import select
import socket
import struct
import sys
import time

from output_client import FAILS, Conn as _Conn, cct, check


class Conn(_Conn):
    def read_for(self, seconds, until=None):
        """Reads for up to `seconds`, or until the text holds `until` and then 0.3 s of quiet."""
        buf = b""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            quiet = until is not None and until in buf
            r, _, _ = select.select([self.fd], [], [], 0.3 if quiet else 0.05)
            if not r:
                if quiet:
                    break
                continue
            chunk = self.sock.recv(65536) if self.sock else os.read(self.fd, 65536)
            if not chunk:
                break
            buf += chunk
        return buf.decode(errors="replace")


def command(conn, port, line):
    """Sends a line and returns the reply text after its "[PORT]" line (None when refused)."""
    conn.send(line + "\r\n")
    text = conn.read_for(3.0, until=b"]\r\n")
    head = "<OK\r\n[%s]\r\n" % port
    if not check(text.startswith(head), "%s %r: reply %r" % (port, line, text)):
        return None
    return text[len(head):]


class Block:
    """The configuration copy of the shared block, by offset."""
    ELMIN, BASELINE_FLAG, BASELINE, BASELINE_STD, QUALITY = 128, 152, 160, 168, 180

    def __init__(self, tag):
        name = "/dev/shm/myshm" + ("." + tag if tag else "")
        fd = os.open(name, os.O_RDONLY)
        self.map = mmap.mmap(fd, 4096, mmap.MAP_SHARED, mmap.PROT_READ)
        os.close(fd)

    def f64(self, off):
        return struct.unpack_from("<d", self.map, off)[0]

    def u8(self, off):
        return self.map[off]


def signals_seen(path):
    try:
        with open(path) as f:
            return [int(v) for v in f.read().split()]
    except OSError:
        return []


def wait_signal(path, value, seconds=3.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if value in signals_seen(path):
            return True
        time.sleep(0.05)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pty", type=int, required=True)
    ap.add_argument("--icom1", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--tag", default="")
    ap.add_argument("--siglog", required=True)
    a = ap.parse_args()

    pty = Conn("COM2", a.pty)
    sock = socket.create_connection(("127.0.0.1", a.icom1), timeout=5)
    tcp = Conn("ICOM1", sock.fileno(), sock)
    block = Block(a.tag)
    siglog = os.path.join(a.root, a.siglog)

    # Board record in flash.
    command(tcp, "ICOM1", "SETBOARDINFO Q7_V2.0 ABCDEFGHIJ12")
    with open(os.path.join(a.root, "board", "flash.bin"), "rb") as f:
        f.seek(0xFF0000)
        rec = f.read(20)
    check(rec == struct.pack("<I", 4) + b"ABCDEFGHIJ12" + b"\0" * 4, "flash board record %r" % rec)
    text = command(tcp, "ICOM1", "SETBOARDINFO")
    check(text == "BAORDINFO\r\nBoard HW Type: Q7_V2.0\r\nBatchNum:      ABCDEFGHIJ12\r\n", "SETBOARDINFO prints %r" % text)

    # Settings MainApp reads from the configuration copy, each with its signal.
    command(pty, "COM2", "ECUTOFF 10")
    check(block.f64(Block.ELMIN) == 10.0, "+128 holds %r" % block.f64(Block.ELMIN))
    check(wait_signal(siglog, 300), "the stand-in never saw 300: %r" % signals_seen(siglog))
    command(tcp, "ICOM1", "SETBASELINE ON 1.5 0.1")
    got = (block.u8(Block.BASELINE_FLAG), block.f64(Block.BASELINE), block.f64(Block.BASELINE_STD))
    check(got == (1, 1.5, 0.1), "+152/+160/+168 hold %r" % (got,))
    check(wait_signal(siglog, 303), "the stand-in never saw 303: %r" % signals_seen(siglog))
    command(pty, "COM2", "QUALITYCHECK ORI ON")
    check(block.u8(Block.QUALITY) == 3, "+180 holds %r" % block.u8(Block.QUALITY))
    check(wait_signal(siglog, 304), "the stand-in never saw 304: %r" % signals_seen(siglog))

    # Reference position: ECEF to 3 decimals, degrees to 8, against PROJ.
    x, y, z = cct(["-d", "4", "+proj=cart", "+ellps=WGS84"], "120 30 50\n")[:3]
    for fix in ("FIX POSITION 30 120 50", "FIXPOSDATUM WGS84 30 120 50"):
        command(tcp, "ICOM1", "FIX NONE")
        command(tcp, "ICOM1", fix)
        text = command(tcp, "ICOM1", "LOG REFSTATION ONCE") or ""
        vals = text.split()[1:4] if text.startswith("RefStation:") else []
        ok = len(vals) == 3 and all(abs(float(v) - t) <= 1.5e-3 for v, t in zip(vals, (x, y, z)))
        check(ok, "%s: REFSTATION ONCE %r, PROJ %.4f %.4f %.4f" % (fix, text, x, y, z))
        text = command(tcp, "ICOM1", "LOG REFSTATION") or ""
        vals = text.split()[1:4] if text.startswith("RefStation:") else []
        ok = len(vals) == 3 and abs(float(vals[0]) - 30) <= 1e-8 and abs(float(vals[1]) - 120) <= 1e-8 \
            and abs(float(vals[2]) - 50) <= 1e-3
        check(ok, "%s: REFSTATION %r" % (fix, text))
    command(tcp, "ICOM1", "FIX NONE")
    text = command(tcp, "ICOM1", "LOG REFSTATION")
    check(text == "RefStation: 0.00000000 0.00000000 0.000\r\n", "FIX NONE: REFSTATION %r" % text)

    # Projection parameters.
    command(tcp, "ICOM1", "SET PJKPARA 6378245 298.3 0 117 1000 400000 0.9996 GHT")
    text = command(tcp, "ICOM1", "LOG PJKPARA")
    check(text == "PJK Paramter A:6378245.00; 1/F:298.300000000; B0:0.000000; L0:117.000000; N0:1000.000; "
                  "E0:400000.000; SCALE:0.999600; HEIGHTMODE:GHT;\r\n", "LOG PJKPARA %r" % text)

    # RTKTYPE BASE: the saved keys and what the logs print.
    command(pty, "COM2", "RTKTYPE BASE")
    try:
        with open(os.path.join(a.root, "ram0", "cnf.ini")) as f:
            ini = f.read()
    except OSError:
        ini = ""
    for key in ("rtktype = 1", "singleant = 1", "obsfreq = 2"):
        check(key in ini, "cnf.ini lacks %r: %r" % (key, ini))
    text = command(pty, "COM2", "RTKTYPE")
    check(text == "RTKTYPE BASE\r\n", "RTKTYPE prints %r" % text)
    text = command(tcp, "ICOM1", "LOG NAVSYS") or ""
    check(text.startswith("NAVSYS:") and text.count("\r\n") == 1, "LOG NAVSYS %r" % text)
    text = command(tcp, "ICOM1", "LOG RTKCONFIG") or ""
    check(text.startswith("RTK Type:      BASE\r\n") and text.count("\r\n") == 8, "LOG RTKCONFIG %r" % text)

    sock.close()
    if FAILS:
        print("\n".join(FAILS))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
