#!/usr/bin/python3
"""Least-squares position and one receiver clock per epoch from corrected pseudoranges.

Satellite states come from the navigation block's own generator (tests/gnss/tools/spp_gen.py,
which builds its constellation with tools/orbit_oracle.py), not from the receiver's orbit code.

usage: lsq_fix.py obs.txt     lines "sow sat P" (receiver time as GPS seconds of week)
Prints one line per epoch: "sow x y z clock_s max_abs_residual_m".
"""
import collections
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "gnss", "tools"))
import spp_gen as sg  # noqa: E402

C = sg.C


def solve(sow, obs, sats):
    x = np.zeros(4)
    x[:3] = [-2.2e6, 4.7e6, 3.66e6]
    for _ in range(10):
        H, v = [], []
        for sat, P in obs:
            s = sats[sat]
            rho, ttx, pr = sg.exact_range(s, x[:3], sow - x[3] / C)
            _, _, clk, _ = s.state(ttx)
            H.append(np.concatenate((-(pr - x[:3]) / rho, [1.0])))
            v.append(P - (rho + x[3] - C * clk))
        dx, *_ = np.linalg.lstsq(np.array(H), np.array(v), rcond=None)
        x += dx
        if np.linalg.norm(dx) < 1e-6:
            break
    return x, float(np.max(np.abs(v)))


def main():
    sats = {s.sat: s for s in sg.make_constellation()}
    epochs = collections.OrderedDict()
    for line in open(sys.argv[1]):
        f = line.split()
        if len(f) == 3 and int(f[1]) in sats:
            epochs.setdefault(float(f[0]), []).append((int(f[1]), float(f[2])))
    for sow, obs in epochs.items():
        x, res = solve(sow, obs, sats)
        print("%.4f %.4f %.4f %.4f %.12e %.4f" % (sow, x[0], x[1], x[2], x[3] / C, res))


if __name__ == "__main__":
    main()
