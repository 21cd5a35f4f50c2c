#!/usr/bin/python3
"""The receiver at 100 Hz observations (SET OBSFREQ 100, SAVECONFIG, restart)
still answers commands on every port: while another client comes and goes on
ICOM1 (each time the receive task rebuilds its descriptor set), every command
sent on ICOM1 and on COM2 gets its reply within a second, and the epochs go on
reaching MainApp all the while (counted in the stand-in's pop log): answering
commands stops no epoch flow.  Every epoch of the window reaches MainApp once,
unless the simulated board lists it lost to the host (baseband.py)."""
import os
import socket
import statistics
import threading
import time

import baseband
import systest as st

REPLY_WITHIN = 1.0
# The epochs of the window: a loaded host may drop some of the 100 a second, a
# stopped flow brings none.
EPOCH_GAP = 5.0  # s, the longest time without an epoch
EPOCH_SHARE = 0.1  # of the 100 a second, at least

case = st.Case("obs_100hz")
seconds = st.minutes(0.5) * 60
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
for line in ("SET OBSFREQ 100", "SAVECONFIG"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
# each epoch the stand-in takes adds a line to its pop log; the board lists its lost epochs
run.env.update(baseband.ENV)
pops_path = os.path.join(run.root, baseband.POP_LOG)


def pops():
    try:
        with open(pops_path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


if not run.stop() or not run.start():
    case.finish()
ports = [run.connect()]
if case.check(run.com2 is not None, "no COM2 line from the module"):
    ports.append(run.open_com2())
time.sleep(3.0)

stop = threading.Event()
visits = [0]


def come_and_go():
    while not stop.is_set():
        try:
            socket.create_connection(("127.0.0.1", run.icom1), timeout=2.0).close()
            visits[0] += 1
        except OSError:
            pass
        time.sleep(0.1)


visitor = threading.Thread(target=come_and_go, daemon=True)
visitor.start()
waits = {p.name: [] for p in ports}
slowest = {p.name: (0.0, 0.0) for p in ports}  # (wait, seconds into the window)
late = {p.name: 0 for p in ports}
first_pop = pops()
begin = time.monotonic()
end = begin + seconds
last_pops, grew, gap = first_pop, begin, 0.0
while time.monotonic() < end:
    for port in ports:
        t = time.monotonic()
        reply = port.command("LOG VERSION ONCE", timeout=REPLY_WITHIN)
        if reply is None or not reply.startswith("<OK"):
            late[port.name] += 1
            case.figure("%s: no reply within %.1f s to the command sent %.1f s into the window" %
                        (port.name, REPLY_WITHIN, t - begin))
            port.wait_for(lambda r: r.kind == "reply", 10.0, port.count())  # let a late reply pass
        else:
            waits[port.name].append(time.monotonic() - t)
            slowest[port.name] = max(slowest[port.name], (waits[port.name][-1], t - begin))
    now_pops, now = pops(), time.monotonic()
    if now_pops != last_pops:
        last_pops, grew = now_pops, now
    gap = max(gap, now - grew)
    time.sleep(0.1)
window = time.monotonic() - begin
last_pop = pops()
popped = last_pop - first_pop
stop.set()
visitor.join(5.0)
case.figure("%d visits of another client" % visits[0])
for port in ports:
    w = waits[port.name]
    case.figure("%s: %d replies, median %.3f s, max %.3f s (%.1f s into the window)" %
                (port.name, len(w), statistics.median(w) if w else -1, max(w, default=-1), slowest[port.name][1]))
    case.check(late[port.name] == 0 and w, "%s: %d of %d commands got no reply within %.1f s" %
               (port.name, late[port.name], late[port.name] + len(w), REPLY_WITHIN))
case.figure("%d epochs reached MainApp in the %.1f s window, longest time without one %.1f s" %
            (popped, window, gap))
case.check(popped >= EPOCH_SHARE * 100 * window,
           "only %d epochs reached MainApp in %.1f s at 100 Hz while commands were answered" % (popped, window))
case.check(gap < EPOCH_GAP, "no epoch reached MainApp for %.1f s while commands were answered" % gap)
run.stop()
taken = baseband.pops(run)[first_pop:last_pop]
if case.check(len(taken) >= 2, "%d epochs with their time in the pop log" % len(taken)):
    baseband.check_every_epoch(case, run, taken, 0.01, min(taken), max(taken))
case.finish()
