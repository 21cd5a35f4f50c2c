#!/usr/bin/python3
"""Client of the maintenance, INS and stored-data commands for the end-to-end test.

Uses the command client's ports (command_client.py) against a running module
(COM2 on a pseudo-terminal, ICOM1 a TCP server in input mode AUTO, ICOM2 in
input mode NONE) and, where a case needs it, the module's shared block
(/dev/shm/myshm.<tag>) read and written by its published layout.

Usage: maint_client.py CASE --pty PATH --icom1 PORT --icom2 PORT --shm PATH --root DIR
Prints "PASS" and exits 0 when every check of the case holds.
"""
import argparse
import mmap
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_client import Checker, ok, err, open_pty, open_tcp  # noqa: E402

NAV_OFFSET = 485248          # channel 6 in the shared block
EPH_SIZE, GEPH_SIZE = 288, 168
GEPH_OFFSET = 198 * EPH_SIZE
INS_IGNORE_GNSS = 801328     # the INS-ignores-GNSS byte
NOTICE = (rb" *\d+\.\d{6}:\[HAL\] System will reboot in 3 secs\r\n"
          rb" *\d+\.\d{6}:\[HAL\] Reboot Cause: %s\r\n")


def crc32(data):
    import crcmod
    return crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)(data)


def read_until(port, pattern, seconds):
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end and not re.search(pattern, got, re.S):
        got += port.read_for(0.2)
    return got


class Shm:
    def __init__(self, path):
        self.f = open(path, "r+b")
        self.m = mmap.mmap(self.f.fileno(), 0)

    def write(self, offset, data):
        self.m[offset:offset + len(data)] = data

    def read(self, offset, size):
        return bytes(self.m[offset:offset + size])


def restart(c, ports, line, cause, refused=None):
    com2 = ports[0]
    if refused:
        c.expect(com2, refused[0], err(refused[1], "COM2"), "refused: " + refused[0].strip())
    com2.send(line)
    want = NOTICE % cause
    for p in ports:
        got = read_until(p, want, 3.0)
        if not re.fullmatch(want, got, re.S):
            c.failures.append("%s: %r -> %r, wanted the notice with %r" % (p.name, line, got, cause))
    return c


def case_reset(a, com2, icom1, icom2, shm):
    c = Checker()
    restart(c, (com2, icom1), "RESET\r\n", rb"MANUAL RESET", ("RESET 61\r\n", "Invalid delay"))
    return c.failures


def case_reboot(a, com2, icom1, icom2, shm):
    c = Checker()
    restart(c, (com2, icom1), "REBOOT now\r\n", rb"MANUAL REBOOT")
    return c.failures


def case_freset(a, com2, icom1, icom2, shm):
    c = Checker()
    gps = bytes([0x47]) * EPH_SIZE
    glo = bytes([0x52]) * GEPH_SIZE
    for sat in (1, 5, 32):
        shm.write(NAV_OFFSET + (sat - 1) * EPH_SIZE, gps)
    for slot in (1, 2, 27):
        shm.write(NAV_OFFSET + GEPH_OFFSET + (slot - 1) * GEPH_SIZE, glo)
    c.expect(com2, "FRESET XYZ\r\n", err("Invalid target", "COM2"))
    restart(c, (com2,), "FRESET GPSEPHEM\r\n", rb"FRESET")
    for sat in range(1, 33):
        if shm.read(NAV_OFFSET + (sat - 1) * EPH_SIZE, EPH_SIZE) != bytes(EPH_SIZE):
            c.failures.append("GPS satellite %d not cleared" % sat)
    for slot in (1, 2, 27):
        if shm.read(NAV_OFFSET + GEPH_OFFSET + (slot - 1) * GEPH_SIZE, GEPH_SIZE) != glo:
            c.failures.append("GLONASS slot %d changed" % slot)
    return c.failures


def case_nvmrestore(a, com2, icom1, icom2, shm):
    c = Checker()
    c.expect(com2, "GETNFSFILE\r\n", b"")
    restart(c, (com2,), "NVMRESTORE\r\n", rb"FRESET")
    return c.failures


