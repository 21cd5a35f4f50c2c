#!/usr/bin/python3
"""Field placement for the navigation-message encoders.

A field is (name, pieces, kind, scale): pieces a list of (bit position, width), most
significant piece first; kind 'u' unsigned, 's' two's complement, 'm' sign-magnitude.
Values are raw integers as broadcast; scaled = raw x scale."""
import random

PI = 3.1415926535898


def width(pieces):
    return sum(w for _, w in pieces)


def put(bits, pieces, kind, raw):
    n = width(pieces)
    if kind == "s":
        u = raw & ((1 << n) - 1)
    elif kind == "m":
        u = ((1 << (n - 1)) if raw < 0 else 0) | abs(raw)
    else:
        u = raw
    assert 0 <= u < (1 << n), (pieces, raw)
    k = n
    for pos, w in pieces:
        k -= w
        part = (u >> k) & ((1 << w) - 1)
        for i in range(w):
            bits[pos + i] = (part >> (w - 1 - i)) & 1


def get(bits, pieces, kind):
    n = width(pieces)
    u = 0
    for pos, w in pieces:
        for i in range(w):
            u = (u << 1) | bits[pos + i]
    if kind == "s" and u >> (n - 1):
        return u - (1 << n)
    if kind == "m":
        mag = u & ((1 << (n - 1)) - 1)
        return -mag if u >> (n - 1) else mag
    return u


def random_raw(rnd, pieces, kind):
    n = width(pieces)
    if kind == "s":
        return rnd.randint(-(1 << (n - 1)), (1 << (n - 1)) - 1)
    if kind == "m":
        return rnd.randint(-((1 << (n - 1)) - 1), (1 << (n - 1)) - 1)
    return rnd.randint(0, (1 << n) - 1)


def fill(bits, fields, raw):
    for name, pieces, kind, _scale in fields:
        if name in raw:
            put(bits, pieces, kind, raw[name])


def randomize(rnd, fields, raw, fixed=()):
    for name, pieces, kind, _scale in fields:
        if name not in raw and name not in fixed:
            raw[name] = random_raw(rnd, pieces, kind)
    return raw


def scaled(fields, raw):
    out = {}
    for name, _pieces, _kind, scale in fields:
        if name in raw and scale is not None:
            out[name] = raw[name] * scale
    return out


def rng(seed):
    return random.Random(seed)
