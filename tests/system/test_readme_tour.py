#!/usr/bin/python3
"""The tour of README.md, run as written: the commands of the fenced block after
the "<!-- tour -->" marker go to ICOM1 one after the other; each must be
answered "<OK" (never "<ERROR", never silence), and a LOG with a trigger must
bring at least one frame of its log.  Around the tour, what README says of it:

  - the control socket answers through the socat line README gives;
  - after SAVECONFIG the stored configuration wins over RCV_ICOM1_PORT at the
    next start;
  - the fixed-base example (FIX POSITION and RTKTYPE BASE) gives BESTPOSA as
    SOL_COMPUTED, FIXEDPOS with zero deviations;
  - FRESET answers with the restart notice as README shows it (each line ending
    CR LF, no empty line), restarts the board with the factory port set (ICOM1
    to ICOM4 on :1111 to :4444, each listed by run.sh's output), and COM2
    answers through the picocom line README gives;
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
FIXED_WAIT = 60.0  # s for a computed epoch on the fixed base
NOTICE = rb" *\d+\.\d{6}:\[HAL\] System will reboot in 3 secs\r\n *\d+\.\d{6}:\[HAL\] Reboot Cause: FRESET\r\n"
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
icom = run.connect(keep_raw=True)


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
            icom = run.connect(keep_raw=True)
        else:
            case.finish()

# The fixed base of README, as written: FIXEDPOS of a computed epoch, the
# fixed position passing the receiver's check.
base = re.search(r"A fixed base: `(FIX POSITION [^`]*)`[^`]*`(RTKTYPE BASE)`", readme)
if case.check(base is not None, "README.md has no fixed-base example"):
    for line in base.groups() + ("LOG BESTPOSA ONTIME 1",):
        reply = icom.command(line)
        case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
    start = icom.count()
    fixed = icom.wait_for(lambda r: st.computed(r) and r.name == "BESTPOSA" and r.fields[1] == "FIXEDPOS",
                          FIXED_WAIT, start)
    seen = sorted({tuple(r.fields[:2]) for r in icom.since(start) if r.kind == "log" and r.name == "BESTPOSA"})
    if case.check(fixed is not None, "%s: no SOL_COMPUTED,FIXEDPOS within %.0f s, BESTPOSA said %s" %
                  (base.group(1), FIXED_WAIT, seen)):
        case.check([float(v) for v in fixed.fields[7:10]] == [0.0, 0.0, 0.0],
                   "fixed base BESTPOSA deviations %s" % fixed.fields[7:10])
    icom.command("UNLOGALL")

if "FRESET" in tour:
    mark = len(run.lines)
    start = icom.count()
    with icom.lock:
        sent = len(icom.raw)
    icom.send("FRESET\r\n")
    notice = icom.wait_for(lambda r: b"[HAL] Reboot Cause: FRESET" in r.raw, 10.0, start)
    case.check(notice is not None, "FRESET: no restart notice, %r" % [r.raw for r in icom.since(start)])
    time.sleep(0.5)  # anything after the notice
    with icom.lock:
        raw = bytes(icom.raw[sent:])
    said = re.search(NOTICE, raw)
    case.check(said is not None and not raw[said.end():said.end() + 2].startswith((b"\r", b"\n")),
               "FRESET notice %r, wanted two lines ending CR LF and no empty line" % raw[-200:])
    shown = re.search(r"`FRESET` answers.*?```\n(.*?)```", readme, re.S)
    as_shown = "".join(l[2:] + "\r\n" for l in shown.group(1).splitlines() if l.strip()) if shown else ""
    case.check(re.fullmatch(NOTICE, as_shown.encode()) is not None,
               "README shows the FRESET notice otherwise: %r" % (shown.group(1) if shown else None))
    again = run.wait_line(lambda l: "board rebooted (cause: FRESET)" in l, 30.0, mark)
    case.check(again is not None, "no restart after FRESET: %r" % run.tail())
    at = run.lines.index(again, mark) if again else mark
    com2 = run.wait_line(lambda l: l.startswith("COM2: serial port on "), 60.0, at)
    for n, port in ((1, 1111), (2, 2222), (3, 3333), (4, 4444)):
        # run.sh's output lists the ports together, ICOM1 first
        said = run.wait_line(lambda l: l.startswith("ICOM%d:" % n), 60.0 if n == 1 else 5.0, at)
        # A port a user's receiver holds: the module says it could not open it
        # (and run.sh's list then says the port is not configured).
        held = said is None or said.startswith("ICOM%d: not configured" % n)
        if held and "PORT:   ICOM%d Config Err" % n in run.lines[at:]:
            case.figure("ICOM%d did not open after FRESET: port %d held elsewhere on the host" % (n, port))
            continue
        case.check(said is not None and "TCP server on port %d " % port in said,
                   "ICOM%d after FRESET: %r; the output: %r" % (n, said, run.lines[at:][-40:]))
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
