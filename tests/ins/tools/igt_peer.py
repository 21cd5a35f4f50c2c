#!/usr/bin/python3
"""An independent MainApp for the INS transfer record igt_transfer (3,888
bytes in shared channel 2 of "/myshm", named mutex "/SEM_IMU"), written from
the record tables alone: mmap on /dev/shm, ctypes for sem_open and
sigtimedwait through the signal module.

    igt_peer.py TAG TRUTHFILE

TRUTHFILE holds one line per whole second: time, ECEF position (3), ECEF
velocity (3), body-to-ECEF matrix (9, row-major).  The peer polls channel 2
every 10 ms and at each signal 48; it answers an align record with an init
(kind 1 in state 0, kind 3 in state 1) and an update record with a correction
(INS minus truth), both written before the record's new-data byte is cleared.
Every record taken is printed as one line (A, U, P) of decoded fields.  Signal
48 with value 2 must come only after propagate records.  With the ENU offset
assist off, the ENU offset state words it writes (7) must read 0 once taken.
Signal 48 with value 999 ends the run; exit status 0 when every check passed.
"""
import ctypes
import mmap
import os
import signal
import struct
import sys

SHM_SIZE = 801336
OFF_IGT = 551128  # channel 2 in the shared block

ALIGN, INIT, PROP, UPDATE, CORR, RESET = 0, 296, 1512, 1704, 2792, 3848

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
libc.sem_wait.argtypes = [ctypes.c_void_p]
libc.sem_post.argtypes = [ctypes.c_void_p]


class Mutex:
    def __init__(self, name):
        self.sem = libc.sem_open(name.encode(), 0)
        if not self.sem:
            raise OSError(ctypes.get_errno(), "sem_open " + name)

    def __enter__(self):
        libc.sem_wait(self.sem)

    def __exit__(self, *exc):
        libc.sem_post(self.sem)


def g(fmt, mem, off):
    return struct.unpack_from("<" + fmt, mem, off)


def fmt(x):
    return "%.17g" % x


def update_line(u):
    return "U %s %d %d %s %s %s" % (fmt(g("d", mem_[0], u + 1008)[0]), g("I", mem_[0], u + 1080)[0],
                                    g("i", mem_[0], u + 1084)[0], fmt(g("d", mem_[0], u + 104)[0]),
                                    fmt(g("d", mem_[0], u + 80)[0]), fmt(g("d", mem_[0], u + 8)[0]))


mem_ = [None]


