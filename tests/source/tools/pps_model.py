"""A second rendering of one PPS steering step's arithmetic, written from the
description of the steering alone (not from the module's code).

Input (argv[1]): one step per line, "new bias p" where new is 1 when a solution
bias arrives before the step (bias in seconds; ignored otherwise) and p is the
master's PPS difference in seconds read in the step.  The PPS offset is -800 ns,
no time step is pending, check mode is off.  Output: one line per step with the
counts per second written, 0 when none.
"""
import math
import sys

F = 46875000.0


def rnd(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


class Stat:
    def __init__(self):
        self.m = self.m2 = 0.0
        self.n = 0
        self.base = 0.0
        self.has_base = False

    def add(self, v):
        if not self.has_base:
            self.base, self.has_base = math.floor(v), True
        self.n += 1
        self.m += ((v - self.base) - self.m) / self.n
        self.m2 += ((v - self.base) ** 2 - self.m2) / self.n

    def mean(self):
        return self.m + self.base


state = dict(bias=0.0, rate=0.0, fresh=0, extra=0, started=0)
stat = Stat()
xin = yout = 0.0
ring, first, wr, rp, rec = [0] * 1800, 0, 0, 0, 0

for line in open(sys.argv[1]):
    if not line.strip():
        continue
    new, b, p = line.split()
    if new == "1":
        if state["started"] and state["extra"] == 0:
            change = float(b) - state["bias"]
            if abs(change) < 5e-5:
                if stat.n >= 100:
                    m = stat.mean()
                    stat = Stat()
                    stat.add(m)
                stat.add(change - state["rate"])
                state["rate"] = change
        state["extra"], state["fresh"], state["bias"] = 0, 1, float(b)
    err = 800e-9
    counts = 0
    if not state["fresh"] and state["extra"] > 100:
        if wr != first:
            counts = ring[rp]
            rp = (rp + 1) % 1800
            if rp == wr:
                rp = first
        rec = 0
    else:
        if not state["fresh"]:
            state["extra"] += 1
            n = state["extra"]
            state["bias"] += state["rate"] + stat.mean() * (2 * n - 1) / 2
        err += float(p) - state["bias"]
        if abs(err) > 0.00055:
            print(0)
            continue
        out = 0.832 * err - 0.582 * xin + yout
        xin, yout = err, out
        counts = rnd(F * (1 - out))
        if state["fresh"]:
            if abs(err) < 5e-8:
                if not state["started"]:
                    state["started"] = 1
                    stat = Stat()
                if not rec:
                    first = wr = rp = 0
                ring[wr] = counts
                wr = (wr + 1) % 1800
                if wr == first:
                    first = (wr + 1) % 1800
                    rp = first
                rec = 1
            else:
                rec, first, wr, rp, state["started"] = 0, 0, 0, 0, 0
    state["fresh"] = 0
    print(counts)
