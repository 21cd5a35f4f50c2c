#!/usr/bin/python3
"""FRESET and a fix again: after a first fix, FRESET clears the navigation data
and the settings and restarts the board (run.sh starts the module again); the
receiver then fixes again from the navigation messages it decodes, within the
time a cold receiver needs to collect its ephemerides.  The restarted module is
driven over COM2 (FRESET restores the default ports)."""
import time

import systest as st

FIRST_FIX = 60.0
COLD_MIN = 12.0  # s: no cold receiver fixes sooner (subframes 1-3 take 18 s on the air)
REFIX = 90.0  # s from the restart to the new fix: a cold receiver collects its ephemerides in about 30 s

case = st.Case("freset")
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
reply = icom.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 1: reply %r" % reply)
if not case.check(icom.wait_for(st.computed, FIRST_FIX) is not None, "no fix before FRESET"):
    run.stop()
    case.finish()
mark = len(run.lines)
start = icom.count()
icom.send("FRESET\r\n")
notice = icom.wait_for(lambda r: b"System will reboot" in r.raw, 10.0, start)
case.check(notice is not None, "no restart notice on ICOM1 after FRESET")
rebooted = run.wait_line(lambda l: "board rebooted" in l, 30.0, mark)
if not case.check(rebooted is not None, "run.sh did not restart the module after FRESET: %r" % run.tail()):
    run.stop()
    case.finish()
case.check("FRESET" in rebooted, "restart line without the cause FRESET: %r" % rebooted)
at = run.lines.index(rebooted, mark)
com2 = run.wait_line(lambda l: l.startswith("COM2: serial port on "), 60.0, at)
if not case.check(com2 is not None, "no COM2 after the restart: %r" % run.tail()):
    run.stop()
    case.finish()
t_restart = time.time()
run.wait_line(lambda l: l.startswith("ICOM1:"), 60.0, at)
run.com2 = com2.split(" on ", 1)[1].strip()
port = run.open_com2()
reply = port.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "COM2 LOG BESTPOSA ONTIME 1: reply %r" % reply)
fix = port.wait_for(st.computed, REFIX)
logs = [r for r in port.since() if r.kind == "log" and r.name == "BESTPOSA"]
if case.check(fix is not None, "no fix within %.0f s of the restart after FRESET (%d BESTPOSA, status %s)" %
              (REFIX, len(logs), sorted({tuple(r.fields[:2]) for r in logs if r.fields}))):
    case.figure("fix again %.1f s after the restart" % (fix.at - t_restart))
    # The navigation data were cleared: a fix needs whole subframes (three of 6 s
    # each) to be decoded first, where kept ephemerides would give one at once
    # (an epoch without a position sends no BESTPOSA, so the gap is the sign).
    case.check(fix.at - t_restart >= COLD_MIN,
               "the restarted receiver had a fix %.1f s after the restart: FRESET left its ephemerides" %
               (fix.at - t_restart))
case.check(all(r.crc_ok for r in logs), "BESTPOSA with a bad CRC on COM2")
run.stop()
case.finish()
