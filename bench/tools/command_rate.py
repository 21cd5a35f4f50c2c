#!/usr/bin/python3
"""Command lines a second through a running receiver's TCP port, from outside:
each of N loopback clients writes LINES copies of a command line as fast as the
port takes them while it reads the replies (a server's replies go to all its
clients, so each reads every client's); the rate is the replies the best-served
client read over the time to its last one.  Bounded: every client gives up
after the time limit, or after a second with nothing to read once it wrote all.

  command_rate.py PORT [CLIENTS] [LINES] [LINE]
"""
import socket
import sys
import threading
import time

LIMIT_S = 60.0


def client(port, lines, expect, line, marker, out, index):
    s = socket.create_connection(("127.0.0.1", port), timeout=5.0)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    time.sleep(0.3)  # the greeting the port may send on connect
    s.setblocking(False)
    try:
        while s.recv(65536):
            pass
    except BlockingIOError:
        pass
    s.settimeout(1.0)
    block = line * 1000
    sent = [0]
    done = [False]

    def writer():
        end = time.monotonic() + LIMIT_S
        while sent[0] < lines and time.monotonic() < end:
            n = min(1000, lines - sent[0])
            try:
                s.sendall(block if n == 1000 else line * n)
            except OSError:
                break
            sent[0] += n
        done[0] = True

    t0 = time.monotonic()
    w = threading.Thread(target=writer, daemon=True)
    w.start()
    got, tail, last = 0, b"", t0
    end = t0 + LIMIT_S
    while got < expect and time.monotonic() < end:
        try:
            data = s.recv(1 << 20)
        except socket.timeout:
            if done[0]:
                break
            continue
        except OSError as e:
            print("client %d: %s after %d replies" % (index, e, got))
            break
        if not data:
            break
        last = time.monotonic()
        data = tail + data
        got += data.count(marker)
        tail = data[-(len(marker) - 1):]
    out[index] = (got, last - t0)
    s.close()


def main():
    port = int(sys.argv[1])
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    lines = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    line = (sys.argv[4] if len(sys.argv) > 4 else "UNLOG GPGGA").encode() + b"\r\n"
    marker = b"\r\n[ICOM"
    out = [None] * clients
    threads = [threading.Thread(target=client, args=(port, lines, clients * lines, line, marker, out, i)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    got, seconds = max((o for o in out if o), default=(0, 1e-9))
    seconds = max(seconds, 1e-9)
    print("%d clients: best-served client read %d of %d replies in %.2f s, %.0f lines/s (%.1fx a 921,600-baud "
          "port's 4,608)" % (clients, got, clients * lines, seconds, got / seconds, got / seconds / 4608))


main()
