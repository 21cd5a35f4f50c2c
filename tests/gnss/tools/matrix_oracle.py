#!/usr/bin/python3
"""Reference results for the matrix tests, computed with numpy.

Prints one case per line: an operation name, its integer parameters, then
the input arrays and the expected arrays, all matrices flattened in
column-major order with full precision.  The C++ test reads the inputs,
runs the library and compares with the expected values.
"""
import sys
import numpy as np

rng = np.random.default_rng(int(sys.argv[1]) if len(sys.argv) > 1 else 20240601)
EPS = np.finfo(float).eps


def flat(*arrays):
    out = []
    for a in arrays:
        out.extend(repr(float(v)) for v in np.asarray(a, dtype=float).flatten(order="F"))
    return " ".join(out)


def emit(op, ints, *arrays):
    print(op, " ".join(str(i) for i in ints), flat(*arrays))


def spd(n, cond=None):
    q, _ = np.linalg.qr(rng.standard_normal((n, n)))
    if cond is None:
        ev = rng.uniform(0.5, 4.0, n)
    else:
        ev = np.logspace(0, np.log10(cond), n)
    return (q * ev) @ q.T


def hilbert(n):
    i = np.arange(n)
    return 1.0 / (i[:, None] + i[None, :] + 1.0)


# matmul for every transpose pair; C starts random so beta is exercised
for tr in ("NN", "NT", "TN", "TT"):
    for (n, k, m) in ((1, 1, 1), (3, 2, 4), (7, 5, 3), (12, 9, 16)):
        A = rng.standard_normal((n, m))
        B = rng.standard_normal((m, k))
        C0 = rng.standard_normal((n, k))
        alpha, beta = rng.standard_normal(), rng.standard_normal()
        As = A if tr[0] == "N" else A.T
        Bs = B if tr[1] == "N" else B.T
        emit("matmul", (ord(tr[0]), ord(tr[1]), n, k, m), [alpha, beta], As, Bs, C0,
             alpha * A @ B + beta * C0)

# general inverses: random, then ill-conditioned (Hilbert and graded SPD)
mats = [rng.standard_normal((n, n)) for n in (1, 2, 3, 5, 8, 13, 24)]
mats += [hilbert(n) for n in (4, 6, 8, 10)]
mats += [spd(6, 1e8), spd(9, 1e11)]
for A in mats:
    n = A.shape[0]
    emit("inv", (n,), [np.linalg.cond(A)], A, np.linalg.inv(A))

# SPD: Cholesky inverse (only the upper triangle is meaningful: the lower one
# is garbage on input) and the determinant
for n in (1, 2, 4, 7, 12, 30, 70):
    A = spd(n)
    Ain = np.triu(A) + np.tril(rng.standard_normal((n, n)), -1) * 100.0
    emit("cholinv", (n,), [np.linalg.cond(A)], Ain, np.linalg.inv(A))
    emit("det", (n,), [np.linalg.cond(A)], A, [np.linalg.det(A)])
for n in (5, 8):
    A = hilbert(n)
    emit("cholinv", (n,), [np.linalg.cond(A)], A, np.linalg.inv(A))
    emit("det", (n,), [np.linalg.cond(A)], A, [np.linalg.det(A)])

# solve with both letters
for tr in ("N", "T"):
    for (n, m) in ((1, 1), (4, 2), (9, 3)):
        A = rng.standard_normal((n, n))
        Y = rng.standard_normal((n, m))
        Ai = np.linalg.inv(A)
        X = Ai @ Y if tr == "N" else Ai.T @ Y
        emit("solve", (ord(tr), n, m), [np.linalg.cond(A)], A, Y, X)

# least squares (A is the transposed design matrix, n x m)
for (n, m) in ((1, 1), (3, 3), (4, 10), (6, 40)):
    G = rng.standard_normal((m, n))
    y = rng.standard_normal(m)
    x = np.linalg.lstsq(G, y, rcond=None)[0]
    Q = np.linalg.inv(G.T @ G)
    emit("lsq", (n, m), [np.linalg.cond(G.T @ G)], G.T, y, x, Q)
    L = rng.standard_normal((m, m))
    R = L @ L.T + m * np.eye(m)
    W = np.linalg.inv(R)
    Qg = np.linalg.inv(G.T @ W @ G)
    emit("glsq", (n, m), [np.linalg.cond(G.T @ W @ G)], G.T, y, R, Qg @ G.T @ W @ y, Qg)

# least squares over the measurements a mask leaves in, residuals of all
for (n, m, drop) in ((2, 5, (1,)), (4, 40, (0, 7, 31, 32, 39)), (3, 64, (5, 33, 63))):
    G = rng.standard_normal((m, n))
    y = rng.standard_normal(m)
    var = rng.uniform(0.1, 4.0, m)
    mask = [0, 0]
    for d in drop:
        mask[d // 32] |= 1 << (d % 32)
    keep = [i for i in range(m) if i not in drop]
    s = np.sqrt(var[keep])
    x = np.linalg.lstsq(G[keep] / s[:, None], y[keep] / s, rcond=None)[0]
    emit("partial", (n, m, mask[0], mask[1]), [], G.T, y, var, x, y - G @ x)

# Kalman update; some states are left out (zero state, zero variance, no
# measurement) and must come back unchanged
for (n, m) in ((1, 1), (3, 2), (8, 5), (15, 9)):
    x = rng.standard_normal(n)
    P = spd(n)
    H = rng.standard_normal((n, m))
    if n >= 3:
        x[1] = 0.0
        P[2, :] = 0.0
        P[:, 2] = 0.0
    if n >= 8:
        H[5, :] = 0.0
    v = rng.standard_normal(m)
    L = rng.standard_normal((m, m))
    R = L @ L.T + np.eye(m)
    ix = [i for i in range(n) if x[i] != 0 and P[i, i] > 0 and np.any(H[i] != 0)]
    xs, Ps, Hs = x[ix], P[np.ix_(ix, ix)], H[ix]
    K = Ps @ Hs @ np.linalg.inv(Hs.T @ Ps @ Hs + R)
    xo, Po = x.copy(), P.copy()
    xo[ix] = xs + K @ v
    Po[np.ix_(ix, ix)] = (np.eye(len(ix)) - K @ Hs.T) @ Ps
    emit("filter", (n, m), [], x, P, H, v, R, xo, Po)

# forward-backward smoother
for n in (1, 3, 6):
    xf, xb = rng.standard_normal(n), rng.standard_normal(n)
    Qf, Qb = spd(n), spd(n)
    Qs = np.linalg.inv(np.linalg.inv(Qf) + np.linalg.inv(Qb))
    emit("smoother", (n,), [], xf, Qf, xb, Qb, Qs @ (np.linalg.solve(Qf, xf) + np.linalg.solve(Qb, xb)), Qs)
