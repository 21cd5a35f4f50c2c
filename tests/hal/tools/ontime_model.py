#!/usr/bin/python3
"""A model of the log scheduler's time rule, written from its description.

Input (argv[1]), one item a line:
  sub <port> <logIndex> <trigger> <period_ms> <offset_ms>   (list order)
  ask <case> <port> <class> <group> <rate> <week> <sow>
Output: one line "<case> <logIndex>" for every entry due, in list order.

Rules: class of a log index: 0-189 -> 24, 190-291 -> 26 when inside the
group's range (0: 190-291, 1: 190-254, 2: 255-260, 3: 261-273, 4: 274-277,
5: 278-288) else 0, 292-336 -> 11, else 0; wanted class 15 takes any.
Milliseconds of week: trunc(sow * 1000 + 0.0005); a week below 0 counts as 0.
ONTIME (trigger 2): d = ms - offset; d < 0 not due; period 0 due; otherwise
m = fmod(d, period), tol = 1000 / rate * 0.5, due when |m| <= tol or
|m - period| < tol.  Every other trigger is due.  A rate below 1: nothing.
"""
import math
import sys

GROUPS = [(190, 291), (190, 254), (255, 260), (261, 273), (274, 277), (278, 288)]


def klass(index, group):
    if index < 190:
        return 24
    if index <= 291:
        if not 0 <= group <= 5:
            return 0
        lo, hi = GROUPS[group]
        return 26 if lo <= index <= hi else 0
    if index <= 336:
        return 11
    return 0


def due(sub, ms, rate):
    _, _, trigger, period, offset = sub
    if trigger != 2:
        return True
    d = ms - offset
    if d < 0:
        return False
    if period == 0:
        return True
    m = math.fmod(d, period)
    tol = 1000.0 / rate * 0.5
    return abs(m) <= tol or abs(m - period) < tol


def main():
    subs = []
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "sub":
                subs.append(tuple(int(x) for x in w[1:6]))
            elif w[0] == "ask":
                case, port, want, group, rate, week = (int(x) for x in w[1:7])
                sow = float(w[7])
                if rate < 1:
                    continue
                ms = 0 if week < 0 else int(math.trunc(sow * 1000.0 + 0.0005))
                for s in subs:
                    if s[0] != port:
                        continue
                    if want != 15 and want != klass(s[1], group):
                        continue
                    if due(s, ms, rate):
                        out.append("%d %d" % (case, s[1]))
    sys.stdout.write("".join(x + "\n" for x in out))


main()
