#!/usr/bin/python3
"""What a user of the ports and of the data root reads in run.sh's output:

  - a board-test port another program holds is named, with the service, and the
    receiver runs without the service;
  - a server port that ICOMCONFIG opens is announced there (start-up has moved
    the module's console away by then), and a client reaches it;
  - a port outside 1-65535 is refused with the command's error reply (ICOMCONFIG,
    NTRIPCONFIG), and the port keeps what it had;
  - a second receiver started on the same data root (its own tag and ports) is
    refused, naming the root and the running receiver, and leaves the root's
    files alone; the first runs on."""
import os
import socket

import systest as st

WAIT = 60.0  # s, a cap for what a loaded host delays

case = st.Case("ports_and_root")
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("127.0.0.1", 0))
boardtest = held.getsockname()[1]
run = st.Run(case, env={"RCV_BOARDTEST_UDP_PORT": str(boardtest)})
if not run.start():
    case.finish()
said = run.wait_line(lambda l: "board test" in l and str(boardtest) in l, WAIT)
case.check(said is not None and "without the board-test service" in said,
           "run.sh's output does not name the taken board-test port %d: %r" % (boardtest, run.tail()))

icom = run.connect()
icom3 = st.free_port()
reply = icom.command("ICOMCONFIG ICOM3 TCP :%d" % icom3, timeout=WAIT)
case.check(reply is not None and reply.startswith("<OK"), "ICOMCONFIG ICOM3 TCP :%d: reply %r" % (icom3, reply))
# (after the standard-input shell's prompt, when the line comes while it waits)
line = run.wait_line(lambda l: "ICOM3: TCP server on port %d " % icom3 in l, WAIT)
case.check(line is not None, "run.sh's output does not announce ICOM3 on port %d: %r" % (icom3, run.tail()))
try:
    socket.create_connection(("127.0.0.1", icom3), timeout=10.0).close()
except OSError as e:
    case.check(False, "ICOM3 on port %d takes no client: %s" % (icom3, e))

for command in ("ICOMCONFIG ICOM3 TCP :99999", "ICOMCONFIG ICOM3 TCP :0", "ICOMCONFIG ICOM3 UDP 127.0.0.1:65536",
                "NTRIPCONFIG NCOM1 CLIENT V1 127.0.0.1:70000 MOUNT"):
    reply = icom.command(command, timeout=WAIT)
    case.check(reply is not None and reply.startswith("<ERROR:Invalid endpoint"), "%s: reply %r" % (command, reply))

# The second receiver: same root, its own tag and ICOM1 port.
with open(os.path.join(run.root, "tffs1", "cnf.ini"), "rb") as f:
    cnf = f.read()
second = st.Run(case, root=run.root)
rc = second.start_refused(timeout=600.0)
case.check(rc is not None and rc != 0, "a second receiver on the data root was not refused (status %r): %r"
           % (rc, second.tail()))
named = [l for l in second.lines if run.root in l and 'IPC tag "%s"' % run.tag in l]
case.check(bool(named), "the refusal does not name the data root and the running receiver: %r" % second.tail())
with open(os.path.join(run.root, "tffs1", "cnf.ini"), "rb") as f:
    case.check(f.read() == cnf, "the refused start rewrote the running receiver's tffs1/cnf.ini")

# The first runs on, ICOM3 as it was.
start = icom.count()
reply = icom.command("LOG ICOMCONFIG", timeout=WAIT)
case.check(reply is not None and reply.startswith("<OK"), "LOG ICOMCONFIG: reply %r" % reply)
shown = icom.wait_for(lambda r: r.raw.startswith(b"ICOM3 "), WAIT, start)
case.check(shown is not None and b"TCP :%d " % icom3 in shown.raw,
           "ICOM3 is no longer the server :%d: %r" % (icom3, shown.raw if shown else None))
run.stop()
held.close()
case.finish()
