#!/usr/bin/python3
"""The epoch road of the running receiver, end to end: the two shipped programs
started by run.sh (data root, IPC tag and ICOM1 port of their own), the rates
set as a user sets them (SET OBSFREQ, SET PVTFREQ, SAVECONFIG, restart), and a
TCP client on ICOM1 taking BESTPOSA every solution epoch (LOG BESTPOSA ONTIME).
Beside it, in the same run, a timer process writes a line to a loopback socket
at its own rate and the same reader takes it (the machine's floor).

Latency of an epoch: from its due time to the arrival of the last byte of its
BESTPOSA.  The due time is the moment the simulated basebands make the epoch:
the log's GPS time, less the 14 s GPS-BeiDou offset, placed on the wall clock by
the board's clock file (<root>/board/clock: true BeiDou time and the platform
microsecond of one instant; the platform clock is the wall clock).  Floor
latency: from the timer's due time to the arrival of its line.

Prints epochs expected and received, the latency percentiles of both and the
road's excess over the floor per percentile, the machine's load, and with
--pop-log the epochs the MainApp stand-in took per second (its pop log).  With
--trace (and --pop-log --obs-dump for the stand-in's steps) it places each
solution epoch's steps on the road (the board's line, tFPGA's block reads and
queueing, tOBS's push into the shared block, the stand-in's pop, the end of
the solution step, the arrival) and prints each step's share and the slowest
epochs step by step; --steps FILE keeps every epoch's steps.

    /usr/bin/python3 bench/epoch_road.py --minutes 10
    /usr/bin/python3 bench/epoch_road.py --obsfreq 100 --minutes 1 --pop-log

Exit status 0 when no solution epoch was lost and the road adds at most the
goal (5 ms) at p99 over the floor, 1 otherwise.
"""
import argparse
import calendar
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import systest as st  # noqa: E402

GPS_MINUS_BDT_NS = (1356 * 604800 + 14) * 10**9
GOAL_P99_MS = 5.0
OBS_EPOCH_SIZE = 17504  # an epoch record of the stand-in's dump: time at 80, read tick at 17,488
UNIX_GPS_EPOCH = 315964800  # record times count seconds from 1970 on the GPS time scale

# The floor's writer: a process of its own, as the module is, sleeping to each
# due time on the wall clock and writing "FLOOR <due us>" to the socket.
TIMER = r"""
import socket, sys, time
port, hz, start = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
k = 0
while True:
    due = start + k / hz
    wait = due - time.time()
    if wait > 0:
        time.sleep(wait)
    try:
        s.sendall(b"FLOOR %d\r\n" % round(due * 1e6))
    except OSError:
        break
    k += 1
"""


def percentile(values, p):
    """The p-th percentile (nearest rank) of a list."""
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(round(p / 100.0 * len(v) + 0.5)) - 1))]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def read_anchor(root, after, timeout=30.0):
    """(true BeiDou ns, board us, ppm, wall us at board us 0) of the board's clock file written at or
    after `after`.  The module's ticks (trace prefixes, read ticks) count from its start: adding the
    last value gives their wall time."""
    path = os.path.join(root, "board", "clock")
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if os.stat(path).st_mtime >= after - 1.0:
                with open(path) as f:
                    bdt, us, ppm, wall0 = f.read().split()
                return int(bdt), int(us), float(ppm), int(wall0)
        except (OSError, ValueError):
            pass
        time.sleep(0.2)
    return None


def due_wall(gps_week, gps_sec, anchor):
    """Wall-clock seconds at which the epoch of a GPS time was made."""
    bdt0, us0, ppm, wall0 = anchor
    bdt = round((gps_week * 604800 + gps_sec) * 1e9) - GPS_MINUS_BDT_NS
    return (wall0 + us0 + (bdt - bdt0) / 1000.0 * (1.0 + ppm * 1e-6)) * 1e-6


def row(name, values):
    return "%-22s min %6.2f  p50 %7.2f  p99 %7.2f  p99.9 %7.2f  max %7.2f ms  (%d)" % (
        name, min(values, default=0), percentile(values, 50), percentile(values, 99), percentile(values, 99.9),
        max(values, default=0), len(values))


