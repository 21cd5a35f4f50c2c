#!/usr/bin/python3
"""Frames a captured output stream of the solution logs and prints one JSON line per
frame: {"name", "form" ("ascii", "abbrev", "binary", "agric_ascii", "agric_binary",
"reply"), "crc_ok", "week", "seconds", and for some logs "count" / "entries" /
"system"}.  Written from the framing description (the "#" and "<" text forms, the
AA 44 12 binary frame, the AGRIC frames with AA 44 B5), crcmod's CRC-32.

The last line is {"resyncs": N, "tail": T}: bytes skipped that start no frame, and
bytes left after the last whole frame.
"""
import json
import struct
import sys

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)

BINARY_NAMES = {99: "BESTVEL", 1430: "BESTGNSSVEL", 100: "PSRVEL", 971: "HEADING", 1335: "HEADING2",
                952: "RTKDOP", 174: "PSRDOP", 83: "TRACKSTAT", 140: "RANGECMP", 101: "TIME", 1043: "SATVIS2"}


def text_frame(data, at):
    end = data.find(b"\r\n", at)
    if end < 0:
        return None
    line = data[at:end].decode("latin-1")
    star = line.rfind("*")
    if star < 0:
        return {"form": "bad", "length": end + 2 - at}
    body = line[1:star]
    ok = len(line) == star + 9 and int(line[star + 1:], 16) == crc32(body.encode("latin-1"))
    head, fields = body.split(";", 1)
    hf = head.split(",")
    out = {"name": hf[0], "crc_ok": ok, "length": end + 2 - at, "fields": fields.split(",")}
    if hf[0] == "AGRICA":
        out.update(form="agric_ascii", week=int(hf[4]), seconds=int(hf[5]) / 1000.0)
    else:
        out.update(form="ascii", week=int(hf[5]), seconds=float(hf[6]))
    return out


def abbrev_frame(data, at):
    end = data.find(b"\r\n", at)
    if end < 0:
        return None
    first = data[at:end].decode("latin-1")
    hf = first[1:].split(" ")
    if hf[0] in ("OK",) or first.startswith("<ERROR"):
        nxt = data.find(b"\r\n", end + 2)  # the port line
        return {"form": "reply", "name": first, "crc_ok": True, "length": (nxt + 2 if nxt >= 0 else end + 2) - at}
    pos = end + 2
    lines = []
    while data[pos:pos + 2] == b"< ":
        e = data.find(b"\r\n", pos)
        if e < 0:
            return None
        lines.append(data[pos:e].decode("latin-1"))
        pos = e + 2
    out = {"form": "abbrev", "name": hf[0], "crc_ok": len(lines) >= 1 and len(hf) == 10, "length": pos - at,
           "week": int(hf[5]) if len(hf) > 5 else 0, "seconds": float(hf[6]) if len(hf) > 6 else 0,
           "lines": lines}
    return out


def binary_frame(data, at):
    if len(data) - at < 28:
        return None
    blen = struct.unpack_from("<H", data, at + 8)[0]
    total = 28 + blen + 4
    if len(data) - at < total:
        return None
    frame = data[at:at + total]
    msg, mtype = struct.unpack_from("<HB", frame, 4)
    week, ms = struct.unpack_from("<Hi", frame, 14)
    out = {"form": "binary", "name": BINARY_NAMES.get(msg, str(msg)), "msg_type": mtype,
           "crc_ok": crc32(frame[:-4]) == struct.unpack_from("<I", frame, total - 4)[0], "length": total,
           "week": week, "seconds": ms / 1000.0}
    body = frame[28:-4]
    if msg == 83:
        out["count"] = struct.unpack_from("<I", body, 12)[0]
        out["entries"] = (len(body) - 16) // 40
    if msg == 140:
        out["count"] = struct.unpack_from("<I", body, 0)[0]
        out["entries"] = (len(body) - 4) // 24
    if msg == 1043:
        out["system"], _, _, out["count"] = struct.unpack_from("<IIII", body, 0)
    return out


def agric_binary(data, at):
    if len(data) - at < 24:
        return None
    blen = struct.unpack_from("<H", data, at + 6)[0]
    total = 24 + blen + 4
    if len(data) - at < total:
        return None
    frame = data[at:at + total]
    week, ms = struct.unpack_from("<HI", frame, 10)
    return {"form": "agric_binary", "name": "AGRIC", "length": total, "week": week, "seconds": ms / 1000.0,
            "crc_ok": crc32(frame[:-4]) == struct.unpack_from("<I", frame, total - 4)[0]}


def main():
    data = open(sys.argv[1], "rb").read()
    at = 0
    resyncs = 0
    skipping = False
    while at < len(data):
        c = data[at:at + 1]
        res = None
        if data[at:at + 3] == b"\xaa\x44\x12":
            res = binary_frame(data, at)
        elif data[at:at + 3] == b"\xaa\x44\xb5":
            res = agric_binary(data, at)
        elif c == b"#":
            res = text_frame(data, at)
        elif c == b"<" and data[at + 1:at + 2] != b" ":
            res = abbrev_frame(data, at)
        elif c == b"[":
            e = data.find(b"\r\n", at)
            if e < 0:
                break
            at = e + 2
            continue
        if res is None or res.get("form") == "bad":
            if res is None and c in (b"#", b"<", b"\xaa"):
                break  # cut at the end
            if not skipping:
                resyncs += 1
            skipping = True
            at += 1
            continue
        skipping = False
        at += res.pop("length")
        print(json.dumps(res))
    print(json.dumps({"resyncs": resyncs, "tail": len(data) - at}))


if __name__ == "__main__":
    main()
