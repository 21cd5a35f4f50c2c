#!/usr/bin/python3
"""A client of the receiver's port, network, CAN and timing-output commands, for
the end-to-end test.  Written from the command language's text, not from the
module's code: it sends command lines on the module's COM2 and COM3
pseudo-terminals and its ICOM1 TCP server and checks the replies byte for byte,
and what reaches the other ends (COM3, a UDP socket, an NTRIP caster, the
LTE-modem queue).

Usage: port_client.py --com2 PATH --com3 PATH --icom1 PORT --tag TAG
                      [--ntrip-peer PATH] [--bench]
Prints "PASS" and exits 0 when every check holds; else lists the failures.
With --bench it also prints the TRANS relay rate of each direction as
"BENCH trans <from>-><to> <bytes/s> lost <n>".
"""
import argparse
import ctypes
import os
import socket
import subprocess
import sys
import time

from command_client import Checker, err, ok, open_pty, open_tcp


def free_port(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def relay(c, src, dst, size, bench):
    data = os.urandom(size)
    start = time.monotonic()
    src.send(data)
    got = dst.read_count(size, 20.0)
    took = time.monotonic() - start
    if got != data:
        c.fail("TRANS %s->%s: %d of %d bytes, equal prefix %d" %
               (src.name, dst.name, len(got), size, next((i for i, (a, b) in enumerate(zip(got, data)) if a != b),
                                                         min(len(got), size))))
    if bench:
        print("BENCH trans %s->%s %.0f lost %d" % (src.name, dst.name, size / took, size - len(got)))


def mq_read(name):
    """Every message a POSIX queue holds, oldest first, waiting up to a second for
    the first (through the C library: no Python module needed)."""
    rt = ctypes.CDLL("librt.so.1", use_errno=True)
    rt.mq_open.restype = ctypes.c_int
    rt.mq_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    rt.mq_receive.restype = ctypes.c_ssize_t
    rt.mq_receive.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
    q = rt.mq_open(name.encode(), os.O_RDONLY | os.O_NONBLOCK)
    if q < 0:
        return []
    buf = ctypes.create_string_buffer(8192)
    msgs = []
    for _ in range(50):
        n = rt.mq_receive(q, buf, 8192, None)
        if n >= 0:
            msgs.append(buf.raw[:n])
            continue
        if msgs:
            break
        time.sleep(0.02)
    rt.mq_close(q)
    return msgs


def run_checks(args, com2, com3, icom1):
    c = Checker()
    for p in (com2, com3, icom1):
        p.read_for(0.2)

    # ---- serial ports
    c.expect(com2, "COM 115200\r\n", ok("COM2"))
    c.expect(com2, "COM COM2 9600 E 7 2\r\n", ok("COM2"))
    c.expect_in(icom1, "LOG COMCONFIG\r\n", ok("ICOM1"), b"COM2 9600 E 7 2 IN:AUTO OUT:AUTO \r\n")
    c.expect(com2, "COM COM2 900\r\n", err("Invalid Com Paras", "COM2"))
    c.expect(com2, "TRANS\r\n", ok("COM2", b"TRANS OFF\r\n"), "COM2 still answers")
    c.expect(com2, "COM COM2 115200\r\n", ok("COM2"))

    c.expect(com2, 'SEND COM3 "hello world"\r\n', ok("COM2"))
    got = com3.read_exact(b"hello world\r\n")
    if got != b"hello world\r\n":
        c.fail("SEND COM3: COM3 got %r" % got)
    c.expect(com2, "SENDHEX COM3 3 414243\r\n", ok("COM2"))
    got = com3.read_exact(b"ABC")
    if got != b"ABC":
        c.fail("SENDHEX COM3: COM3 got %r" % got)
    c.expect(com2, 'SEND COM3 "a"b"\r\n', err("Invalid message", "COM2"))

    # ---- TRANS: 64 KiB each way, unchanged; TRANS OFF on COM2 ends it.
    c.expect(icom1, "TRANS ON COM2 COM3\r\n", ok("ICOM1"))
    relay(c, com2, com3, 65536, args.bench)
    relay(c, com3, com2, 65536, args.bench)
    c.expect(com2, "TRANS OFF\r\n", ok("COM2"))
    c.expect(com2, "TRANS\r\n", ok("COM2", b"TRANS OFF\r\n"))

    # ---- WIND: COM3 echoes until WIND OFF.
    c.expect(icom1, "WIND COM3 ON\r\n", ok("ICOM1", b"Set COM3 wind mode"))
    c.expect(com3, "echo me 123\r\n", b"echo me 123\r\n")
    c.expect(com3, "WIND OFF\r\n", ok("COM3"))
    c.expect(com3, "WIND\r\n", ok("COM3", b"WIND OFF\r\n"))

    # ---- network ports
    icom2_port = free_port()
    c.expect(icom1, "ICOMCONFIG ICOM2 TCP :%d\r\n" % icom2_port, ok("ICOM1"))
    c.expect(icom1, "INTERFACEMODE ICOM2 AUTO AUTO\r\n", ok("ICOM1"))
    icom2 = open_tcp("ICOM2", icom2_port)
    c.expect(icom2, "TRANS\r\n", ok("ICOM2", b"TRANS OFF\r\n"), "the new server answers")
    icom2.sock.close()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.settimeout(3)
    c.expect(icom1, "ICOMCONFIG ICOM2 UDP 127.0.0.1:%d\r\n" % udp.getsockname()[1], ok("ICOM1"))
    c.expect(icom1, 'SEND ICOM2 "over udp"\r\n', ok("ICOM1"))
    try:
        data = udp.recv(4096)
    except socket.timeout:
        data = b""
    if data != b"over udp\r\n":
        c.fail("SEND ICOM2 over UDP: %r" % data)
    c.expect(icom1, "ICOMCONFIG ICOM2 DISABLED\r\n", ok("ICOM1"))
    c.expect(icom1, "INTERFACEMODE COM1 CMR NONE\r\n", err("RxType Invalid;", "ICOM1"))
    got = c.expect_in(icom1, "LOG RTCMPTLOUT COM3\r\n", ok("ICOM1", b"Set RTCM Protocol Out:\r\n"), b"")
    for name in ("RTCM1074", "RTCM1084", "RTCM1094", "RTCM1114", "RTCM1124", "RTCM1006", "RTCM1033"):
        if ("COM3 %s ONTIME" % name).encode() not in got:
            c.fail("RTCMPTLOUT: %s missing in %r" % (name, got))
    c.expect(icom1, "UNLOGALL COM3\r\n", ok("ICOM1"))

    # ---- NTRIP: the caster sees the request with the credentials; the password is never printed.
    if args.ntrip_peer:
        peer = subprocess.Popen(["/usr/bin/python3", args.ntrip_peer, "caster", "--get", "MP", "--user", "user",
                                 "--password", "pass", "--reply", "ICY 200 OK\\r\\n\\r\\n", "--hold-ms", "500"],
                                stdout=subprocess.PIPE, text=True)
        first = peer.stdout.readline().split()
        port = int(first[1]) if len(first) == 2 and first[0] == "PORT" else 0
        c.expect(icom1, "NTRIPCONFIG NCOM1 CLIENT V1 127.0.0.1:%d MP user pass\r\n" % port, ok("ICOM1"))
        try:
            out, _ = peer.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            peer.kill()
            out, _ = peer.communicate()
        if "CHECK ok" not in out:
            c.fail("NTRIP caster: %r" % out)
        got = c.expect_in(icom1, "LOG NTRIPCONFIG\r\n", ok("ICOM1"),
                          b"NCOM1 CLIENT v1 127.0.0.1:%d MP user ******** IN:" % port)
        if b"pass" in got.replace(b"********", b""):
            c.fail("LOG NTRIPCONFIG shows the password: %r" % got)
        c.expect(icom1, "NTRIPCONFIG NCOM1 DISABLED\r\n", ok("ICOM1"))

    # ---- Ethernet on the simulated eth0
    c.expect(icom1, "IPCONFIG STATIC 192.168.7.2 255.255.255.0 192.168.7.1\r\n", ok("ICOM1"))
    c.expect(icom1, "LOG IPSTATUS\r\n", ok("ICOM1", b"IPSTATUS STATIC 192.168.7.2 255.255.255.0 192.168.7.1\r\n"))
    c.expect(icom1, "IPCONFIG STATIC 192.168.8.2 255.255.255.0 192.168.8.0\r\n",
             err("", "ICOM1", b"Set IpConfig illegal gateway args\r\n"))
    c.expect(icom1, "LOG IPSTATUS\r\n", ok("ICOM1", b"IPSTATUS STATIC 192.168.7.2 255.255.255.0 192.168.7.1\r\n"),
             "a refused gateway changes nothing")
    c.expect(icom1, "IPCONFIG DHCP\r\n", ok("ICOM1"))
    c.expect_in(icom1, "LOG IPSTATUS\r\n", ok("ICOM1", b"IPSTATUS DHCP "), b"")
    can_ping = False
    for kind in (socket.SOCK_DGRAM, socket.SOCK_RAW):
        try:
            socket.socket(socket.AF_INET, kind, socket.IPPROTO_ICMP).close()
            can_ping = True
        except OSError:
            pass
    if can_ping:
        c.expect(icom1, "PING 127.0.0.1\r\n", ok("ICOM1", b"ping: 127.0.0.1 OK\r\n"))
        c.expect(icom1, "PING 255.255.255.255\r\n", err("", "ICOM1", b"ping: 255.255.255.255 Failed\r\n"))
    else:
        c.notes.append("PING rows skipped: no ICMP socket (datagram or raw) may be opened here")

    # ---- LTE modem queue
    c.expect(icom1, "EC20 TCPCONFIG 127.0.0.1 5000\r\n", ok("ICOM1"))
    # The queue may also hold the link set-up that the storage task sends at start.
    msgs = mq_read("/mqEC20." + args.tag if args.tag else "/mqEC20")
    want = (1).to_bytes(4, "little") + (0).to_bytes(4, "little") + bytes([127, 0, 0, 1]) + \
        (5000).to_bytes(2, "little") + b"\x00\x00"
    if not msgs or msgs[-1] != want:
        c.fail("EC20 requests on /mqEC20: %r, wanted the last %r" % (msgs, want))

    # ---- CAN
    c.expect(icom1, "CANCONFIG CAN1 ON 80K\r\n", ok("ICOM1"))
    c.expect_in(icom1, "LOG CANCONFIG\r\n", ok("ICOM1"), b"CAN1  ON   80K \r\n")
    c.expect(icom1, "CANCOM COM3\r\n", ok("ICOM1"))
    c.expect(icom1, "CANCOM\r\n", ok("ICOM1", b"CANCOM COM3\r\n"))
    c.expect(icom1, "CCOMCONFIG CCOM1 NODE5 J1939\r\n", err("Invalid node", "ICOM1"))
    c.expect(icom1, "CCOMCONFIG CCOM1 NODE1 J1939 61184 6 FF\r\n", ok("ICOM1"))
    c.expect_in(icom1, "LOG CCOMCONFIG\r\n", ok("ICOM1"), b"CCOM1 NODE1       J1939  61184 6 FF  IN:")

    # ---- timing outputs
    c.expect(icom1, "FREQUENCYOUT ENABLE 50000000 100000000 POSITIVE 1\r\n", ok("ICOM1"))
    c.expect_in(icom1, "FREQUENCYOUT\r\n", ok("ICOM1"), b"FREQUENCYOUT ENABLE 50000000 100000000 POSITIVE 1;\r\n")
    c.expect(icom1, "ADJUST1PPS MANUAL 250\r\n", ok("ICOM1"))
    c.expect(icom1, "ADJUST1PPS\r\n", ok("ICOM1", b"ADJUST1PPS MANUAL 250\r\n"))
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--com2", required=True)
    ap.add_argument("--com3", required=True)
    ap.add_argument("--icom1", type=int, required=True)
    ap.add_argument("--tag", default="")
    ap.add_argument("--ntrip-peer", default="")
    ap.add_argument("--bench", action="store_true")
    args = ap.parse_args()
    com2 = open_pty(args.com2, "COM2")
    com3 = open_pty(args.com3, "COM3")
    icom1 = open_tcp("ICOM1", args.icom1)
    c = run_checks(args, com2, com3, icom1)
    for n in c.notes:
        print("NOTE", n)
    if c.failures:
        for f in c.failures:
            print("FAIL", f)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
