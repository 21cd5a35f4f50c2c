#!/usr/bin/python3
"""A closed PPS steering loop in lock step with the module's: an independent model,
written from the description of the board and of the steering alone, of one
baseband (oscillator, time counter, PPS timer and its latch) and of the
once-a-second steps (re-arming with a PPS reset and two skipped steps, then the
second-order loop filter on the PPS error), fed the same truth as the module.

usage: pps_closed_loop.py BIASES PPM OFFSET TICPHASE [STEPAT]
  BIASES    one line per step: "n bias" (the solution's clock bias fed at step n, s)
  PPM       the oscillator's error (ppm)
  OFFSET    the counter minus true time at the start (s): only its sign and size
            within 0.5 ms matter here, TICPHASE fixes the counter's phase
  TICPHASE  the counter's fraction of a second at the start (s)
  STEPAT    the steps' offset after each whole true second (s, default 0.05)
Prints "step n counts on" per step (counts written, 0 when none; on = the PPS
output) and last "lock N" (the first step with the output on, -1 when none).
"""
import math
import sys

F = 46875000.0          # nominal counts per second
OFFSET_NS = -800        # the PPS offset (ADJUST1PPS default)


def rnd(v):
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


class Board:
    """Counts since the start k = F (1 + e) t; the counter reads a whole second every
    F counts; the PPS timer makes an edge every C counts and latches there
    4,687,500 + the edge's counts from the counter's whole second."""

    def __init__(self, ppm, ticphase):
        self.rate = F * (1.0 + ppm * 1e-6)
        self.tic0 = ticphase * F                 # counter phase at k = 0, in counts
        self.C = F
        self.next_edge = self._next_whole(0.0)   # the timer starts on the next whole second
        self.last_edge = None
        self.latch = 4687500

    def _next_whole(self, k):
        return math.floor((self.tic0 + k) / F + 1.0) * F - self.tic0

    def run_to(self, t):
        k = self.rate * t
        while self.next_edge <= k:
            e = self.next_edge
            phase = math.fmod(self.tic0 + e, F)
            if phase >= 0.9 * F:
                phase -= F
            self.latch = 4687500 + rnd(phase)
            self.last_edge = e
            self.next_edge = e + self.C
        return k

    def reset_pps(self, k):
        # The reset puts the nominal counts back; the next edge on the next whole second.
        self.C = F
        self.next_edge = self._next_whole(k)

    def set_counts(self, c):
        self.C = c
        if self.last_edge is not None:
            self.next_edge = self.last_edge + c

    def fraction(self, k):
        return math.fmod(self.tic0 + k, F) / F


def main():
    biases = {}
    for line in open(sys.argv[1]):
        if line.strip():
            n, b = line.split()
            biases[int(n)] = float(b)
    ppm, ticphase = float(sys.argv[2]), float(sys.argv[4])
    at = float(sys.argv[5]) if len(sys.argv) > 5 else 0.05
    board = Board(ppm, ticphase)
    active, stop, on = False, 0, False
    xp = yp = 0.0
    lock = -1
    for n in sorted(biases):
        b = biases[n]
        k = board.run_to(n + at)
        written = 0
        # The bias step: only the re-arming once the bias is within half a millisecond.
        if abs(b) > 0.0005:
            sys.exit("the model covers biases within 0.5 ms only")
        if not active:
            board.reset_pps(k)
            written = int(F)
            stop, active = 2, True
        # The PPS step.
        if board.fraction(k) * 1e4 <= 8000:
            if stop > 0:
                stop -= 1
            else:
                p = (board.latch - 4687500) / F
                g = -OFFSET_NS * 1e-9 + p - b
                if abs(g) > 0.00055:
                    active, on = False, False
                else:
                    y = 0.832 * g - 0.582 * xp + yp
                    xp, yp = g, y
                    written = rnd(F * (1.0 - y))
                    board.set_counts(written)
                    if abs(g) < 1e-7:
                        on = True
        if on and lock < 0:
            lock = n
        print("step", n, written, 1 if on else 0)
    print("lock", lock)


if __name__ == "__main__":
    main()