def case_saveconfig(a, com2, icom1, icom2, shm):
    c = Checker()
    path = os.path.join(a.root, "ram0", "cnf.ini")
    c.expect(com2, "QUALITYLEVEL 2\r\n", ok("COM2"))
    c.expect(com2, "SAVECONFIG\r\n", ok("COM2"))
    if "qualitylevel = 2" not in open(path).read():
        c.failures.append("cnf.ini without the quality level")
    os.remove(path)
    c.expect(icom2, "SAVECONFIG\r\n", b"", "SAVECONFIG on a restricted port")
    if not os.path.exists(path):
        c.failures.append("restricted port: cnf.ini not written")
    return c.failures


def case_savefail(a, com2, icom1, icom2, shm):
    c = Checker()
    c.expect(com2, "SAVECONFIG\r\n", err("UpdateRomFile /ram0/cnf.ini failed", "COM2"))
    return c.failures


def case_tracelevel(a, com2, icom1, icom2, shm):
    c = Checker()
    c.expect(com2, "TRACELEVEL 3\r\n", ok("COM2"))
    c.expect(com2, "TRACELEVEL\r\n", ok("COM2") + b"TRACELEVEL 3 1\r\n")
    c.expect(com2, "TRACELEVEL 6\r\n", err("Invalid Level", "COM2"))
    c.expect(com2, "TRACELEVEL 1\r\n", ok("COM2"))
    return c.failures


def case_bist(a, com2, icom1, icom2, shm):
    c = Checker()
    body = b"BISTNUM,0"
    c.expect(com2, "BIST SHOW\r\n", ok("COM2") + b"#" + body + b"*%08x\r\n" % crc32(body))
    tffs = os.path.join(a.root, "tffs1")
    os.makedirs(tffs, exist_ok=True)
    with open(os.path.join(tffs, "BIST.num"), "w") as f:
        f.write("40\n")
    lines = [b"#BIST,%02d,%s\n" % (i, bytes([0x41 + i % 26]) * 480) for i in range(40)]
    with open(os.path.join(tffs, "BIST.info"), "wb") as f:
        f.write(b"".join(lines))
    body = b"BISTNUM,40"
    head = ok("COM2") + b"#" + body + b"*%08x\r\n" % crc32(body)
    fit, taken = head, len(head)
    for ln in lines:
        if taken + len(ln) >= 8320:
            break
        taken += len(ln)
        fit += ln.replace(b"\n", b"\r\n")  # the reply ends every line with CR LF
    c.expect(com2, "BIST SHOW\r\n", fit, "BIST SHOW with a long record")
    c.expect(com2, "BIST DISABLE\r\n", ok("COM2"))
    if open(os.path.join(tffs, "BIST.num")).read() != "-1\n":
        c.failures.append("BIST DISABLE did not write -1")
    return c.failures


def case_console(a, com2, icom1, icom2, shm):
    c = Checker()
    c.expect(com2, "REDIRECTCONSOLE 7\r\n", err("Operation Failed.", "COM2"))
    com2.send("REDIRECTCONSOLE 1\r\n")
    com2.read_for(1.0)
    got = b""
    for _ in range(3):
        com2.send("help\r\n")
        got += read_until(com2, rb"entries: Hal, HalExit", 1.5)
        if b"entries:" in got:
            break
    if b"entries: Hal, HalExit" not in got:
        c.failures.append("COM2 after the move: %r" % got)
    if b"<ERROR" in got or b"<OK" in got:
        c.failures.append("COM2 still answers commands: %r" % got)
    return c.failures


