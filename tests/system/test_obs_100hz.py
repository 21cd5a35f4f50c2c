#!/usr/bin/python3
"""The receiver at 100 Hz observations (SET OBSFREQ 100, SAVECONFIG, restart)
still answers commands on every port: while another client comes and goes on
ICOM1 (each time the receive task rebuilds its descriptor set), every command
sent on ICOM1 and on COM2 gets its reply within a second."""
import socket
import statistics
import threading
import time

import systest as st

REPLY_WITHIN = 1.0

case = st.Case("obs_100hz")
seconds = st.minutes(0.5) * 60
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
for line in ("SET OBSFREQ 100", "SAVECONFIG"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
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
begin = time.monotonic()
end = begin + seconds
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
    time.sleep(0.1)
stop.set()
visitor.join(5.0)
case.figure("%d visits of another client" % visits[0])
for port in ports:
    w = waits[port.name]
    case.figure("%s: %d replies, median %.3f s, max %.3f s (%.1f s into the window)" %
                (port.name, len(w), statistics.median(w) if w else -1, max(w, default=-1), slowest[port.name][1]))
    case.check(late[port.name] == 0 and w, "%s: %d of %d commands got no reply within %.1f s" %
               (port.name, late[port.name], late[port.name] + len(w), REPLY_WITHIN))
run.stop()
case.finish()