TRACE_LINE = re.compile(rb"^\s*(\d+\.\d+):\[HAL\] (.*)$")
BLOCK_LINE = re.compile(rb"FPGA OBS_([01]): (\d+)\.(\d{4}); dr (\d+\.\d+)")
WEEK_LINE = re.compile(rb"-----------Week \d+ Sec \d+ (\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d(?:\.\d+)?)")
# The road's steps as the module's trace and the stand-in's pop log show them, in
# order, each with what lies between it and the one before.
STAGES = [("isr0", "board: due -> master line taken"),
          ("t0", "tFPGA: wake, flag words"),
          ("read0", "tFPGA: master block read"),
          ("queued", "tFPGA: slave wait and read, pairing"),
          ("handed", "tOBS: wake, decode, shared block"),
          ("pop", "signal 48 -> stand-in pop"),
          ("packed", "solve, signal 49, solution step"),
          ("arrival", "send task, TCP, reader")]


def week_ms(sow):
    """The key of an epoch: its millisecond of the GPS week."""
    return int(round(sow * 1000.0)) % (604800 * 1000)


def trace_stages(lines, step, offset):
    """Per epoch (week_ms key) the wall times (s) of the steps the module's trace
    lines show: the master interrupt (isr0) and the end of its block read (read0),
    the slave's (isr1, read1), the queueing for tOBS (queued), the push into the
    shared block (handed), the end of tOBS's epoch (obsdone) and the end of the
    solution step's packing (packed, at the solution trace line).  `offset` (s) turns the module's
    ticks into wall time."""
    st = {}
    cur = None  # tFPGA's cycle: its lines come in order
    pushed = None  # tOBS's last push: its epoch line follows
    for raw in lines:
        m = TRACE_LINE.match(raw)
        if not m:
            continue
        ts, text = float(m.group(1)) + offset, m.group(2)
        b = BLOCK_LINE.match(text)
        if b:
            side = b.group(1)
            if side == b"0":
                sow = (int(b.group(2)) + 14) % 604800 + int(b.group(3)) * 1e-4
                cur = st.setdefault(week_ms(sow), {})
            if cur is not None:
                cur["isr" + side.decode()] = float(b.group(4)) + offset
                cur["read" + side.decode()] = ts
        elif text.startswith(b"fDelay ") and cur is not None:
            cur["paired"] = ts
        elif text.startswith(b"FPGA OBS ") and text.endswith(b" us") and cur is not None:
            cur["queued"] = ts
            cur = None
        elif text.startswith(b"ObsRead kxipc send"):
            pushed = ts
        elif text.startswith(b"-----------Week"):
            w = WEEK_LINE.match(text)
            if w:
                whole = calendar.timegm(tuple(int(w.group(i)) for i in range(1, 6)) + (0, 0, 0, 0))
                sow = (whole - UNIX_GPS_EPOCH + float(w.group(6))) % 604800
                e = st.setdefault(week_ms(round(sow / step) * step), {})
                e["obsdone"] = ts
                if pushed is not None:
                    e["handed"] = pushed
            pushed = None
        elif b": RTK Pos Rtl" in text:
            try:
                sow = float(text.split(b":")[0])
            except ValueError:
                continue
            st.setdefault(week_ms(sow), {})["packed"] = ts
    return st


