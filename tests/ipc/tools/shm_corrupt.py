#!/usr/bin/python3
"""A hostile peer of the shared block "/myshm": writes one layout field of a
ring header, as a stray or faulty MainApp could, or restores the header's
layout fields.  Written from the block's layout table alone.

    shm_corrupt.py TAG CHANNEL FIELD VALUE    FIELD: slots, size, offset
    shm_corrupt.py TAG CHANNEL restore

Channels 0, 3, 5 have packet-ring headers (slot count at +8, slot size at +12,
data offset at +16); channel 1 a byte-ring header (data size at +12, data
offset at +16).  Exit status 0 when written.
"""
import mmap
import os
import struct
import sys

SHM_SIZE = 801336
# channel: (header offset, slots or data size, slot size, data offset)
LAYOUT = {
    0: (3992, 20, 17504, 135168),
    1: (3960, 131073, None, 4088),
    3: (4056, 512, 32, 555016),
    5: (4024, 5, 42464, 588904),
}


def main():
    tag, channel, field = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    name = "/dev/shm/myshm" + ("." + tag if tag else "")
    header, slots, size, offset = LAYOUT[channel]
    fd = os.open(name, os.O_RDWR)
    try:
        m = mmap.mmap(fd, SHM_SIZE)
    finally:
        os.close(fd)
    if field == "restore":
        if size is None:
            struct.pack_into("<I", m, header + 12, slots)
        else:
            struct.pack_into("<ii", m, header + 8, slots, size)
        struct.pack_into("<q", m, header + 16, offset)
    else:
        value = int(sys.argv[4], 0)
        if field == "slots" and size is None:  # the byte ring's data size
            struct.pack_into("<I", m, header + 12, value & 0xFFFFFFFF)
        elif field == "slots":
            struct.pack_into("<i", m, header + 8, value)
        elif field == "size":
            struct.pack_into("<i", m, header + 12, value)
        elif field == "offset":
            struct.pack_into("<q", m, header + 16, value)
        else:
            print("unknown field " + field)
            return 2
    m.flush()
    m.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
