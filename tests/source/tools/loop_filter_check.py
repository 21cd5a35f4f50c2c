"""Oracle for the clock loop filter and the running statistic.

Reads lines "x y" (filter input and the module's output) and a last line
"stat mean std base" from argv[1]; checks the outputs against
scipy.signal.lfilter([0.832, -0.582], [1, -1], x) and the statistic against
numpy (mean, population deviation, floor of the first sample).  Prints "ok" or
the first mismatch.
"""
import sys

import numpy as np
from scipy.signal import lfilter

rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
stat = [r for r in rows if r[0] == "stat"][0]
pairs = np.array([[float(a), float(b)] for a, b in (r for r in rows if r[0] != "stat")])
x, y = pairs[:, 0], pairs[:, 1]
want = lfilter([0.832, -0.582], [1.0, -1.0], x)
err = np.max(np.abs(want - y))
if err > 1e-9 * max(1.0, np.max(np.abs(want))):
    print("filter mismatch %g" % err)
    sys.exit(1)
mean, std, base = (float(v) for v in stat[1:4])
if abs(mean - np.mean(x)) > 1e-9 or abs(std - np.std(x)) > 1e-9 or base != np.floor(x[0]):
    print("statistic mismatch %r %r %r vs %r %r %r" % (mean, std, base, np.mean(x), np.std(x), np.floor(x[0])))
    sys.exit(1)
print("ok")