def print_stages(arrivals, st, slowest=12, path=None):
    """Where each solution epoch's time went: per step of the road the
    percentiles of its share over all epochs, and the steps of the slowest;
    with a path, every epoch's steps (ms after its due time) as a table there."""
    rows = []
    for key, (due, at) in arrivals.items():
        e = dict(st.get(key, {}))
        e["arrival"] = at
        rows.append((key, due, e))
    if not rows:
        return
    names = [n for n, _ in STAGES] + ["isr1", "read1"]
    if path:
        with open(path, "w") as f:
            f.write("gps_s " + " ".join(names) + "\n")
            for key, due, e in sorted(rows, key=lambda r: r[0]):
                f.write("%.3f " % (key / 1000.0) +
                        " ".join("%.3f" % ((e[n] - due) * 1e3) if n in e else "-" for n in names) + "\n")
    print("the road step by step (ms; each step from the one before it, over %d solution epochs):" % len(rows))
    for k, (name, what) in enumerate(STAGES):
        d = []
        for _, due, e in rows:
            if name not in e:
                continue
            # from the latest earlier step this epoch shows (its due time when none)
            start = next((e[n] for n, _ in reversed(STAGES[:k]) if n in e), due)
            d.append((e[name] - start) * 1e3)
        print("  " + row("%-7s %s" % (name, what), d))
    rows.sort(key=lambda r: -(r[2]["arrival"] - r[1]))
    print("slowest epochs, each step's time after the due time (ms), slave line and read beside:")
    print("  %-10s" % "GPS s" + "".join("%8s" % n for n in names))
    for key, due, e in rows[:slowest]:
        cells = ["%8.2f" % ((e[n] - due) * 1e3) if n in e else "%8s" % "-" for n in names]
        print("  %-10.3f" % (key / 1000.0) + "".join(cells))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--minutes", type=float, default=10.0, help="measured time (default 10)")
    ap.add_argument("--obsfreq", type=int, default=20, help="SET OBSFREQ (default 20)")
    ap.add_argument("--pvtfreq", type=int, default=10, help="SET PVTFREQ (default 10)")
    ap.add_argument("--ontime", type=float, default=None, help="BESTPOSA ONTIME (default 1 / pvtfreq)")
    ap.add_argument("--floor-hz", type=float, default=20.0, help="the floor timer's rate (default 20)")
    ap.add_argument("--settle", type=float, default=60.0, help="longest wait for the first fix (s)")
    ap.add_argument("--pop-log", action="store_true", help="count the epochs the stand-in takes")
    ap.add_argument("--obs-dump", action="store_true",
                    help="with --pop-log: each epoch the stand-in takes, placed on the road (short runs: 17.5 kB "
                    "an epoch)")
    ap.add_argument("--trace", metavar="FILE",
                    help="the module's trace text (ICOM3 in output mode LOG) written to FILE")
    ap.add_argument("--steps", metavar="FILE",
                    help="with --trace and --pop-log --obs-dump: every solution epoch's steps, ms after its due "
                    "time, as a table in FILE (and the floor's lines, due time and latency, in FILE.floor)")
    ap.add_argument("--keep", metavar="DIR", help="copy the run's data root to DIR at the end")
    args = ap.parse_args()
    ontime = args.ontime or 1.0 / args.pvtfreq
    interval = max(ontime, 1.0 / args.pvtfreq)

    case = st.Case("epoch_road")
    env = {"RCV_MAINAPP_POP_LOG": "pop.log"} if args.pop_log else {}
    if args.pop_log and args.obs_dump:
        env["RCV_MAINAPP_OBS_DUMP"] = "obs.dump"
    run = st.Run(case, env=env)
    load_before = load()
    if not run.start():
        case.finish()
    icom = run.connect()
    icom3 = st.free_port()
    setup = ["SET OBSFREQ %d" % args.obsfreq, "SET PVTFREQ %d" % args.pvtfreq]
    if args.trace:
        setup += ["ICOMCONFIG ICOM3 TCP :%d" % icom3, "INTERFACEMODE ICOM3 NONE LOG"]
    for line in setup + ["SAVECONFIG"]:
        reply = icom.command(line)
        if not case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply)):
            case.finish()
    if not run.stop():
        case.finish()
    pop_log = os.path.join(run.root, "pop.log")
    obs_dump = os.path.join(run.root, "obs.dump")
    for path in (pop_log, obs_dump):
        if os.path.exists(path):
            os.unlink(path)
    started = time.time()
    if not run.start():
        case.finish()
    anchor = read_anchor(run.root, started)
    if not case.check(anchor is not None, "no board clock file in %s" % run.root):
        case.finish()

    # The floor: a listening socket the timer process connects to, read by a Port.
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    timer = subprocess.Popen(["/usr/bin/python3", "-c", TIMER, str(lsock.getsockname()[1]), str(args.floor_hz),
                              "%.6f" % (time.time() + 1.0)])
    conn, _ = lsock.accept()
    lsock.close()
    floor = st.Port("floor", conn.fileno(), conn)

    traces = run.connect(icom3, "ICOM3") if args.trace else None
    icom = run.connect()
    reply = icom.command("LOG BESTPOSA ONTIME %g" % ontime)
    if not case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA: reply %r" % reply):
        case.finish()
    first = icom.wait_for(st.computed, args.settle)
    if not case.check(first is not None, "no computed solution within %.0f s" % args.settle):
        timer.kill()
        case.finish()
    t0 = time.time() + 2.0  # the measured window starts a little after the first fix
    t1 = t0 + args.minutes * 60.0
    print("first fix %.1f s after the restart; measuring %.1f min" % (first.at - started, args.minutes), flush=True)
    mid_load = None
    while time.time() < t1 + 1.0:
        time.sleep(1.0)
        if mid_load is None and time.time() > (t0 + t1) / 2:
            mid_load = load()
        if run.proc.poll() is not None:
            case.check(False, "the receiver ended during the run: %r" % run.tail())
            break
    records = icom.since()
    floor_lines = floor.since()
    raised = {}  # master epoch (BeiDou second of week, 1e-4 s) -> wall time its line was taken
    trace_lines = []
    if traces:
        with open(args.trace, "wb") as f:
            for r in traces.since():
                f.write(b"%.6f " % r.at + r.raw + b"\n")
                trace_lines.append(r.raw)
                m = re.search(rb"FPGA OBS_0: (\d+)\.(\d{4}); dr (\d+\.\d+)", r.raw)
                if m:
                    raised[(int(m.group(1)), int(m.group(2)))] = float(m.group(3)) + anchor[3] * 1e-6
    timer.kill()
    timer.wait()
    floor.close()
    pops = []
    if os.path.exists(pop_log):
        with open(pop_log) as f:
            # the module's read tick, the stand-in's pop in wall microseconds (then the epoch's time)
            pops = [(int(w[0]) + anchor[3], int(w[1])) for w in (line.split() for line in f) if len(w) >= 2]
    epochs = []  # (GPS seconds of the epoch, read us) of each epoch the stand-in took
    if os.path.exists(obs_dump):
        with open(obs_dump, "rb") as f:
            while True:
                rec = f.read(OBS_EPOCH_SIZE)
                if len(rec) < OBS_EPOCH_SIZE:
                    break
                t, frac = struct.unpack_from("<qd", rec, 80)
                (tick,) = struct.unpack_from("<Q", rec, 17488)
                epochs.append((t - UNIX_GPS_EPOCH + frac, tick + anchor[3]))
    run.stop()
    if args.keep:
        shutil.copytree(run.root, args.keep, dirs_exist_ok=True)

    # The road: computed BESTPOSA whose epoch fell in the window.
    logs = [r for r in records if r.kind == "log" and r.name == "BESTPOSA"]
    bad = [r for r in logs if not r.crc_ok]
    case.check(not bad, "%d BESTPOSA fail their CRC" % len(bad))
    seen = {}
    arrivals = {}  # week_ms key -> (due, arrival) of each computed solution epoch in the window
    other = 0
    for r in logs:
        if not r.crc_ok:
            continue
        week, sec = r.gps_time
        due = due_wall(week, sec, anchor)
        if not t0 <= due < t1:
            continue
        if not st.computed(r):
            other += 1
            continue
        tick = round((week * 604800 + sec) / interval)
        if tick in seen:
            case.check(False, "epoch at GPS second %.3f logged twice" % sec)
            continue
        seen[tick] = (r.at - due) * 1000.0
        arrivals[week_ms(sec)] = (due, r.at)
    ticks = sorted(seen)
    expected = int(round((t1 - t0) / interval))
    missing = []
    if ticks:
        missing = sorted(set(range(ticks[0], ticks[-1] + 1)) - set(ticks))
    road = list(seen.values())

    # The floor: lines whose due time fell in the window.
    flo = []
    flo_at = []  # (due, latency ms) of each floor line
    for r in floor_lines:
        if r.raw.startswith(b"FLOOR "):
            due = int(r.raw.split()[1]) * 1e-6
            flo_at.append((due, (r.at - due) * 1000.0))
            if t0 <= due < t1:
                flo.append((r.at - due) * 1000.0)
    floor_expected = int(round((t1 - t0) * args.floor_hz))
    if args.steps:
        with open(args.steps + ".floor", "w") as f:
            f.writelines("%.6f %.3f\n" % (due, ms) for due, ms in flo_at)

    print("rates: OBSFREQ %d, PVTFREQ %d, BESTPOSA ONTIME %g; window %.1f min" %
          (args.obsfreq, args.pvtfreq, ontime, (t1 - t0) / 60.0))
    print("load average (1, 5, 15 min): before %s, mid-run %s, after %s; %d cores" %
          (load_before, mid_load, load(), os.cpu_count()))
    print("road epochs: expected %d, received %d computed, %d missing between first and last, "
          "%d without a computed solution" % (expected, len(road), len(missing), other))
    if missing:
        print("  first missing at GPS seconds %s" % ["%.3f" % (m * interval % 604800) for m in missing[:8]])
        # Each lost epoch beside the floor at that moment: the floor's worst latency
        # within one observation interval of the epoch's due time, and with --trace
        # how late the master's line was taken for the first epoch read after it.
        step = 1.0 / args.obsfreq
        for m in missing[:20]:
            due = due_wall(0, m * interval, anchor)
            near = [v for d, v in flo_at if abs(d - due) <= max(step, 1.0 / args.floor_hz)]
            line = "  lost %.3f: floor worst %.1f ms nearby" % (m * interval % 604800, max(near, default=float("nan")))
            if raised:
                bdt_units = round(((m * interval - 14.0) % 604800) * 1e4)
                unit = round(step * 1e4)
                for k in range(0, 20):
                    key = ((bdt_units + k * unit) // 10000, (bdt_units + k * unit) % 10000)
                    if key in raised:
                        late = (raised[key] - due) * 1e3 - k * step * 1e3
                        line += "; first epoch read after it: +%d, its line taken %.1f ms after due" % (k, late)
                        break
            print(line)
    print("floor lines: expected %d, received %d" % (floor_expected, len(flo)))
    print(row("road latency", road))
    print(row("floor latency", flo))
    excess = {p: percentile(road, p) - percentile(flo, p) for p in (50, 99, 99.9)}
    print("road minus floor                   p50 %7.2f  p99 %7.2f  p99.9 %7.2f ms" % (excess[50], excess[99], excess[99.9]))
    worst = sorted(seen.items(), key=lambda kv: -kv[1])[:5]
    print("slowest epochs: %s" % ", ".join("%.3f s %.1f ms" % (t * interval % 604800, v) for t, v in worst))
    if pops:
        per = {}
        for read_us, pop_us in pops:
            if t0 <= pop_us * 1e-6 < t1:
                per[int(pop_us * 1e-6)] = per.get(int(pop_us * 1e-6), 0) + 1
        whole = sorted(per.values())
        waits = [(p - r) / 1000.0 for r, p in pops if t0 <= p * 1e-6 < t1]
        print("stand-in: %d epochs popped in the window, per whole second min %s median %s max %s (of %d made)" %
              (sum(per.values()), whole[0] if whole else 0, whole[len(whole) // 2] if whole else 0,
               whole[-1] if whole else 0, args.obsfreq))
        print(row("read -> pop", waits))
    if epochs and pops:  # the same epochs in the same order (a last one may be cut at the stop)
        step = 1.0 / args.obsfreq
        made, reads, popped = {}, [], []
        for (gps, read_us), (_, pop_us) in zip(epochs, pops):
            due = due_wall(0, gps, anchor)
            if t0 <= due < t1:
                made[round(gps / step)] = gps
                reads.append(read_us * 1e-3 - due * 1e3)
                popped.append(pop_us * 1e-3 - due * 1e3)
        k = sorted(made)
        gaps = sorted(set(range(k[0], k[-1] + 1)) - set(k)) if k else []
        print("stand-in epochs: expected %d, taken %d, %d missing between first and last%s" %
              (int(round((t1 - t0) * args.obsfreq)), len(made), len(gaps),
               (", first at GPS seconds %s" % ["%.3f" % (g * step % 604800) for g in gaps[:8]]) if gaps else ""))
        print(row("due -> read", reads))
        print(row("due -> pop", popped))

    if trace_lines or (epochs and pops):
        steps = trace_stages(trace_lines, 1.0 / args.obsfreq, anchor[3] * 1e-6)
        for (gps, read_us), (_, pop_us) in zip(epochs, pops):
            e = steps.setdefault(week_ms(gps % 604800), {})
            e["t0"], e["pop"] = read_us * 1e-6, pop_us * 1e-6
        print_stages(arrivals, steps, path=args.steps)

    case.check(len(road) >= expected and not missing, "solution epochs lost: expected %d, received %d" %
               (expected, len(road)))
    case.check(len(flo) >= floor_expected, "floor lines lost: expected %d, received %d" %
               (floor_expected, len(flo)))
    case.check(excess[99] <= GOAL_P99_MS, "the road adds %.2f ms at p99 (goal %.1f)" % (excess[99], GOAL_P99_MS))
    case.finish()


if __name__ == "__main__":
    main()
