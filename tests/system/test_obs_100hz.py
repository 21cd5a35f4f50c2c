#!/usr/bin/python3
"""The receiver at 100 Hz observations (SET OBSFREQ 100, SAVECONFIG, restart)
still answers commands on every port: each of a series of commands on ICOM1
and on COM2 gets its reply within a second."""
import statistics
import time

import systest as st

REPLY_WITHIN = 1.0
COMMANDS = 30

case = st.Case("obs_100hz")
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
for line in ("SET OBSFREQ 100", "SAVECONFIG"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
if not run.stop() or not run.start():
    case.finish()
time.sleep(5.0)
ports = [run.connect()]
if case.check(run.com2 is not None, "no COM2 line from the module"):
    ports.append(run.open_com2())
for port in ports:
    waits, late = [], 0
    for _ in range(COMMANDS):
        t = time.monotonic()
        reply = port.command("LOG VERSIONA ONCE", timeout=REPLY_WITHIN)
        if reply is None or not reply.startswith("<OK"):
            late += 1
            port.wait_for(lambda r: r.kind == "reply", 10.0, port.count())
        else:
            waits.append(time.monotonic() - t)
        time.sleep(0.2)
    case.figure("%s: %d replies, median %.3f s, max %.3f s" %
                (port.name, len(waits), statistics.median(waits) if waits else -1, max(waits, default=-1)))
    case.check(late == 0, "%s: %d of %d commands got no reply within %.1f s" % (port.name, late, COMMANDS, REPLY_WITHIN))
run.stop()
case.finish()
