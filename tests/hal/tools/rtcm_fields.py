#!/usr/bin/python3
"""Prints every field of the RTCM 3 frames of a file as pyrtcm (an independent
decoder) reads them.

Usage: PYTHONPATH=<folder holding pyrtcm> /usr/bin/python3 rtcm_fields.py <file of frames>

One line per message: "msg <number>" followed by "<field>=<value>" for every
field pyrtcm decoded, in its order (repeated fields carry pyrtcm's _NN
suffixes; a text value is written as "s" and the hex of its bytes); a frame pyrtcm cannot parse gives the line "error <text>".
"""
import sys

from pyrtcm import RTCMReader


def main():
    with open(sys.argv[1], "rb") as stream:
        reader = RTCMReader(stream, quitonerror=2)
        try:
            for _raw, msg in reader:
                if msg is None:
                    continue
                fields = []
                for key, value in vars(msg).items():
                    if key.startswith("_"):
                        continue
                    if isinstance(value, str):  # texts and characters as "s" and their hex bytes
                        value = "s" + value.encode("latin-1").hex()
                    elif isinstance(value, float):
                        value = repr(value)
                    fields.append("%s=%s" % (key, value))
                print("msg %s %s" % (msg.identity, " ".join(fields)))
        except Exception as err:  # pylint: disable=broad-except
            print("error %s" % err)


if __name__ == "__main__":
    main()
