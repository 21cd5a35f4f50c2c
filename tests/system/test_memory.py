#!/usr/bin/python3
"""Memory of a run: the module's resident set (VmRSS of /proc/<pid>/status),
from 20 s after its start (start-up done) to the end of the run, grows by less
than a one-off allowance plus a rate: a leak of 0.5 MB a minute shows even at
the CI length.  Two receivers run side by side for the same time:

  - one as run.sh starts it, with a position log flowing on ICOM1;
  - one with an IMU (SETINSTYPE IMU-3, SAVECONFIG and a restart) on a vehicle
    driving a circle, its INS navigating, with the IMU's and the INS's logs at
    20 Hz and every sample (RAWIMUA ONNEW) flowing on ICOM1.

Measured at the CI length (1.5 min): a sound module grows by about 230 kB over
the 70-80 s window, without the IMU and with it (once a minute the allocator's
arenas give their free pages back; with the IMU they crept by some 70 kB a
minute before); with 0.5 MB a minute leaked on the IMU's path the IMU run grows
by about 890 kB.  The bound there is 300 kB + 256 kB a minute x 70 s = 600 kB."""
import time

import systest as st
import vehicle as vh

WARM = 20.0  # s from the module's start: start-up's allocations are done
ONE_OFF_KB = 300  # allocations made once (buffers, tables) after start-up
RATE_KB_PER_MIN = 256  # half the smallest leak the case must catch
SAMPLE = 5.0
IMU_LOGS = ("LOG BESTPOSA ONTIME 1", "LOG RAWIMUA ONNEW", "LOG CORRIMUDATAA ONTIME 0.05", "LOG INSPVAA ONTIME 0.05",
            "LOG INSPVAXA ONTIME 0.05", "LOG INSSTDEVA ONTIME 1")

case = st.Case("memory")
seconds = st.minutes(1.5) * 60
plain = st.Run(case)
imu = st.Run(case, env=dict(RCV_SIM_TRAJECTORY="circle 50 10 30"))
if not plain.start() or not imu.start() or not vh.set_imu_type(case, imu, "IMU-3"):
    case.finish()
runs = []
for name, run, lines in (("plain", plain, ("LOG BESTPOSA ONTIME 1",)), ("IMU", imu, IMU_LOGS)):
    pid = run.module_pid()
    icom = run.connect()
    for line in lines:
        reply = icom.command(line)
        case.check(reply is not None and reply.startswith("<OK"), "%s: %s: reply %r" % (name, line, reply))
    runs.append((name, run, pid, st.proc_start_wall(pid), icom, []))
end = max(t0 for _, _, _, t0, _, _ in runs) + seconds
while True:
    for _, _, pid, t0, icom, samples in runs:
        samples.append((time.time() - t0, st.rss_kb(pid)))
        icom.since()
    if time.time() >= end:
        break
    time.sleep(min(SAMPLE, max(0.0, end - time.time())))
for name, run, pid, t0, icom, samples in runs:
    logs = len([r for r in icom.since() if r.kind == "log"])
    run.stop()
    after = [(t, kb) for t, kb in samples if t >= WARM]
    if not case.check(len(after) >= 2, "%s: the run was too short to measure (%d samples after %.0f s)" %
                      (name, len(after), WARM)):
        continue
    base = after[0][1]
    peak = max(kb for _, kb in after)
    limit = ONE_OFF_KB + RATE_KB_PER_MIN * (after[-1][0] - after[0][0]) / 60.0
    case.figure("%s: RSS %.0f kB at %.0f s, %.0f kB at %.0f s, peak %.0f kB (bound %.0f kB); %d logs" %
                (name, base, after[0][0], after[-1][1], after[-1][0], peak, base + limit, logs))
    case.check(peak - base < limit, "%s: RSS grew by %d kB (bound %.0f kB) from %.0f s on (%d kB at %.0f s, %d kB at "
               "%.0f s)" % (name, peak - base, limit, WARM, base, after[0][0], after[-1][1], after[-1][0]))
    case.check(logs > 0, "%s: no log reached ICOM1" % name)
case.finish()
