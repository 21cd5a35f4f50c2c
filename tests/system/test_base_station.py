#!/usr/bin/python3
"""A fixed base's station message, as a rover reads it: ICOM2 sends RTCM 3
(read by pyrtcm, which checks every CRC-24Q) with the station message 1005 each
second.  Each FIX POSITION or FIX NONE reaches the next 1005 on the open port,
without the port being opened again: a position 5 km from the site, after
FIX NONE the receiver's own surveyed position at the site, the site, then the
first position again."""
import io
import math
import socket
import time

import systest as st
from pyrtcm import RTCMReader

FIX_WAIT = 90.0  # s to the first fix
MSG_WAIT = 20.0  # s for the station message carrying a new position
# run.sh's site and a position about 5 km north-east of it (latitude, longitude, ellipsoidal height)
SITE = (35.25, 115.5, 60.0)
MOVED = (35.28, 115.54, 75.0)

case = st.Case("base_station")
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()


def ask(line):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))


if not case.check(icom.command("LOG BESTPOSA ONTIME 1") is not None and
                  icom.wait_for(st.computed, FIX_WAIT) is not None, "no fix within %.0f s" % FIX_WAIT):
    run.stop()
    case.finish()
ask("UNLOGALL ICOM1")
rtcm_port = st.free_port()
ask("FIX POSITION %.2f %.2f %.1f" % MOVED)
ask("RTKTYPE BASE")
ask("ICOMCONFIG ICOM2 TCP :%d" % rtcm_port)
ask("INTERFACEMODE ICOM2 NONE RTCMV3")
rover = socket.create_connection(("127.0.0.1", rtcm_port), timeout=10.0)
rover.settimeout(0.5)
ask("LOG ICOM2 RTCM1005 ONTIME 1")
got = bytearray()


def station_positions():
    """The ECEF positions of every 1005 received so far, in order."""
    while True:
        try:
            chunk = rover.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        got.extend(chunk)
    found = []
    for _raw, msg in RTCMReader(io.BytesIO(bytes(got)), quitonerror=0):
        if msg is not None and msg.identity == "1005":
            found.append((msg.DF025, msg.DF026, msg.DF027))
    return found


def ecef(llh):
    return st.cct([(llh[1], llh[0], llh[2])])[0]


def second_after(since, timeout=MSG_WAIT):
    """The second 1005 after the first `since` (the one under way when a
    command came may still carry the position before it), None when none came."""
    end = time.monotonic() + timeout
    while True:
        found = station_positions()
        if len(found) > since + 1:
            return found[since + 1]
        if time.monotonic() > end:
            return None
        time.sleep(0.5)


# (command, the position the next station message carries, how close): after
# FIX NONE the receiver's self-surveyed position (its own solution at the site).
steps = [(None, MOVED, 0.001), ("FIX NONE", SITE, 30.0), ("FIX POSITION %.2f %.2f %.1f" % SITE, SITE, 0.001),
         ("FIX POSITION %.2f %.2f %.1f" % MOVED, MOVED, 0.001)]
for step, (line, want, within) in enumerate(steps, 1):
    since = len(station_positions())
    if line:
        ask(line)
    got_pos = second_after(since)
    if case.check(got_pos is not None, "step %d: no station message within %.0f s of %s" % (step, MSG_WAIT, line)):
        d = math.dist(got_pos, ecef(want))
        case.check(d < within, "step %d (%s): 1005 at %s, %.4f m from %s" % (step, line, got_pos, d, want))
case.figure("%d station messages read" % len(station_positions()))
rover.close()
run.stop()
case.finish()
