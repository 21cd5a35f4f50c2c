#!/usr/bin/python3
"""Epochs over a run: with BESTPOSA ONTIME 1 on ICOM1, every second from the
first computed solution to the end of the run brings one computed solution
(none missing, none repeated), each log with a good CRC."""
import time

import systest as st

SETTLE = 30.0  # s from ICOM1 coming up to the first computed solution

case = st.Case("epochs")
seconds = st.minutes(0.5) * 60
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
reply = icom.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 1: reply %r" % reply)
t0 = time.time()
time.sleep(seconds)
records = icom.since()
run.stop()

logs = [r for r in records if r.kind == "log" and r.name == "BESTPOSA"]
bad = [r for r in logs if not r.crc_ok]
case.check(not bad, "%d BESTPOSA fail their CRC" % len(bad))
good = [r for r in logs if st.computed(r)]
if case.check(good, "no computed solution in %.0f s (%d BESTPOSA)" % (seconds, len(logs))):
    case.check(good[0].at - t0 <= SETTLE, "the first computed solution came %.1f s after the LOG" % (good[0].at - t0))
    first = next(i for i, r in enumerate(logs) if st.computed(r))
    after = logs[first:]
    stamps = [round(r.gps_time[0] * 604800 + r.gps_time[1], 3) for r in after]
    span = int(round(stamps[-1] - stamps[0])) + 1
    have = {s for s, r in zip(stamps, after) if st.computed(r)}
    missing = [s for s in (stamps[0] + k for k in range(span)) if round(s, 3) not in have]
    case.figure("epochs expected %d, received %d computed, %d logs" % (span, len(have), len(after)))
    case.check(not missing, "%d solution seconds missing, first at GPS second %s" %
               (len(missing), ["%.3f" % (m % 604800) for m in missing[:5]]))
    case.check(len(stamps) == len(set(stamps)), "%d seconds logged twice" % (len(stamps) - len(set(stamps))))
    case.check(time.time() - after[-1].at < 5, "the logs stopped %.0f s before the end" % (time.time() - after[-1].at))
case.finish()
