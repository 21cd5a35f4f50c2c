#!/usr/bin/python3
"""Stack room of every task of a running receiver: once the module is up and
idle, each of its threads has at least 64 KiB between its stack pointer and
the end of its stack.  The stack pointer of a thread blocked in a system call
is the next-to-last field of /proc/<pid>/task/<tid>/syscall; the thread's stack
is the mapping of /proc/<pid>/maps that holds it (its guard page is a mapping
of its own below), so the room is what the thread can still use, after the C
library took its thread-local storage from the same allocation.  That storage,
which every thread pays for, stays small: the module's static TLS (the memory
size of its PT_TLS segment) is under 16 KiB."""
import os
import struct
import time

import systest as st

ROOM = 64 * 1024
TLS_MOST = 16 * 1024
# Tasks that start with every receiver; each must be found and measured.
EXPECTED = ("tSend", "tSendNoDelay", "tLog", "tEvent", "tFile", "tNFS", "tRecv", "tPack")


def static_tls(path):
    """The memory size of the ELF64 program's PT_TLS segment (0 when it has none)."""
    with open(path, "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<Q", elf, 32)
    phentsize, phnum = struct.unpack_from("<HH", elf, 54)
    for i in range(phnum):
        at = phoff + i * phentsize
        if struct.unpack_from("<I", elf, at)[0] == 7:  # PT_TLS
            return struct.unpack_from("<Q", elf, at + 40)[0]
    return 0


def maps(pid):
    spans = []
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            lo, hi = line.split()[0].split("-")
            spans.append((int(lo, 16), int(hi, 16)))
    return spans


def blocked_sp(pid, tid):
    """The stack pointer of a thread blocked in a system call, or None while it runs."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, tid)) as f:
            fields = f.read().split()
    except OSError:
        return None
    if len(fields) < 3 or fields[0] in ("running", "-1"):
        return None
    return int(fields[-2], 16)


def rooms(pid):
    """{thread name: smallest room seen} over a few samples of every thread."""
    spans = maps(pid)
    seen = {}
    for _ in range(20):
        for entry in os.listdir("/proc/%d/task" % pid):
            tid = int(entry)
            try:
                with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
                    name = f.read().strip()
            except OSError:
                continue
            sp = blocked_sp(pid, tid)
            if sp is None:
                continue
            span = next(((lo, hi) for lo, hi in spans if lo <= sp < hi), None)
            if span is None:
                continue
            key = "%s/%d" % (name, tid)
            seen[key] = min(seen.get(key, 1 << 62), sp - span[0])
        time.sleep(0.05)
    return seen


case = st.Case("task_stacks")
run = st.Run(case)
if not run.start():
    case.finish()
pid = run.module_pid()
icom = run.connect()
reply = icom.command("LOG VERSION ONCE")
case.check(reply is not None and reply.startswith("<OK"), "LOG VERSION ONCE: reply %r" % reply)
time.sleep(1.0)  # every task started and waiting for work
seen = rooms(pid)
tls = static_tls("/proc/%d/exe" % pid)
run.stop()

case.figure("static TLS %d bytes" % tls)
case.check(0 < tls < TLS_MOST, "the module's static TLS is %d bytes (under %d wanted)" % (tls, TLS_MOST))

names = {key.split("/")[0] for key in seen}
for name in EXPECTED:
    case.check(name in names, "task %s was not found blocked in the module" % name)
if seen:
    least = min(seen, key=seen.get)
    case.figure("%d threads; least stack room %d bytes (%s)" % (len(seen), seen[least], least))
    case.figure(", ".join("%s %d" % (key.split("/")[0], room) for key, room in sorted(seen.items())))
for key, room in sorted(seen.items()):
    case.check(room >= ROOM, "%s has %d bytes of stack room at idle (at least %d wanted)" % (key, room, ROOM))
case.finish()
