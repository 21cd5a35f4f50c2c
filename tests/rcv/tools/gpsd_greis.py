#!/usr/bin/python3
"""What Debian's gpsd reads of GREIS frames from the packer.

Serves the frames of a JSON message list (stdin, greis_pack.py's form) on a
127.0.0.1 TCP port, runs `gpsd -N -n -D 6` on it for a few seconds (its own
port and control socket private to this run), and prints one line per GREIS
message gpsd decoded:  "RT <tod>", "SI <satellites>", "ET <tod>".
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import greis_pack as gp  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def main():
    data = b"".join(b"\r\n" + gp.frame(m) for m in json.load(sys.stdin))
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]

    def serve():
        c, _ = srv.accept()
        c.sendall(data)
        time.sleep(3)
        c.close()

    threading.Thread(target=serve, daemon=True).start()
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run(["timeout", "4", "gpsd", "-N", "-n", "-D", "6", "-S", str(free_port()),
                            "-F", os.path.join(d, "ctl"), "tcp://127.0.0.1:%d" % port],
                           capture_output=True, text=True)
    for line in (p.stdout + p.stderr).splitlines():
        m = re.search(r"GREIS: (RT|ET), tod: (\d+)", line)
        if m:
            print(m.group(1), m.group(2))
        m = re.search(r"GREIS: SI, satellites_visible: (\d+)", line)
        if m:
            print("SI", m.group(1))


if __name__ == "__main__":
    main()
