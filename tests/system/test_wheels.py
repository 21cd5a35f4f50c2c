#!/usr/bin/python3
"""A car's wheels on the CAN bus, as a user sets the receiver up for them: the
vehicle drives a circle (RCV_SIM_TRAJECTORY "circle 50 10 30"), and on ICOM1

    SETINSTYPE IMU-3
    CCOMCONFIG CCOM1 NODE1 BYD 0 0 0
    DMICONFIG DMI1 ENABLE EXT_VEL_BYD_FRONT_LEFT CCOM1   (DMI2-DMI4: the other wheels)
    SAVECONFIG

and a restart.  Before that (CCOM1 on its factory J1939 set) the board puts no
car on the bus.  After it, with RAWDMIA ONNEW on ICOM1:

  - every log checks its CRC;
  - RAWDMIA carries the four wheels in BYD's unit (0.06875 km/h), each within
    half a unit of the wheel's speed computed here from the circle (turning at
    speed / radius about the rear axle's middle, track 1.6 m, wheelbase 2.8 m);
  - its mask word holds the four inputs and, per input, BYD's forward gear
    code 4: the BYD decoder took the car's gear frame as well as its speeds;
  - the records come at the car's 50 Hz, one per speed frame, stamped with
    the receiver's time (none before the receiver knows it)."""
import math
import time

import systest as st

MOTION = "circle 50 10 30"
RADIUS, SPEED = 50.0, 10.0
TRACK, WHEELBASE = 1.6, 2.8
UNIT = 0.06875 / 3.6  # m/s of one BYD unit
TOLERANCE = UNIT / 2 + 1e-6
RATE = 50.0  # Hz: BYD's wheel-speed frames on the simulated car
MASK = 0x0004444F  # inputs 1-4, each with gear code 4 (forward)
WHEELS = ("FRONT_LEFT", "FRONT_RIGHT", "REAR_LEFT", "REAR_RIGHT")

case = st.Case("wheels")
seconds = st.minutes(0.5) * 60
run = st.Run(case, env={"RCV_SIM_TRAJECTORY": MOTION})
if not run.start():
    case.finish()
icom = run.connect()
setup = ["SETINSTYPE IMU-3", "CCOMCONFIG CCOM1 NODE1 BYD 0 0 0"]
setup += ["DMICONFIG DMI%d ENABLE EXT_VEL_BYD_%s CCOM1" % (i + 1, w) for i, w in enumerate(WHEELS)]
for line in setup + ["SAVECONFIG"]:
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
if not run.stop():
    case.finish()
case.check(not any(l.startswith("sim wheels:") for l in run.lines),
           "the board sent wheel frames while no port listened for a make")
if not run.start():
    case.finish()
icom = run.connect()
start = icom.count()
reply = icom.command("LOG CCOMCONFIG")
ccom1 = icom.wait_for(lambda r: r.raw.startswith(b"CCOM1 "), 5.0, start)
case.check(ccom1 is not None and b" BYD " in ccom1.raw, "after the restart CCOM1 is %r" % (ccom1 and ccom1.raw))
reply = icom.command("LOG RAWDMIA ONNEW")
case.check(reply is not None and reply.startswith("<OK"), "LOG RAWDMIA ONNEW: reply %r" % reply)
# Wheel samples flow once the receiver knows its time from the IMU's clock, which
# a slow start-up reaches later: the window is counted from the first record.
first = icom.count()
case.check(icom.wait_for(lambda r: r.kind == "log" and r.name == "RAWDMIA", 120.0, first) is not None,
           "no RAWDMIA within 120 s of the LOG")
window = icom.count()
time.sleep(seconds)
records = icom.since(window)
run.stop()
sent = next((l for l in run.lines if l.startswith("sim wheels:")), None)
case.check(sent is not None, "no \"sim wheels:\" line at the stop: %r" % run.tail())
case.figure(sent or "no sim wheels line")

logs = [r for r in records if r.kind == "log"]
bad = [r.raw[:80] for r in logs if not r.crc_ok]
case.check(not bad, "%d logs fail their CRC, first %r" % (len(bad), bad[:3]))

dmi = [r for r in logs if r.crc_ok and r.name == "RAWDMIA"]
if case.check(len(dmi) >= seconds * RATE / 2, "%d RAWDMIA in %.0f s" % (len(dmi), seconds)):
    # The circle turns left at speed / radius: the right wheels run outside.
    w = SPEED / RADIUS
    truth = (math.hypot(w * WHEELBASE, SPEED - w * TRACK / 2), math.hypot(w * WHEELBASE, SPEED + w * TRACK / 2),
             SPEED - w * TRACK / 2, SPEED + w * TRACK / 2)
    errors = [[], [], [], []]
    masks = set()
    for r in dmi:
        for k in range(4):
            errors[k].append(int(r.fields[k]) * UNIT - truth[k])
        masks.add(int(r.fields[4], 16))
    case.figure("RAWDMIA wheel speeds against the truth over %d records (m/s): %s" % (len(dmi), "; ".join(
        "%s %.4f, worst error %+.4f" % (n.lower(), t, max(e, key=abs)) for n, t, e in zip(WHEELS, truth, errors))))
    worst = max(abs(x) for e in errors for x in e)
    case.check(worst <= TOLERANCE, "a RAWDMIA wheel speed is %.4f m/s from the truth (tolerance %.4f)" %
               (worst, TOLERANCE))
    case.check(masks == {MASK}, "RAWDMIA mask words %s, not %08X" % (sorted("%08X" % m for m in masks), MASK))

    # Receiver time: runs with the host's clock from the first record on (a
    # record stamped before the receiver knew its time would stand apart).
    ts = [r.gps_time[0] * 604800 + r.gps_time[1] for r in dmi]
    lag = [t - r.at for t, r in zip(ts, dmi)]
    span = ts[-1] - ts[0]
    rate = (len(ts) - 1) / span if span > 0 else 0.0
    steps = [b - a for a, b in zip(ts, ts[1:])]
    case.figure("RAWDMIA: %d over %.1f s of receiver time, %.2f a second; steps %.3f-%.3f s; receiver time "
                "against arrival spread over %.3f s" % (len(ts), span, rate, min(steps), max(steps),
                                                       max(lag) - min(lag)))
    case.check(max(lag) - min(lag) <= 1.0, "RAWDMIA times stray %.1f s from their arrival" % (max(lag) - min(lag)))
    case.check(min(steps) >= 0, "RAWDMIA times go back")
    # The board may pass over a tick it came to late on a loaded host (its line
    # at the stop counts them); the module loses none it was given.
    case.check(abs(rate - RATE) <= 0.1 * RATE, "RAWDMIA at %.2f a second, the car sends %.0f" % (rate, RATE))
case.finish()
