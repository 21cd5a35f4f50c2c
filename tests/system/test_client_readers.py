#!/usr/bin/python3
"""ICOM1's clients as users' programs treat it:

  - a client that writes commands without waiting for their replies and pauses
    its reading for 200 ms after every 10,000 replies gets every reply: the port
    stops reading its commands while too many of its replies wait, it does not
    lose them;
  - with logs flowing at 20 Hz (SET OBSFREQ 20, SAVECONFIG, restart; the logs
    asked for on COM2), 32 clients that leave by reset (SO_LINGER 0, as a log
    reader that quits with unread data does) free their slots: 32 new clients
    connecting at once all get logs;
  - a client that reads at a third of the port's rate for 30 s, beside one that
    keeps up, stays connected and gets whole logs only (each line a CRC-good log
    or sentence).
"""
import socket
import struct
import threading
import time

import systest as st

COMMANDS = 100000
PAUSE_EVERY = 10000
PAUSE = 0.2  # s
PIPE_LIMIT = 180.0  # s for all replies (a cap; ~2 s on an idle host)
SLOW_SPAN = 30.0  # s the slow client reads
SERVED_WITHIN = 10.0  # s for 32 new clients to get logs
LOGS = ("TRACKSTATA", "SATVIS2A", "GPGSV", "BESTPOSA", "GPGSA", "GPGST", "GLOEPHEMERISA", "GPSEPHEMA",
        "BESTXYZA", "PSRDOPA", "KXSTATUSA", "HWMONITORA")

case = st.Case("client_readers")
run = st.Run(case)
if not run.start():
    case.finish()

# ---- a client that pipelines its commands and pauses its reading
pipe = socket.create_connection(("127.0.0.1", run.icom1), timeout=10.0)
pipe.settimeout(PIPE_LIMIT)
marker = b"\r\n[ICOM1]"
line = b"UNLOG GPGGA\r\n"


def write_commands():
    try:
        for _ in range(COMMANDS // 1000):
            pipe.sendall(line * 1000)
    except OSError:
        pass


writer = threading.Thread(target=write_commands, daemon=True)
writer.start()
got, tail, pause_at, ended = 0, b"", PAUSE_EVERY, ""
start = time.monotonic()
while got < COMMANDS:
    try:
        data = pipe.recv(1 << 16)
    except OSError as e:
        ended = str(e)
        break
    if not data:
        ended = "closed by the receiver"
        break
    data = tail + data
    got += data.count(marker)
    tail = data[-(len(marker) - 1):]
    if got >= pause_at:
        time.sleep(PAUSE)
        pause_at += PAUSE_EVERY
case.figure("pipelined commands: %d of %d replies in %.1f s%s" %
            (got, COMMANDS, time.monotonic() - start, ", " + ended if ended else ""))
case.check(got == COMMANDS and not ended, "a pipelining client that pauses its reading got %d of %d replies%s" %
           (got, COMMANDS, " (" + ended + ")" if ended else ""))
pipe.close()
writer.join(timeout=5.0)

# ---- logs at 20 Hz
com2 = run.open_com2() if case.check(run.com2 is not None, "no COM2 line from the module") else None
if com2 is None:
    case.finish()
for cmd in ("SET OBSFREQ 20", "SAVECONFIG"):
    reply = com2.command(cmd)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (cmd, reply))
if not run.stop() or not run.start():
    case.finish()
com2 = run.open_com2()
for log in LOGS:
    reply = com2.command("LOG ICOM1 %s ONTIME 0.05" % log)
    case.check(reply is not None and reply.startswith("<OK"), "LOG ICOM1 %s: reply %r" % (log, reply))


def connect_all(n):
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", run.icom1))
        socks.append(s)
    return socks


def served(socks, within):
    """How many of the clients got bytes within the time (a refused one sees its end)."""
    left = set(range(len(socks)))
    fed = 0
    end = time.monotonic() + within
    while left and time.monotonic() < end:
        for i in list(left):
            try:
                if socks[i].recv(65536):
                    fed += 1
                left.discard(i)
            except BlockingIOError:
                pass
            except OSError:
                left.discard(i)
        time.sleep(0.05)
    return fed


# ---- 32 clients leave by reset, 32 new ones come at once
first = connect_all(32)
case.check(served(first, SERVED_WITHIN) == 32, "not every one of the first 32 clients got logs")
for s in first:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
second = connect_all(32)
fed = served(second, SERVED_WITHIN)
case.figure("after 32 clients left by reset, %d of 32 new clients got logs" % fed)
case.check(fed == 32, "after 32 clients left by reset only %d of 32 new ones got logs" % fed)
for s in second:
    s.close()

# ---- a slow reader beside a fast one
probe = socket.create_connection(("127.0.0.1", run.icom1), timeout=10.0)
t0, size = time.monotonic(), 0
while time.monotonic() - t0 < 3.0:
    size += len(probe.recv(1 << 20))
rate = size / (time.monotonic() - t0)
probe.close()
case.figure("the port's rate: %.0f bytes/s" % rate)

stop = threading.Event()


def keep_up():
    with socket.create_connection(("127.0.0.1", run.icom1), timeout=10.0) as fast:
        fast.settimeout(0.5)
        while not stop.is_set():
            try:
                if not fast.recv(1 << 20):
                    break
            except socket.timeout:
                pass


fast_reader = threading.Thread(target=keep_up, daemon=True)
fast_reader.start()
slow = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
slow.connect(("127.0.0.1", run.icom1))
slow.settimeout(1.0)
want = rate / 3
t0, taken, buf, good, bad, ended = time.monotonic(), 0, b"", 0, [], ""
while time.monotonic() - t0 < SLOW_SPAN:
    allowed = want * (time.monotonic() - t0) - taken
    if allowed < 1024:
        time.sleep(0.01)
        continue
    try:
        data = slow.recv(int(min(allowed, 65536)))
    except socket.timeout:
        continue
    except OSError as e:
        ended = str(e)
        break
    if not data:
        ended = "closed by the receiver"
        break
    taken += len(data)
    buf += data
    *lines, buf = buf.split(b"\n")
    for raw in lines:
        r = st.Record(raw.rstrip(b"\r"), 0)
        if r.kind in ("log", "nmea") and r.crc_ok:
            good += 1
        else:
            bad.append(raw[:60])
held = time.monotonic() - t0
stop.set()
fast_reader.join(timeout=5.0)
slow.close()
case.figure("slow client: %.1f s connected, %.0f bytes/s read, %d whole logs, %d broken lines" %
            (held, taken / max(held, 1e-9), good, len(bad)))
case.check(not ended, "the slow client was %s after %.1f s" % (ended, held))
case.check(not bad, "the slow client got %d broken lines, e.g. %r" % (len(bad), bad[:3]))
case.check(good > 0, "the slow client got no log")
run.stop()
case.finish()
