#!/usr/bin/python3
"""The tour of README.md, run as written: the commands of the fenced block after
the "<!-- tour -->" marker go to ICOM1 one after the other; each must be
answered "<OK" (never "<ERROR", never silence), and a LOG with a trigger must
bring at least one frame of its log.  Around the tour, what README says of it:

  - the control socket answers through the socat line README gives;
  - after SAVECONFIG the stored configuration wins over RCV_ICOM1_PORT at the
    next start;
  - FRESET restarts the board with the factory port set (ICOM1 to ICOM4 on
    :1111 to :4444), and COM2 answers through the picocom line README gives;
  - with the stored configuration removed from the board's file store,
    RCV_ICOM1_PORT applies again.
"""
import os
import pty
import re
import select
import subprocess
import time

import systest as st

FRAME_WAIT = 15.0  # s for the first frame of a LOG (the first fix comes within a few seconds)
TRIGGERS = ("ONCE", "ONTIME", "ONCHANGED", "ONNEW", "ONNEXT")
ALIASES = {"VERSION": "BDVER"}  # logs whose frame carries another name

case = st.Case("readme_tour")
with open(os.path.join(st.REPO, "README.md")) as f:
    readme = f.read()
m = re.search(r"<!-- tour -->\s*```\n(.*?)```", readme, re.S)
if not case.check(m is not None, "README.md has no fenced block after <!-- tour -->"):
    case.finish()
tour = [l.strip() for l in m.group(1).splitlines() if l.strip()]
case.figure("%d tour commands" % len(tour))
for line in ("./run.sh", "./test.sh", "picocom --omap crlf /dev/pts/N", "socat - UNIX-CONNECT:rcvroot/run/hal.sock",
             "socat - TCP:127.0.0.1:6666", "rcvroot/board/romfs/%ram0%cnf.ini"):
    case.check(line in readme, "README.md no longer says %r, which this check runs" % line)

run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()


def frame_name(r):
    """The name of a log ("#BESTPOSA") or sentence ("$GPGGA") line, else None."""
    if r.raw[:1] not in (b"#", b"$"):
        return None
    return r.raw[1:].split(b",", 1)[0].decode("latin-1")


def wants(word, name):
    return name in (word, word + "A", ALIASES.get(word))


def control_socket():
    sock = os.path.join(run.root, "run", "hal.%s.sock" % run.tag)
    r = subprocess.run(["socat", "-", "UNIX-CONNECT:" + sock], input=b"StrShow 6\n", capture_output=True,
                       timeout=20)
    return r.returncode, r.stdout.decode("latin-1")


rc, out = control_socket()
case.check(rc == 0 and "state" in out, "socat on the control socket: status %d, %r" % (rc, out[:300]))


def restart(icom1_env, expect_port):
    """Stops the run and starts it again with RCV_ICOM1_PORT=icom1_env; ICOM1
    must come up on expect_port."""
    run.stop()
    run.env["RCV_ICOM1_PORT"] = str(icom1_env)
    run.icom1 = expect_port
    return run.start()


for line in tour:
    word = line.split()
    if line == "FRESET":
        break  # below: it restarts the board
    start = icom.count()
    reply = icom.command(line)
    if not case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply)):
        continue
    if word[0] == "LOG" and any(t in word for t in TRIGGERS):
        log = word[-3] if word[-2] == "ONTIME" else word[-2]
        got = icom.wait_for(lambda r: wants(log, frame_name(r)), FRAME_WAIT, start)
        case.check(got is not None, "%s: no %s frame within %.0f s" % (line, log, FRAME_WAIT))
    if line == "SAVECONFIG":
        saved = run.icom1
        if restart(st.free_port(), saved):  # ICOM1 where it was saved, not where RCV_ICOM1_PORT says
            icom = run.connect()
        else:
            case.finish()

if "FRESET" in tour:
    mark = len(run.lines)
    start = icom.count()
    icom.send("FRESET\r\n")
    notice = icom.wait_for(lambda r: b"[HAL] Reboot Cause: FRESET" in r.raw, 10.0, start)
    case.check(notice is not None, "FRESET: no restart notice, %r" % [r.raw for r in icom.since(start)])
    again = run.wait_line(lambda l: "board rebooted (cause: FRESET)" in l, 30.0, mark)
    case.check(again is not None, "no restart after FRESET: %r" % run.tail())
    at = run.lines.index(again, mark) if again else mark
    com2 = run.wait_line(lambda l: l.startswith("COM2: serial port on "), 60.0, at)
    icom1 = run.wait_line(lambda l: l.startswith("ICOM1:"), 60.0, at)
    case.check(icom1 is not None and "port 1111" in icom1, "ICOM1 after FRESET: %r" % icom1)
    if case.check(com2 is not None, "no COM2 after FRESET"):
        # COM2 through picocom as README gives it: Enter sends CR, mapped to CR LF.
        master, slave = pty.openpty()
        term = subprocess.Popen(["picocom", "--omap", "crlf", com2.split(" on ", 1)[1].strip()], stdin=slave,
                                stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        seen = b""

        def read_for(seconds, until=None):
            global seen
            end = time.monotonic() + seconds
            while time.monotonic() < end and not (until and until in seen):
                r, _, _ = select.select([master], [], [], 0.2)
                if r:
                    try:
                        seen += os.read(master, 65536)
                    except OSError:
                        break

        read_for(10.0, b"Terminal ready")
        os.write(master, b"LOG VERSION ONCE\r")
        read_for(10.0, b"[COM2]")
        case.check(b"$BDVER," in seen and b"<OK" in seen, "picocom on COM2: %r" % seen[-300:])
        seen = b""
        os.write(master, b"LOG ICOMCONFIG\r")
        read_for(10.0, b"ICOM4")
        read_for(0.5)
        text = seen.decode("latin-1")
        for n, port in ((1, 1111), (2, 2222), (3, 3333), (4, 4444)):
            case.check(re.search(r"ICOM%d TCP :%d\b" % (n, port), text) is not None,
                       "after FRESET ICOM%d is not the TCP server :%d: %r" % (n, port, text[-400:]))
        os.write(master, b"\x01\x18")  # Ctrl-A Ctrl-X: picocom ends
        try:
            term.wait(5.0)
        except subprocess.TimeoutExpired:
            term.kill()
            term.wait()
        os.close(master)
    # The stored configuration removed: run.sh's ICOM1 port applies again.
    run.stop()
    os.unlink(os.path.join(run.root, "board", "romfs", "%ram0%cnf.ini"))
    port = st.free_port()
    if restart(port, port):
        case.check(run.connect().command("LOG VERSION ONCE") is not None, "no reply on ICOM1 :%d" % port)
run.stop()
case.finish()
