"""The basebands' epochs on their way to MainApp, as the simulated board and the
stand-in list them.

The board lists at the stop each epoch it lost (RCV_SIM_EPOCH_LOG): put out
more than a quarter interval late ("late"), or put out over while still unread,
for the board's own lateness ("overwritten-late"), while the module's reader
waited runnable for the host's processor ("overwritten-starved"), or with
neither ("overwritten": the module did not read it in time), each at the time
the module stamps the epoch; an "overwritten" line goes on with what the
module's reader waited on when the next epoch came (state letter, kernel
routine, system call, major page faults), then the interrupt thread's.  The first three are the host's
loss; the last is the module's.  The stand-in adds a line per epoch it takes to its pop log
(RCV_MAINAPP_POP_LOG), with the epoch's time and, at the pop, its own processor time, its
time waiting runnable for a processor and its time spent on that log.  MainApp's epoch ring
holds RING_HELD epochs unread; the module's next one drops them all (the ring starts again).
The module lists at the stop each epoch it lost after reading it (RCV_MODULE_EPOCH_LOG):
dropped from tOBS's queue ("queue-dropped"), from MainApp's ring ("ring-dropped"), or
refused by that ring ("refused")."""
import bisect
import os

EPOCH_LOG = "sim_epochs_lost.txt"
POP_LOG = "pops.txt"
MODULE_LOG = "module_epochs_lost.txt"
ENV = {"RCV_SIM_EPOCH_LOG": EPOCH_LOG, "RCV_MAINAPP_POP_LOG": POP_LOG, "RCV_MODULE_EPOCH_LOG": MODULE_LOG}
HOST_KINDS = ("late", "overwritten-late", "overwritten-starved")
RING_HELD = 19


def lost(run):
    """(GPS seconds since week 0, kind, baseband, the reader's wait) of each
    epoch the board listed, by time."""
    out = []
    try:
        with open(os.path.join(run.root, EPOCH_LOG)) as f:
            for line in f:
                kind, side, week, sow, *wait = line.split(None, 4)
                out.append((int(week) * 604800.0 + float(sow), kind, int(side), " ".join(wait).strip()))
    except FileNotFoundError:
        pass
    return sorted(out)


def module_lost(run):
    """(GPS seconds since week 0, kind) of each epoch the module listed lost, by time."""
    out = []
    try:
        with open(os.path.join(run.root, MODULE_LOG)) as f:
            for line in f:
                kind, week, sow = line.split()
                out.append((int(week) * 604800.0 + float(sow), kind))
    except FileNotFoundError:
        pass
    return sorted(out)


def clear_pops(run):
    """Starts the pop log afresh (before a start on the same data root)."""
    try:
        os.unlink(os.path.join(run.root, POP_LOG))
    except FileNotFoundError:
        pass


def pop_records(run):
    """(GPS seconds since week 0, pop time, processor time, time waiting runnable,
    time spent logging; the last four in microseconds) of each epoch the stand-in
    took, in its order."""
    out = []
    try:
        with open(os.path.join(run.root, POP_LOG)) as f:
            for line in f:
                w = line.split()
                if len(w) == 7:
                    out.append((int(w[2]) * 604800.0 + float(w[3]), int(w[1]), int(w[4]), int(w[5]), int(w[6])))
    except FileNotFoundError:
        pass
    return out


def pops(run):
    """GPS seconds since week 0 of each epoch the stand-in took, in its order."""
    return [r[0] for r in pop_records(run)]


def ring_refills(run, interval):
    """The stretches (first and last GPS seconds, both excluded) between two
    epochs the stand-in took one after the other, each with whether the host's
    keeping it off the processor let the ring start again there, and with its
    pop gap, wait for a processor and processor time (ms).  A new start drops
    RING_HELD epochs put between the two, so they are more than RING_HELD
    epochs apart; and without that wait (and its own logging), the stand-in would
    have taken the next epoch before the ring held RING_HELD."""
    out = []
    recs = pop_records(run)
    for a, b in zip(recs, recs[1:]):
        if b[0] - a[0] < 1.5 * interval:
            continue
        gap, waited, ran, logging = b[1] - a[1], b[3] - a[3], b[2] - a[2], b[4] - a[4]
        host = b[0] - a[0] > (RING_HELD + 0.5) * interval and gap - waited - logging < RING_HELD * interval * 1e6
        out.append((a[0], b[0], host, (round(gap / 1e3, 1), round(waited / 1e3, 1), round(ran / 1e3, 1))))
    return out