def main():
    tag, truthfile = sys.argv[1], sys.argv[2]
    signal.pthread_sigmask(signal.SIG_BLOCK, [48])
    truth = {}
    for line in open(truthfile):
        v = [float(x) for x in line.split()]
        truth[round(v[0], 6)] = (v[1:4], v[4:7], v[7:16])
    fd = os.open("/dev/shm/myshm." + tag, os.O_RDWR)
    mem = mmap.mmap(fd, SHM_SIZE, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    os.close(fd)
    mem_[0] = mem
    mutex = Mutex("/SEM_IMU." + tag)
    T = OFF_IGT
    next_id = 1
    pending_prop = 0
    signals = 0
    enu_written = []
    out = []

    def poll():
        nonlocal next_id, pending_prop
        with mutex:
            for off in enu_written:
                check(g("i", mem, off)[0] == 0, "ENU offset state left at %d" % g("i", mem, off)[0])
            enu_written.clear()
            if mem[T + ALIGN] == 1:
                a = T + ALIGN
                t, nxt = g("dd", mem, a + 8)
                state, last_id = g("ii", mem, a + 24)
                pos = g("3d", mem, a + 104)
                out.append("A %s %s %d %d %s" % (fmt(t), fmt(nxt), state, last_id, fmt(pos[0])))
                with_update = mem[T + UPDATE] == 1
                if with_update:  # taken with the align record, answered by the init alone
                    out.append(update_line(T + UPDATE))
                    mem[T + UPDATE] = 0
                key = round(nxt, 6)
                check(key in truth, "no truth at %r" % nxt)
                if key in truth and state in (0, 1):
                    p, v, c = truth[key]
                    i = T + INIT
                    mem[i:i + 1216] = bytes(1216)
                    struct.pack_into("<ddd", mem, i + 8, nxt, nxt, nxt)
                    struct.pack_into("<ii", mem, i + 32, 1 if state == 0 else 3, next_id)
                    struct.pack_into("<iii", mem, i + 40, 1, 0, 0)
                    struct.pack_into("<9d", mem, i + 56, *c)
                    struct.pack_into("<3d", mem, i + 128, *v)
                    struct.pack_into("<3d", mem, i + 152, *p)
                    struct.pack_into("<i", mem, i + 220, 3)
                    struct.pack_into("<i", mem, i + 1024, 7)
                    enu_pending_init.append(i + 1024)
                    next_id += 1
                    mem[i] = 1
                mem[a] = 0
            if mem[T + UPDATE] == 1:
                u = T + UPDATE
                att = g("9d", mem, u + 8)
                vel = g("3d", mem, u + 80)
                pos = g("3d", mem, u + 104)
                tu = g("d", mem, u + 1008)[0]
                kinds, state = g("Ii", mem, u + 1080)
                check(g("d", mem, u + 992)[0] == tu, "predicted update time")
                out.append(update_line(u))
                key = round(tu, 6)
                check(key in truth, "no truth at %r" % tu)
                if key in truth:
                    p, v, c = truth[key]
                    k = T + CORR
                    mem[k:k + 1056] = bytes(1056)
                    struct.pack_into("<dddd", mem, k + 8, tu, tu, tu, tu)
                    struct.pack_into("<i", mem, k + 44, 1)
                    struct.pack_into("<iii", mem, k + 64, kinds & 3, 0x0B, 2)
                    struct.pack_into("<dd", mem, k + 80, 20.0, 20.0)
                    dx = [0.0] * 44
                    for j in range(3):
                        dx[j] = pos[j] - p[j]
                        dx[3 + j] = vel[j] - v[j]
                    m = [sum(att[3 * r + n] * c[3 * s + n] for n in range(3)) for r in range(3) for s in range(3)]
                    dx[7], dx[8], dx[9] = 0.5 * (m[7] - m[5]), 0.5 * (m[2] - m[6]), 0.5 * (m[3] - m[1])
                    struct.pack_into("<44d", mem, k + 112, *dx)
                    sd = [0.001] * 42
                    for j in range(3):
                        sd[6 + j] = 0.05
                        sd[33 + j] = 1e-5
                    struct.pack_into("<42d", mem, k + 464, *sd)
                    struct.pack_into("<i", mem, k + 832, 7)
                    enu_pending_corr.append(k + 832)
                    mem[k] = 1
                mem[u] = 0
            if mem[T + PROP] == 1:
                p0 = T + PROP
                t, ft = g("dd", mem, p0 + 8)
                pos = g("3d", mem, p0 + 120)
                out.append("P %s %s %s" % (fmt(t), fmt(ft), fmt(pos[0])))
                pending_prop += 1
                mem[p0] = 0
            # A reply the engine has taken (its new-data byte cleared) shows its ENU word.
            for lst, off0 in ((enu_pending_init, T + INIT), (enu_pending_corr, T + CORR)):
                if lst and mem[off0] == 0:
                    enu_written.extend(lst)
                    lst.clear()

    enu_pending_init = []
    enu_pending_corr = []
    while True:
        info = signal.sigtimedwait([48], 0.01)
        poll()
        if info is None:
            continue
        if info.si_status == 999:
            break
        check(info.si_status == 2, "signal value %d" % info.si_status)
        signals += 1
        check(pending_prop > 0, "signal 48 without a propagate record (signal %d)" % signals)
        pending_prop = max(0, pending_prop - 1)
    poll()
    for line in out:
        print(line)
    print("signals %d" % signals)
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
