#!/usr/bin/python3
"""Higher rates as a user sets them: SET OBSFREQ 20 and SET PVTFREQ 10, then
SAVECONFIG and a restart (rates take effect at the next start).  With
BESTPOSA ONTIME 0.1 on ICOM1, from the first computed solution on, every tenth
of a second brings one computed solution: ten a second, none missing, none
with a made-up position (0 N 0 E or far from the scenario's position)."""
import time

import systest as st

SETTLE = 30.0
NEAR_M = 50.0  # a computed solution, not a zero-filled record; accuracy is the default run's case

case = st.Case("rates")
truth, _ = st.scenario()
seconds = st.minutes(0.5) * 60
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
for line in ("SET OBSFREQ 20", "SET PVTFREQ 10", "SAVECONFIG"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
if not run.stop() or not run.start():
    case.finish()
icom = run.connect()
reply = icom.command("LOG BESTPOSA ONTIME 0.1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 0.1: reply %r" % reply)
t0 = time.time()
time.sleep(seconds)
records = icom.since()
run.stop()

logs = [r for r in records if r.kind == "log" and r.name == "BESTPOSA"]
bad = [r for r in logs if not r.crc_ok]
case.check(not bad, "%d BESTPOSA fail their CRC" % len(bad))
logs = [r for r in logs if r.crc_ok]
first = next((i for i, r in enumerate(logs) if st.computed(r)), None)
if case.check(first is not None, "no computed solution in %.0f s (%d BESTPOSA)" % (seconds, len(logs))):
    case.check(logs[first].at - t0 <= SETTLE, "the first computed solution came %.1f s after the LOG" %
               (logs[first].at - t0))
    after = logs[first:]
    zero = [r for r in after if abs(float(r.fields[2])) < 1e-9 and abs(float(r.fields[3])) < 1e-9]
    case.check(not zero, "%d records at 0 N 0 E (%s)" % (len(zero), sorted({tuple(r.fields[:2]) for r in zero})))
    other = [r for r in after if not st.computed(r)]
    case.check(not other, "%d of %d records after the first fix carry no computed solution (%s)" %
               (len(other), len(after), sorted({tuple(r.fields[:2]) for r in other})))
    good = [r for r in after if st.computed(r)]
    errors = st.geodetic_errors([st.bestpos_llh(r) for r in good], truth)
    far = [e for e in errors if e > NEAR_M]
    case.check(not far, "%d computed positions more than %.0f m from the truth" % (len(far), NEAR_M))
    tenths = [round((r.gps_time[0] * 604800 + r.gps_time[1]) * 10) for r in good]
    span = tenths[-1] - tenths[0] + 1
    missing = sorted(set(range(tenths[0], tenths[-1] + 1)) - set(tenths))
    per_second = {}
    for t in tenths:
        per_second[t // 10] = per_second.get(t // 10, 0) + 1
    whole = list(per_second.values())[1:-1]
    case.figure("solutions expected %d, received %d computed of %d logs; per whole second min %s max %s" %
                (span, len(set(tenths)), len(after), min(whole, default=0), max(whole, default=0)))
    case.check(not missing, "%d tenths of a second without a computed solution, first at GPS second %s" %
               (len(missing), ["%.1f" % (m / 10.0 % 604800) for m in missing[:5]]))
    case.check(len(tenths) == len(set(tenths)), "%d epochs logged twice" % (len(tenths) - len(set(tenths))))
    case.check(len(after) >= seconds * 10 * 0.7, "only %d records in %.0f s" % (len(after), seconds))
case.finish()
