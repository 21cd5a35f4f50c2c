#!/usr/bin/python3
"""An independent peer of the shared block "/myshm", written from its layout
table alone (offsets, ring headers, mutex names), with the standard library
only: mmap on /dev/shm, ctypes for sem_open and sigqueue.

    shm_peer.py TAG PID

It expects the module's test to have laid the block out and filled it (two
rover epochs in channel 0, an ephemeris of satellite 5 and the ionosphere/UTC
record in channel 6, settings in the configuration copy); it checks them, then
writes a solution into channel 5, a GLONASS ephemeris into slot 27, trace text
into channel 1, the solution version, the RTK-finished flag and a new
elevation mask, and wakes PID with signal 49 and value 5.
Exit status 0 when every check passed; the failures are printed otherwise.
"""
import ctypes
import mmap
import os
import struct
import sys

SHM_SIZE = 801336

# Layout table.
OFF_CONFIG = 0
OFF_PID = {48: 3944, 49: 3948, 50: 3952, 51: 3956}
OFF_HDR_CH1 = 3960   # SrRng, data at 4088
OFF_HDR_CH0 = 3992   # PackRng, data at 135168
OFF_HDR_CH5 = 4024   # PackRng, data at 588904
OFF_HDR_CH3 = 4056   # PackRng, data at 555016
OFF_DATA_CH1 = 4088
OFF_DATA_CH0 = 135168
OFF_NAV = 485248
OFF_DATA_CH3 = 555016
OFF_DATA_CH5 = 588904
OFF_SOLVER = 801320
OFF_VESK_FINISH = 801324
OFF_INS_IGNORE = 801328

CFG_ELMIN = 128
CFG_BASELINE_FLAG = 152
CFG_BASELINE = 160
CFG_QUALITY = 180
CFG_KF_ASSIST = 2660
CFG_TRACE_LEVEL = 3928

NAV_EPH = 288
NAV_GEPH = 168
NAV_GEPH_BASE = 57024
NAV_IONUTC = 4320
NAV_IONUTC_BASE = 61560

SEM_NAMES = ["/SEM_OBS", "/SEM_LOG", "/SEM_IMU", "/SEM_DMI", "/SEM_RTCM", "/SEM_RTK", "/SEM_NAV", "/SEM_PARA"]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def pattern(seed, n):
    return bytes(((i * 31 + seed) & 0xFF) for i in range(n))


libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
libc.sem_wait.argtypes = [ctypes.c_void_p]
libc.sem_post.argtypes = [ctypes.c_void_p]


class SigVal(ctypes.Union):
    _fields_ = [("sival_int", ctypes.c_int), ("sival_ptr", ctypes.c_void_p)]


libc.sigqueue.argtypes = [ctypes.c_int, ctypes.c_int, SigVal]


class Mutex:
    def __init__(self, name):
        self.sem = libc.sem_open(name.encode(), 0)
        if not self.sem:
            raise OSError(ctypes.get_errno(), "sem_open " + name)

    def __enter__(self):
        if libc.sem_wait(self.sem) != 0:
            raise OSError(ctypes.get_errno(), "sem_wait")

    def __exit__(self, *exc):
        libc.sem_post(self.sem)


class PackRing:
    """Packet ring header: write, read, slot count, slot size (int32), data offset (int64)."""

    def __init__(self, mem, header):
        self.mem, self.h = mem, header

    def fields(self):
        w, r, n, size = struct.unpack_from("<iiii", self.mem, self.h)
        (offset,) = struct.unpack_from("<q", self.mem, self.h + 16)
        return w, r, n, size, offset

    def count(self):
        w, r, n, _, _ = self.fields()
        return (w - r) % n

    def pop(self):
        w, r, n, size, offset = self.fields()
        if w == r:
            return None
        data = bytes(self.mem[offset + r * size: offset + (r + 1) * size])
        struct.pack_into("<i", self.mem, self.h + 4, (r + 1) % n)
        return data

    def push(self, packet):
        w, r, n, size, offset = self.fields()
        assert len(packet) == size
        if (w + 1) % n == r:  # full: the ring is emptied first
            w = r
        self.mem[offset + w * size: offset + (w + 1) * size] = packet
        struct.pack_into("<i", self.mem, self.h, (w + 1) % n)


class ByteRing:
    """Byte ring header: unused, write, read, data size (uint32), data offset (int64); one byte stays free."""

    def __init__(self, mem, header):
        self.mem, self.h = mem, header

    def put(self, data):
        w, r, size = struct.unpack_from("<III", self.mem, self.h + 4)
        (offset,) = struct.unpack_from("<q", self.mem, self.h + 16)
        room = (r - w - 1) % size
        data = data[:room]
        for b in data:
            self.mem[offset + w] = b
            w = (w + 1) % size
        struct.pack_into("<I", self.mem, self.h + 4, w)
        return len(data)


