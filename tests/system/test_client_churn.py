#!/usr/bin/python3
"""Many TCP clients coming and going on ICOM1 for half a minute while epochs flow:
each connects, sends a burst of commands, reads a little (or not) and leaves,
beside clients that stay and send commands all the time.  A steady
client's once-a-second position log keeps coming throughout (no gap of more
than a few seconds), a command still gets its reply afterwards, and SIGTERM
then ends the run cleanly.

Every reply of a TCP port goes to all its clients: the steady client gets the
whole flood of the others' replies.  A reader that falls behind it rightly
loses whole packets, which is not what this case is about; so the other
clients run in a process of their own (this program started with --load
PORT SECONDS), not beside the steady client's reader under one interpreter
lock, and that reader makes records only of its own log and the replies."""
import json
import socket
import subprocess
import sys
import threading
import time

CLIENTS = 8  # clients that come and go (the port accepts a handful a second)
TALKERS = 8  # clients that stay and send commands
GAP = 3.0  # s: the longest silence of the steady client's log
# s between a staying client's bursts of ten commands: their replies go to every
# client, the steady one too, and a few hundred a second are already more than a
# reader on a small loaded host keeps up with now and then.
TALK_PAUSE = 0.2
REPLY_WAIT = 60.0  # s for the command after the churn (a cap; it normally comes at once)


def load(port, seconds):
    """The churn itself; prints the connections and commands made as JSON."""
    stop = threading.Event()
    counts = [0] * CLIENTS
    sent = [0] * TALKERS
    burst = b"LOG VERSION ONCE\r\n" * 20 + b"LOG LOGLISTA ONCE\r\n" * 5

    def churn(i):
        while not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=2.0)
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

    def talk(i):
        """A client that stays and sends commands all the time."""
        s = None
        while s is None and not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5.0)
            except OSError:
                time.sleep(0.1)  # the accept queue is full of churners: again
        if s is None:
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
            time.sleep(TALK_PAUSE)
        s.close()

    threads = [threading.Thread(target=churn, args=(i,), daemon=True) for i in range(CLIENTS)]
    threads += [threading.Thread(target=talk, args=(i,), daemon=True) for i in range(TALKERS)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join(5.0)
    print(json.dumps({"connections": sum(counts), "commands": sum(sent)}), flush=True)


if __name__ == "__main__" and sys.argv[1:2] == ["--load"]:
    load(int(sys.argv[2]), float(sys.argv[3]))
    sys.exit(0)

import systest as st  # noqa: E402

case = st.Case("client_churn")
seconds = st.minutes(0.5) * 60
run = st.Run(case)
if not run.start():
    case.finish()
# Only its own log and the replies are read into records: parsing and checking
# every line of the flood in Python is what falls behind on a small loaded host.
steady = run.connect(keep=(b"#BESTPOSA", b"<"))
reply = steady.command("LOG BESTPOSA ONTIME 1")
case.check(reply is not None and reply.startswith("<OK"), "LOG BESTPOSA ONTIME 1: reply %r" % reply)
time.sleep(2.0)

t0 = time.time()
loader = subprocess.Popen([sys.executable, __file__, "--load", str(run.icom1), str(seconds)],
                          stdout=subprocess.PIPE, text=True)
try:
    out, _ = loader.communicate(timeout=seconds + 60.0)
except subprocess.TimeoutExpired:
    loader.kill()
    out, _ = loader.communicate()
t1 = time.time()
made = json.loads(out.strip().splitlines()[-1]) if out.strip() else {"connections": 0, "commands": 0}
time.sleep(2.0)
reply = steady.command("LOG VERSION ONCE", timeout=REPLY_WAIT)
case.check(reply is not None and reply.startswith("<OK"), "after the churn a command got the reply %r" % reply)
logs = [r for r in steady.since() if r.kind == "log" and r.name == "BESTPOSA" and t0 <= r.at <= t1 + 2.0]
case.figure("%d connections and %d commands in %.0f s, %d BESTPOSA on the steady client (%s)" %
            (made["connections"], made["commands"], t1 - t0, len(logs),
             "closed by the receiver" if steady.closed else "open"))
case.check(all(r.crc_ok for r in logs), "BESTPOSA with a bad CRC on the steady client")
marks = [t0] + [r.at for r in logs] + [t1]
gaps = [b - a for a, b in zip(marks, marks[1:])]
case.check(max(gaps) <= GAP, "the steady client's log stopped for %.1f s during the churn" % max(gaps))
case.check(made["connections"] >= seconds, "only %d connections were made in %.0f s" % (made["connections"], seconds))
case.check(made["commands"] > 0, "the staying clients sent no command")
run.stop()
case.finish()