def case_ins(a, com2, icom1, icom2, shm):
    c = Checker()
    c.expect(com2, "SETINSTRANSLATION ANT1 0.5 -0.2 1.0\r\n", ok("COM2"))
    want = (ok("COM2") + b"SETINSTRANSLATION ANT1 0.5000 -0.2000 1.0000 0.0500 0.0200 0.1000 VEHICLE;\r\n")
    com2.send("SETINSTRANSLATION\r\n")
    got = com2.read_exact(want + b"x" * 40, timeout=1.0)
    if not got.startswith(want):
        c.failures.append("SETINSTRANSLATION query: %r" % got)
    c.expect(com2, "INSZUPT\r\n", ok("COM2"))
    c.expect(com2, "INSIGNOREGNSS ON\r\n", ok("COM2"))
    if shm.read(INS_IGNORE_GNSS, 1) != b"\x01":
        c.failures.append("INSIGNOREGNSS: shared byte %r" % shm.read(INS_IGNORE_GNSS, 1))
    return c.failures


def case_dataopt(a, com2, icom1, icom2, shm):
    c = Checker()
    d3 = os.path.join(a.root, "sd0a", "sd~3")
    os.makedirs(d3, exist_ok=True)
    open(os.path.join(d3, "obs.dat"), "w").write("x")
    c.expect(com2, "DATAOPT QUERY\r\n", ok("COM2") + b"DATAOPT Idle\r\n")
    c.expect(com2, "DATAOPT DELETE 3\r\n", ok("COM2"))
    if os.path.exists(d3):
        c.failures.append("sd~3 not removed")
    c.expect(com2, "DATAOPT NFSUPLOAD 3\r\n", ok("COM2"))
    c.expect(com2, "DATAOPT DELETE 3\r\n", err("", "COM2") + b"Data num 3 in Processing")
    c.expect(com2, "DATAOPT NFSUPLOAD 2024/01/02-03:04:05\r\n", ok("COM2"))
    c.expect(com2, "DATAOPT NFSUPLOAD 2023/01/02-03:04:05\r\n",
             err("", "COM2") + b"Invalid time, no data matched\r\n")
    # The list logs read the live queue and list (the upload task, still in its
    # start-up wait, runs nothing; were it busy, the list would read -1).
    span7 = b"2024/01/02 00:00:00,2024/01/02 23:59:59"
    com2.send("LOG DATAOPTLISTA ONCE\r\n")
    got = read_until(com2, rb"#DATAOPTLISTA[^*]*\*[0-9a-f]{8}\r\n", 3.0)
    m = re.search(rb"#DATAOPTLISTA,[^;]*;(\d+),(.*)\*[0-9a-f]{8}\r\n", got, re.S)
    if not m or int(m.group(1)) != 2 or not m.group(2).endswith(b"7," + span7):
        c.failures.append("DATAOPTLISTA: %r" % got)
    com2.send("LOG RAWDATALISTA ONCE\r\n")
    got = read_until(com2, rb"#RAWDATALISTA[^*]*\*[0-9a-f]{8}\r\n", 3.0)
    m = re.search(rb"#RAWDATALISTA,[^;]*;(-1|8,.*)\*[0-9a-f]{8}\r\n", got, re.S)
    if not m or (m.group(1) != b"-1" and b",7," + span7 not in m.group(1)):
        c.failures.append("RAWDATALISTA: %r" % got)
    return c.failures


CASES = {"reset": case_reset, "reboot": case_reboot, "freset": case_freset, "nvmrestore": case_nvmrestore,
         "saveconfig": case_saveconfig, "savefail": case_savefail, "tracelevel": case_tracelevel, "bist": case_bist,
         "console": case_console, "ins": case_ins, "dataopt": case_dataopt}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--pty", required=True)
    ap.add_argument("--icom1", type=int, required=True)
    ap.add_argument("--icom2", type=int, required=True)
    ap.add_argument("--shm", required=True)
    ap.add_argument("--root", required=True)
    a = ap.parse_args()
    com2 = open_pty(a.pty)
    icom1 = open_tcp("ICOM1", a.icom1)
    icom2 = open_tcp("ICOM2", a.icom2)
    time.sleep(0.3)
    # Wake-up: the module answers before the checks begin.
    Checker().expect(com2, "KAVEX\r\n", err("", "COM2"))
    com2.read_for(0.2)
    failures = CASES[a.case](a, com2, icom1, icom2, Shm(a.shm))
    for f in failures:
        print("FAIL", f)
    if not failures:
        print("PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