def main():
    tag, pid = sys.argv[1], int(sys.argv[2])
    suffix = "." + tag if tag else ""
    fd = os.open("/dev/shm/myshm" + suffix, os.O_RDWR)
    check(os.fstat(fd).st_size == SHM_SIZE, "block size")
    mem = mmap.mmap(fd, SHM_SIZE, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    os.close(fd)
    mutex = [Mutex(n + suffix) for n in SEM_NAMES]

    # Ring headers as laid out by the module.
    ch0, ch3, ch5 = PackRing(mem, OFF_HDR_CH0), PackRing(mem, OFF_HDR_CH3), PackRing(mem, OFF_HDR_CH5)
    for ring, slots, size, data in ((ch0, 20, 17504, OFF_DATA_CH0), (ch3, 512, 32, OFF_DATA_CH3),
                                    (ch5, 5, 42464, OFF_DATA_CH5)):
        _, _, n, s, off = ring.fields()
        check((n, s, off) == (slots, size, data), "ring header at %d: %r" % (ring.h, (n, s, off)))
    _, _, _, size1 = struct.unpack_from("<IIII", mem, OFF_HDR_CH1)
    (off1,) = struct.unpack_from("<q", mem, OFF_HDR_CH1 + 16)
    check((size1, off1) == (131073, OFF_DATA_CH1), "byte ring header %r" % ((size1, off1),))
    (pid48,) = struct.unpack_from("<i", mem, OFF_PID[48])
    check(pid48 == pid, "task id of 48: %d" % pid48)

    # Channel 0: two rover epochs, oldest first.
    with mutex[0]:
        check(ch0.count() == 2, "channel 0 holds %d" % ch0.count())
        for k in range(2):
            check(ch0.pop() == pattern(k, 17504), "epoch %d" % k)
        check(ch0.pop() is None, "channel 0 empty")

    # Channel 6: ephemeris of satellite 5 and the ionosphere/UTC record.
    with mutex[6]:
        at = OFF_NAV + (5 - 1) * NAV_EPH
        check(bytes(mem[at: at + NAV_EPH]) == pattern(50, NAV_EPH), "ephemeris 5")
        at = OFF_NAV + NAV_IONUTC_BASE
        check(bytes(mem[at: at + NAV_IONUTC]) == pattern(51, NAV_IONUTC), "ionosphere/UTC")
        at = OFF_NAV + NAV_GEPH_BASE + (27 - 1) * NAV_GEPH
        mem[at: at + NAV_GEPH] = pattern(27, NAV_GEPH)

    # Settings words.
    with mutex[7]:
        (elmin,) = struct.unpack_from("<d", mem, CFG_ELMIN)
        (level,) = struct.unpack_from("<i", mem, CFG_TRACE_LEVEL)
        (assist,) = struct.unpack_from("<i", mem, CFG_KF_ASSIST)
        flag = mem[CFG_BASELINE_FLAG]
        baseline = struct.unpack_from("<dd", mem, CFG_BASELINE)
        quality = mem[CFG_QUALITY]
        ignore = mem[OFF_INS_IGNORE]
        check(elmin == 12.5, "elevation mask %r" % elmin)
        check(level == 3, "trace level %r" % level)
        check(assist == 0x40, "filter assistance %r" % assist)
        check(flag == 1 and baseline == (1.5, 0.25), "baseline %r %r" % (flag, baseline))
        check(quality == 2, "quality check %r" % quality)
        check(ignore == 1, "INS ignores GNSS %r" % ignore)
        struct.pack_into("<d", mem, CFG_ELMIN, 20.0)
        mem[OFF_SOLVER: OFF_SOLVER + 4] = bytes([2, 0, 0, 2])

    # Channel 5 and channel 1, then the flag and the wake-up.
    with mutex[5]:
        ch5.push(pattern(77, 42464))
    with mutex[1]:
        check(ByteRing(mem, OFF_HDR_CH1).put(b"peer says hi\n") == 13, "trace text")
    mem[OFF_VESK_FINISH] = 1
    (pid49,) = struct.unpack_from("<i", mem, OFF_PID[49])
    check(pid49 == pid, "task id of 49: %d" % pid49)
    if libc.sigqueue(pid49, 49, SigVal(sival_int=5)) != 0:
        failures.append("sigqueue errno %d" % ctypes.get_errno())
    mem.close()

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
