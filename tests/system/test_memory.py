#!/usr/bin/python3
"""Memory of a run: the module's resident set (VmRSS of /proc/<pid>/status),
from 20 s after its start (start-up done) to the end of the run, with a position
log flowing on ICOM1, grows by less than a one-off allowance plus a rate: a leak
of 0.5 MB a minute shows even at the CI length.

Measured at the CI length (1.5 min): a sound module grows by about 300 kB over
the 70 s window (a creep of about 70 kB a minute and one allocation of about
210 kB near the end of its first minute); with 0.5 MB a minute leaked it grows by
about 890 kB.  The bound there is 300 kB + 256 kB a minute x 70 s = 600 kB."""
import time

import systest as st

WARM = 20.0  # s from the module's start: start-up's allocations are done
ONE_OFF_KB = 300  # allocations made once (buffers, tables) after start-up
RATE_KB_PER_MIN = 256  # half the smallest leak the case must catch
SAMPLE = 5.0

case = st.Case("memory")
seconds = st.minutes(1.5) * 60
run = st.Run(case)
if not run.start():
    case.finish()
pid = run.module_pid()
t0 = st.proc_start_wall(pid)
icom = run.connect()
reply = icom.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 1: reply %r" % reply)
samples = []
while time.time() - t0 < seconds:
    samples.append((time.time() - t0, st.rss_kb(pid)))
    time.sleep(SAMPLE)
samples.append((time.time() - t0, st.rss_kb(pid)))
logs = len([r for r in icom.since() if r.kind == "log" and r.name == "BESTPOSA"])
run.stop()

after = [(t, kb) for t, kb in samples if t >= WARM]
if case.check(len(after) >= 2, "the run was too short to measure (%d samples after %.0f s)" % (len(after), WARM)):
    base = after[0][1]
    peak = max(kb for _, kb in after)
    limit = ONE_OFF_KB + RATE_KB_PER_MIN * (after[-1][0] - after[0][0]) / 60.0
    case.figure("RSS %.0f kB at %.0f s, %.0f kB at %.0f s, peak %.0f kB (bound %.0f kB); %d logs" %
                (base, after[0][0], after[-1][1], after[-1][0], peak, base + limit, logs))
    case.check(peak - base < limit, "RSS grew by %d kB (bound %.0f kB) from %.0f s on (%d kB at %.0f s, %d kB at %.0f s)" %
               (peak - base, limit, WARM, base, after[0][0], after[-1][1], after[-1][0]))
case.check(logs > 0, "no BESTPOSA reached ICOM1")
case.finish()
