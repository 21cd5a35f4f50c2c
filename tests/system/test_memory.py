#!/usr/bin/python3
"""Memory of a run: the module's resident set (VmRSS of /proc/<pid>/status),
once the first minute is over, grows by less than 1 MB over the rest of the
run, with a position log flowing on ICOM1."""
import time

import systest as st

LIMIT_KB = 1024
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

after = [(t, kb) for t, kb in samples if t >= 60.0]
if case.check(len(after) >= 2, "the run was too short to measure (%d samples after the first minute)" % len(after)):
    base = after[0][1]
    peak = max(kb for _, kb in after)
    case.figure("RSS %.0f kB at %.0f s, %.0f kB at %.0f s, peak %.0f kB; %d logs" %
                (base, after[0][0], after[-1][1], after[-1][0], peak, logs))
    case.check(peak - base < LIMIT_KB, "RSS grew by %d kB after the first minute (%d kB at %.0f s, %d kB at %.0f s)" %
               (peak - base, base, after[0][0], after[-1][1], after[-1][0]))
case.check(logs > 0, "no BESTPOSA reached ICOM1")
case.finish()
