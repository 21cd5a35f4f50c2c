#!/usr/bin/env python3
"""Slant tropospheric delays of the SBAS (DO-229) model for the cases of test_sbas.cpp.

Written separately from the C++ code, with numpy interpolation over the published table, to give the
expected values that the test embeds. Prints one C++ initializer row per case.
"""
import datetime
import numpy as np

LATS = [15, 30, 45, 60, 75]
AVG = np.array([[1013.25, 299.65, 26.31, 6.30e-3, 2.77],
                [1017.25, 294.15, 21.79, 6.05e-3, 3.15],
                [1015.75, 283.15, 11.66, 5.58e-3, 2.57],
                [1011.75, 272.15, 6.78, 5.39e-3, 1.81],
                [1013.00, 263.65, 4.11, 4.53e-3, 1.55]])
SEA = np.array([[0.0, 0.0, 0.0, 0.0, 0.0],
                [-3.75, 7.0, 8.85, 0.25e-3, 0.33],
                [-2.25, 11.0, 7.24, 0.32e-3, 0.46],
                [-1.75, 15.0, 5.36, 0.81e-3, 0.74],
                [-0.50, 14.5, 3.39, 0.62e-3, 0.30]])
K1, K2, RD, GM, G = 77.604, 382000.0, 287.054, 9.784, 9.80665


def delay(lat, hgt, el, date):
    a = abs(lat)
    avg = np.array([np.interp(a, LATS, AVG[:, i]) for i in range(5)])
    sea = np.array([np.interp(a, LATS, SEA[:, i]) for i in range(5)])
    doy = (date - datetime.datetime(date.year, 1, 1)).total_seconds() / 86400.0 + 1.0
    dmin = 28.0 if lat >= 0 else 211.0
    p, t, e, beta, lam = avg - sea * np.cos(2 * np.pi * (doy - dmin) / 365.25)
    zh0 = 1e-6 * K1 * RD * p / GM
    zw0 = 1e-6 * K2 * RD / (GM * (lam + 1.0) - beta * RD) * e / t
    f = 1.0 - beta * hgt / t
    zh = zh0 * f ** (G / (RD * beta))
    zw = zw0 * f ** ((lam + 1.0) * G / (RD * beta) - 1.0)
    m = 1.001 / np.sqrt(0.002001 + np.sin(np.radians(el)) ** 2)
    return (zh + zw) * m


CASES = [(45.0, 0.0, 90.0, (2017, 1, 28)), (10.0, 100.0, 30.0, (2017, 7, 1)), (80.0, 50.0, 15.0, (2017, 3, 1)),
         (37.5, 1200.0, 45.0, (2017, 9, 10, 12)), (-37.5, 1200.0, 45.0, (2017, 9, 10, 12)),
         (-60.0, -50.0, 5.0, (2017, 7, 30)), (52.0, 9000.0, 60.0, (2017, 12, 31))]
for lat, h, el, d in CASES:
    dt = datetime.datetime(*d)
    print(f"    {{{lat}, {h}, {el}, {{{', '.join(str(x) for x in d)}}}, {delay(lat, h, el, dt):.12f}}},")
