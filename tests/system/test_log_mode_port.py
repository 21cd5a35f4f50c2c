#!/usr/bin/python3
"""A port whose output mode LOG comes from the configuration file: ICOM3 is made
a TCP server in input mode NONE and output mode LOG, the configuration saved
(cnf.ini then holds net_3_mode = NONE LOG) and the receiver restarted.  A client
of ICOM3 after the restart gets the replies to the commands it types (LOG is
carried out on a port in input mode NONE) and the receiver's trace text."""
import configparser
import os
import time

import systest as st

REPLY_WAIT = 60.0  # s

case = st.Case("log_mode_port")
icom3 = st.free_port()
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect()
for line in ("ICOMCONFIG ICOM3 TCP :%d" % icom3, "INTERFACEMODE ICOM3 NONE LOG", "SAVECONFIG"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
if not run.stop():
    case.finish()
cnf = configparser.ConfigParser(strict=False)
cnf.read(os.path.join(run.root, "ram0", "cnf.ini"))
case.check(cnf.get("Port", "net_3_mode", fallback="").split() == ["NONE", "LOG"],
           "the saved cnf.ini holds net_3_mode = %r" % cnf.get("Port", "net_3_mode", fallback=None))
case.check(cnf.get("Port", "net_3_config", fallback="").split() == ["TCP", ":%d" % icom3],
           "the saved cnf.ini holds net_3_config = %r" % cnf.get("Port", "net_3_config", fallback=None))
if not run.start():
    case.finish()
port = run.connect(icom3, "ICOM3", keep_raw=True)
time.sleep(2.0)
# A cap, not a pace: on a small loaded host the reply may take many seconds.
reply = port.command("LOG ICOM1 VERSION ONCE", timeout=REPLY_WAIT)
if not case.check(reply is not None and reply.startswith("<OK"),
                  "ICOM3 got the reply %r to LOG ICOM1 VERSION ONCE" % reply):
    # Where the reply went: inside another line, or not sent at all.
    with port.lock:
        raw = bytes(port.raw)
    at = raw.find(b"<OK")
    print("ICOM3 %s: %r" % ("has <OK inside a line" if at >= 0 else "never sent <OK", raw[max(0, at - 200):at + 40]
                            if at >= 0 else raw[-400:]), flush=True)
# Text that is neither a reply nor the port line after it.
text = port.wait_for(lambda r: r.kind == "text" and not r.raw.startswith(b"["), 20.0)
case.figure("ICOM3 received %d bytes" % port.bytes)
case.check(text is not None, "no trace text on ICOM3 in 20 s (%d bytes in all)" % port.bytes)
run.stop()
case.finish()
