"""Builds firmware-update frames and bundles, independently of the module.

  update_frames.py frame OUT TYPE CONTENT [--key PRIV.pem] [--aes KEYHEX IVHEX]
                   [--model TEXT] [--version N] [--sig1]
                   [--badsig] [--nosig] [--badcrc] [--badcomp]
      One frame: type byte (bit 7 when encrypted), L and its complement
      (big-endian), the body, CRC-24Q of the body as sent (crcmod).  The body is
      the content followed by the signature block: the board model (--model,
      default "Q7", 8 bytes NUL-padded), the version (--version, default 1,
      32-bit big-endian), the DER ECDSA P-256 signature by
      `openssl dgst -sha256 -sign` over the type byte, the content, the model
      and the version, the signature's length as two big-endian bytes, "SIG2".
      --sig1 writes the older block instead: the signature over the type byte
      and the content, its length, "SIG1".  The body is encrypted with
      `openssl enc -aes-128-cfb` when --aes is given.
  update_frames.py bundle OUT WORD ENTRY...
      A bundle content: WORD (32-bit big-endian) followed by the gzip (`gzip -n`)
      of the entries, each ENTRY "TYPE:FILE" laid out as a frame (type, length,
      complement, content, three zero bytes).  "TYPE:FILE:EL" forces the length word.
  update_frames.py check FILE
      Checks each CR LF sentence of FILE with pynmeagps
      (NMEAReader.parse(raw, validate=1)); prints "ok N" or "bad I <error>".
"""
import struct
import subprocess
import sys

import crcmod

crc24q = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, xorOut=0)


def sign(key, data):
    return subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=data, check=True,
                          capture_output=True).stdout


def frame(args):
    out, ftype, content_file = args[0], int(args[1]), args[2]
    content = open(content_file, "rb").read()
    opts = args[3:]
    body = content
    if "--nosig" not in opts:
        key = opts[opts.index("--key") + 1]
        if "--sig1" in opts:
            signed, magic = content, b"SIG1"
        else:
            model = opts[opts.index("--model") + 1] if "--model" in opts else "Q7"
            version = int(opts[opts.index("--version") + 1]) if "--version" in opts else 1
            signed, magic = content + model.encode().ljust(8, b"\0") + struct.pack(">I", version), b"SIG2"
        sig = sign(key, bytes([ftype]) + signed)
        if "--badsig" in opts:
            signed = signed[:-1] + bytes([signed[-1] ^ 1])
        body = signed + sig + struct.pack(">H", len(sig)) + magic
    tbyte = ftype
    if "--aes" in opts:
        i = opts.index("--aes")
        body = subprocess.run(["openssl", "enc", "-aes-128-cfb", "-K", opts[i + 1], "-iv", opts[i + 2]],
                              input=body, check=True, capture_output=True).stdout
        tbyte |= 0x80
    L = len(body) + 12
    comp = (~L) & 0xFFFFFFFF
    if "--badcomp" in opts:
        comp ^= 1
    crc = crc24q(body)
    if "--badcrc" in opts:
        crc ^= 1
    data = bytes([tbyte]) + struct.pack(">II", L, comp) + body + crc.to_bytes(3, "big")
    open(out, "wb").write(data)


def bundle(args):
    out, word = args[0], int(args[1], 0)
    raw = b""
    for entry in args[2:]:
        parts = entry.split(":")
        t, content = int(parts[0]), open(parts[1], "rb").read()
        el = len(content) + 12 if len(parts) < 3 else int(parts[2])
        raw += bytes([t]) + struct.pack(">II", el, (~el) & 0xFFFFFFFF) + content + b"\0\0\0"
    gz = subprocess.run(["gzip", "-c", "-n"], input=raw, check=True, capture_output=True).stdout
    open(out, "wb").write(struct.pack(">I", word) + gz)


def check(args):
    from pynmeagps import NMEAReader
    data = open(args[0], "rb").read()
    n = 0
    for i, raw in enumerate(s for s in data.split(b"\r\n") if s):
        try:
            NMEAReader.parse(raw + b"\r\n", validate=1)
            n += 1
        except Exception as e:  # noqa: BLE001 - the refusal is the answer
            print(f"bad {i} {e}")
            return
    print(f"ok {n}")


{"frame": frame, "bundle": bundle, "check": check}[sys.argv[1]](sys.argv[2:])