def near(listed, t, reach, kinds=HOST_KINDS):
    """The listed epochs of the given kinds (either baseband) within reach seconds of t."""
    i = bisect.bisect_left(listed, (t - reach,))
    found = []
    while i < len(listed) and listed[i][0] <= t + reach:
        if listed[i][1] in kinds:
            found.append(listed[i])
        i += 1
    return found


def check_every_epoch(case, run, taken, interval, begin, end):
    """Every epoch of the grid of interval seconds from begin to end (GPS
    seconds) reached the stand-in (taken: the epoch times it took then) once,
    unless the board lists it (on either baseband) lost to the host and the
    module does not list it lost after reading it, or the module lists it
    dropped by MainApp's ring where the host kept the stand-in off the processor."""
    listed = lost(run)
    step = round(interval * 10000)
    grid = set(range(round(begin * 10000) // step * step, round(end * 10000) + 1, step))
    seen = [round(t * 10000 / step) * step for t in taken if begin - interval / 2 <= t <= end + interval / 2]
    missing = sorted(grid - set(seen))
    # an epoch the module lists as lost after reading it was not lost by the board
    dropped = module_lost(run)
    why = {m: next((k for _, k in near(dropped, m / 10000.0, interval / 4, ("queue-dropped", "ring-dropped",
                                                                           "refused"))), "not listed")
           for m in missing}
    unexcused = [m for m in missing if why[m] != "not listed" or not near(listed, m / 10000.0, interval / 4)]
    # of those, only the ones MainApp's ring dropped where the stand-in, not the
    # module, let the ring start again
    refills = ring_refills(run, interval)
    around = {m: next((r for r in refills if r[0] < m / 10000.0 < r[1]), None) for m in unexcused}
    starved = [m for m in unexcused if why[m] == "ring-dropped" and around[m] and around[m][2]]
    unexcused = [m for m in unexcused if m not in starved]
    module = [e for e in listed if e[1] == "overwritten" and begin <= e[0] <= end]
    case.figure("epochs of the window %.1f s: %d on the grid, %d reached MainApp, %d missing (%d lost to the "
                "host by the board's list, %d dropped by MainApp's ring while the stand-in was kept off the "
                "processor); the board lists %d overwritten unread with no excuse%s" %
                (end - begin, len(grid), len(set(seen)), len(missing), len(missing) - len(unexcused) - len(starved),
                 len(starved), len(module),
                 "".join(", %.2f on %d with its reader %s" % (t % 604800, side, wait or "unknown")
                         for t, _, side, wait in module[:5])))
    every_kind = HOST_KINDS + ("overwritten",)
    case.check(not unexcused, "%d epochs never reached MainApp with no loss to the host to excuse them, "
               "first at GPS seconds %s (the module's list: %s; the board lists within five epochs, as kind, "
               "baseband, ms from it: %s; the stand-in's pops around them, as gap, wait for a processor, processor "
               "time in ms: %s)" %
               (len(unexcused), ["%.2f" % (m / 10000.0 % 604800) for m in unexcused[:5]],
                [why[m] for m in unexcused[:5]],
                [[(k, side, round((t - m / 10000.0) * 1e3, 1)) + ((wait,) if wait else ())
                  for t, k, side, wait in near(listed, m / 10000.0, 5 * interval, every_kind)]
                 for m in unexcused[:5]],
                [around[m][3] if around[m] else None for m in unexcused[:5]]))
    case.check(len(seen) == len(set(seen)), "%d epochs reached MainApp twice" % (len(seen) - len(set(seen))))
