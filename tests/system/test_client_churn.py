#!/usr/bin/python3
"""Many TCP clients coming and going on ICOM1 for a minute while epochs flow:
each connects, sends a burst of commands, reads a little (or not) and leaves,
beside clients that stay and send commands all the time.  A steady
client's once-a-second position log keeps coming throughout (no gap of more
than a few seconds), a command still gets its reply afterwards, and SIGTERM
then ends the run cleanly."""
import socket
import threading
import time

import systest as st

CLIENTS = 8  # clients that come and go (the port accepts a handful a second)
TALKERS = 8  # clients that stay and send commands
GAP = 3.0  # s: the longest silence of the steady client's log

case = st.Case("client_churn")
seconds = st.minutes(1.0) * 60
run = st.Run(case)
if not run.start():
    case.finish()
steady = run.connect()
reply = steady.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 1: reply %r" % reply)
time.sleep(2.0)

stop = threading.Event()
counts = [0] * CLIENTS
burst = b"LOG VERSION ONCE\r\n" * 20 + b"LOG LOGLISTA ONCE\r\n" * 5


def churn(i):
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", run.icom1), timeout=2.0)
            s.sendall(burst)
            if i % 2:
                # Half the clients read a little before they leave, half leave at once.
                s.settimeout(0.02)
                try:
                    s.recv(4096)
                except OSError:
                    pass
            s.close()
            counts[i] += 1
        except OSError:
            time.sleep(0.05)


sent = [0] * TALKERS


def talk(i):
    """A client that stays and sends commands as fast as the port takes them."""
    try:
        s = socket.create_connection(("127.0.0.1", run.icom1), timeout=5.0)
    except OSError:
        return
    s.setblocking(False)
    line = b"LOG VERSION ONCE\r\n"
    while not stop.is_set():
        try:
            s.send(line * 10)
            sent[i] += 10
        except BlockingIOError:
            pass
        except OSError:
            break
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
        # Every reply of a TCP port goes to all its clients: at full speed on a
        # small loaded host the steady client's own reader (a thread of this
        # process) falls behind the flood and the port rightly drops it as too
        # slow, which is not what this case is about.
        time.sleep(0.05)
    s.close()


threads = [threading.Thread(target=churn, args=(i,), daemon=True) for i in range(CLIENTS)]
threads += [threading.Thread(target=talk, args=(i,), daemon=True) for i in range(TALKERS)]
t0 = time.time()
for t in threads:
    t.start()
time.sleep(seconds)
stop.set()
for t in threads:
    t.join(5.0)
t1 = time.time()
time.sleep(2.0)
reply = steady.command("LOG VERSION ONCE", timeout=10.0)
case.check(reply is not None and reply.startswith("<OK"), "after the churn a command got the reply %r" % reply)
logs = [r for r in steady.since() if r.kind == "log" and r.name == "BESTPOSA" and t0 <= r.at <= t1 + 2.0]
case.figure("%d connections and %d commands in %.0f s, %d BESTPOSA on the steady client" %
            (sum(counts), sum(sent), t1 - t0, len(logs)))
case.check(all(r.crc_ok for r in logs), "BESTPOSA with a bad CRC on the steady client")
marks = [t0] + [r.at for r in logs] + [t1]
gaps = [b - a for a, b in zip(marks, marks[1:])]
case.check(max(gaps) <= GAP, "the steady client's log stopped for %.1f s during the churn" % max(gaps))
case.check(sum(counts) >= seconds, "only %d connections were made in %.0f s" % (sum(counts), seconds))
run.stop()
case.finish()
