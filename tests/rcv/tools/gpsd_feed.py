#!/usr/bin/python3
"""What Debian's gpsd reads of a byte stream.

  gpsd_feed.py [--json] < frames.hex

Serves the frames (one hexadecimal frame per line; joined as they are) on a
127.0.0.1 TCP port, runs `gpsd -N -n -D 6` on it (its own port and control
socket private to this run) and prints gpsd's log lines prefixed "LOG ".  With
--json a client watches gpsd in JSON (with raw measurements) and its reports
are printed prefixed "JSON ".
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def main():
    want_json = "--json" in sys.argv
    data = b"".join(bytes.fromhex(line.strip()) for line in sys.stdin if line.strip())
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    go = threading.Event()

    def serve():
        c, _ = srv.accept()
        go.wait(3)
        for k in range(0, len(data), 512):
            c.sendall(data[k:k + 512])
            time.sleep(0.01)
        time.sleep(2)
        c.close()

    reports = []

    def watch(gport):
        for _ in range(50):
            try:
                s = socket.create_connection(("127.0.0.1", gport))
                break
            except OSError:
                time.sleep(0.05)
        else:
            go.set()
            return
        s.sendall(b'?WATCH={"enable":true,"json":true,"raw":0};\n')
        time.sleep(0.3)
        go.set()
        s.settimeout(4)
        buf = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        except OSError:
            pass
        reports.extend(buf.decode(errors="replace").splitlines())

    threading.Thread(target=serve, daemon=True).start()
    gport = free_port()
    w = None
    if want_json:
        w = threading.Thread(target=watch, args=(gport,), daemon=True)
        w.start()
    else:
        go.set()
    with tempfile.TemporaryDirectory() as d:
        gpsd = shutil.which("gpsd") or "/usr/sbin/gpsd"  # /usr/sbin may not be on a user's PATH
        p = subprocess.run(["timeout", "6", gpsd, "-N", "-n", "-D", os.environ.get("GPSD_DEBUG", "6"), "-S", str(gport),
                            "-F", os.path.join(d, "ctl"), "tcp://127.0.0.1:%d" % port],
                           capture_output=True, text=True)
    if w:
        w.join(1)
    for line in (p.stdout + p.stderr).splitlines():
        print("LOG", line)
    for line in reports:
        print("JSON", line)


if __name__ == "__main__":
    main()
