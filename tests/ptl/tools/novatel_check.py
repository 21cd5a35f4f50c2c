#!/usr/bin/python3
"""Independent reader of OEM-protocol log frames.

Reads a file of hex-encoded frames (one per line) and prints one JSON object per
frame: the framing ("ascii", "short_ascii", "abbrev", "binary", "short_binary"),
whether the CRC-32 (crcmod: reflected 0xEDB88320, initial 0, no final xor) holds,
the header fields and, for the position logs, the body fields.  Written from the
protocol description: headers, trailers and the BESTPOS / BESTUTM / BESTXYZ bodies.
"""
import json
import struct
import sys

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)

TIME_STATUS = {20: "UNKNOWN", 60: "APPROXIMATE", 80: "COARSEADJUSTING", 100: "COARSE",
               120: "COARSESTEERING", 130: "FREEWHEELING", 140: "FINEADJUSTING", 160: "FINE",
               170: "FINEBACKUPSTEERING", 180: "FINESTEERING", 200: "SATTIME"}

BODIES = {
    # message id: (name, struct format, field names)
    42: ("BESTPOS", "<IIdddfIfff4sffBBBBBBBB",
         "status type lat lon hgt und datum slat slon shgt stn dage sage ntrk nsol nl1 nmf res ext gb gg"),
    1429: ("BESTGNSSPOS", "<IIdddfIfff4sffBBBBBBBB",
           "status type lat lon hgt und datum slat slon shgt stn dage sage ntrk nsol nl1 nmf res ext gb gg"),
    726: ("BESTUTM", "<IIIIdddfIfff4sffBBBBBBBB",
          "status type zone letter north east hgt und datum sn se sh stn dage sage ntrk nsol nl1 nmf res ext gb gg"),
    241: ("BESTXYZ", "<IIdddfffIIdddfff4sfffBBBBBBBB",
          "pstatus ptype x y z sx sy sz vstatus vtype vx vy vz svx svy svz stn lat dage sage "
          "ntrk nsol nl1 nmf res ext gb gg"),
}


def binary(frame):
    out = {}
    if frame[2] == 0x13:
        out["framing"] = "short_binary"
        blen = frame[3]
        msg, week, ms = struct.unpack_from("<HHi", frame, 4)
        hlen = 12
        out.update(msg=msg, week=week, ms=ms, body_length=blen)
    else:
        out["framing"] = "binary"
        (hlen, msg, mtype, port, blen, seq, idle, ts, week, ms, rx, res, ver) = struct.unpack_from(
            "<BHBBHHBBHiIHH", frame, 3)
        out.update(header_length=hlen, msg=msg, msg_type=mtype, port=port, body_length=blen, seq=seq,
                   idle=idle, time_status=TIME_STATUS.get(ts, ts), week=week, ms=ms, rx=rx,
                   reserved=res, version=ver)
    end = hlen + blen
    out["length"] = len(frame)
    out["crc_ok"] = len(frame) == end + 4 and crc32(frame[:end]) == struct.unpack_from("<I", frame, end)[0]
    if out["msg"] in BODIES and out["framing"] == "binary":
        name, fmt, names = BODIES[out["msg"]]
        if struct.calcsize(fmt) == blen:
            vals = struct.unpack_from(fmt, frame, hlen)
            body = dict(zip(names.split(), vals))
            body["stn"] = body["stn"].split(b"\0")[0].decode()
            out["body"] = body
            out["name"] = name
    return out


def ascii_frame(text):
    out = {}
    star = text.rindex("*")
    out["crc_ok"] = text.endswith("\r\n") and len(text) == star + 11 and \
        int(text[star + 1:star + 9], 16) == crc32(text[1:star].encode()) and \
        text[star + 1:star + 9] == text[star + 1:star + 9].lower()
    head, body = text[1:star].split(";", 1)
    hf = head.split(",")
    if text[0] == "%":
        out["framing"] = "short_ascii"
        out.update(name=hf[0], week=int(hf[1]), seconds=hf[2])
    else:
        out["framing"] = "ascii"
        out.update(name=hf[0], port=hf[1], seq=int(hf[2]), idle=hf[3], time_status=hf[4], week=int(hf[5]),
                   seconds=hf[6], rx=hf[7], reserved=hf[8], version=int(hf[9]))
    out["fields"] = body.split(",") if body else []
    return out


def abbrev(text):
    lines = text.split("\r\n")
    hf = lines[0][1:].split(" ")
    out = {"framing": "abbrev", "name": hf[0], "header": hf[1:], "crc_ok": True}
    out["body_line"] = lines[1] if len(lines) > 1 else ""
    out["fields"] = out["body_line"][1:].split()
    return out


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            frame = bytes.fromhex(line.strip())
            if frame[:2] == b"\xaa\x44":
                res = binary(frame)
            elif frame[:1] in (b"#", b"%"):
                res = ascii_frame(frame.decode())
            elif frame[:1] == b"<":
                res = abbrev(frame.decode())
            else:
                res = {"framing": "unknown", "crc_ok": False}
            print(json.dumps(res))


if __name__ == "__main__":
    main()
