"""The system tests' harness: starts the receiver exactly as a user does (the
repository's run.sh, with its own data root, IPC tag and ICOM1 port), talks to
its ports and judges what comes out with means of its own:

  - ASCII logs are framed from the protocol description and their CRC-32 is
    computed by crcmod from the published polynomial;
  - NMEA sentences are read by pynmeagps with their checksum checked;
  - positions are compared in ECEF metres, converted by PROJ's cct;
  - times come from the scenario's BeiDou start time and the leap-second table
    of erfa (python3-erfa), not from the receiver.

Each case is one program (test_*.py) run by /usr/bin/python3 under CTest.  A
case prints its figures and its failures and exits 1 when anything failed.
RCV_SYSTEST_MINUTES sets the length of the long cases (default: each case's
CI length, a minute or two).
"""
import atexit
import calendar
import ctypes
import datetime
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
RUN_SH = os.environ.get("RCV_SYSTEST_RUN_SH", os.path.join(REPO, "run.sh"))



def run_sh_default(name):
    """The value run.sh gives a variable the environment leaves unset."""
    with open(RUN_SH) as f:
        m = re.search(r"%s=\$\{%s:-([^}]*)\}" % (name, name), f.read())
    if not m:
        raise SystemExit("run.sh sets no default for " + name)
    return m.group(1)


def scenario(env=None):
    """The truth of a run: the receiver's ECEF position and the BeiDou start
    (week, second), from the case's settings or else run.sh's defaults."""
    env = env or {}
    pos = env.get("RCV_SIM_SCENARIO_POS") or run_sh_default("RCV_SIM_SCENARIO_POS")
    start = env.get("RCV_SIM_BDT_START") or run_sh_default("RCV_SIM_BDT_START")
    week, sec = start.split(",")
    return tuple(float(v) for v in pos.split(",")), (int(week), float(sec))


def oracle_folder():
    """The folder holding pynmeagps, found as the other tests find it."""
    folders = [os.environ.get("RCV_ORACLES_PYTHON", "")]
    folders += [os.path.join(REPO, "..", "shared", "oracles", "python"),
                os.path.join(REPO, "..", "..", "shared", "oracles", "python")]
    for f in folders:
        if f and os.path.isdir(os.path.join(f, "pynmeagps")):
            return os.path.abspath(f)
    raise SystemExit("pynmeagps not found: set RCV_ORACLES_PYTHON to the folder holding it")


sys.path.insert(0, oracle_folder())
import crcmod  # noqa: E402
import erfa  # noqa: E402
from pynmeagps import VALCKSUM, NMEAReader  # noqa: E402

CRC32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)

# ---------------------------------------------------------------------------
# Verdicts


class Case:
    """Collects a case's failures and figures; ends the program with its verdict."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.runs = []
        atexit.register(self._end_runs)  # also when the case ends on an exception

    def _end_runs(self):
        for r in self.runs:
            r.kill()

    def check(self, cond, text):
        if not cond:
            self.failures.append(text)
            print("FAIL: " + text, flush=True)
        return cond

    def figure(self, text):
        print("figure: " + text, flush=True)

    def finish(self):
        self._end_runs()
        if self.failures:
            print("%s: %d failure(s)" % (self.name, len(self.failures)), flush=True)
            sys.exit(1)
        print("%s: PASS" % self.name, flush=True)
        sys.exit(0)


def minutes(default):
    """The length of a long case: RCV_SYSTEST_MINUTES, else the case's CI length."""
    v = os.environ.get("RCV_SYSTEST_MINUTES", "")
    return float(v) if v else default


def free_port(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


_TAGS = [0]


def _note_suite_pid():
    """Under CTest, this process joins the suite's list of its test processes
    (RCV_SUITE_PIDS): the leftover check counts only their IPC tags."""
    path = os.environ.get("RCV_SUITE_PIDS")
    if path:
        with open(path, "a") as f:
            f.write("%d\n" % os.getpid())


_note_suite_pid()


def unique_tag():
    """An IPC tag of this process ("sys<pid>_<n>", the suite's tag form)."""
    _TAGS[0] += 1
    return "sys%d_%d" % (os.getpid(), _TAGS[0])


# ---------------------------------------------------------------------------
# Time and positions, computed without the receiver

BDT_EPOCH = calendar.timegm((2006, 1, 1, 0, 0, 0))
GPS_EPOCH = calendar.timegm((1980, 1, 6, 0, 0, 0))


def tai_minus_utc(unix_utc):
    d = datetime.datetime.fromtimestamp(int(unix_utc), datetime.timezone.utc)
    return erfa.dat(d.year, d.month, d.day, (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0)


def bdt_to_utc(week, sec):
    """Unix UTC seconds of a BeiDou week and second (BDT = TAI - 33 s)."""
    guess = BDT_EPOCH + week * 604800 + sec
    return guess - (tai_minus_utc(guess) - 33.0)


def gps_to_utc(week, sec):
    """Unix UTC seconds of a GPS week and second (GPS = TAI - 19 s)."""
    guess = GPS_EPOCH + week * 604800 + sec
    return guess - (tai_minus_utc(guess) - 19.0)


def cct(points, inverse=False):
    """ECEF <-> geodetic (lon, lat, h in degrees and metres) on WGS84 by PROJ's cct."""
    text = "".join("%.11f %.11f %.5f\n" % tuple(p) for p in points)
    cmd = ["cct", "-d", "10", "+proj=cart", "+ellps=WGS84"] + (["+inv"] if inverse else [])
    out = subprocess.run(cmd, input=text, capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 3:
            rows.append(tuple(float(x) for x in f[:3]))
    return rows


def geodetic_errors(llh, truth):
    """3-D distances (m) of (lat, lon, ellipsoidal h) points from an ECEF truth."""
    if not llh:
        return []
    xyz = cct([(lon, lat, h) for lat, lon, h in llh])
    return [sum((a - b) ** 2 for a, b in zip(p, truth)) ** 0.5 for p in xyz]


def ecef_errors(points, truth):
    return [sum((a - b) ** 2 for a, b in zip(p, truth)) ** 0.5 for p in points]


# ---------------------------------------------------------------------------
# What a port sends

LOG_LINE = re.compile(rb"#([A-Z0-9_]+),([^;]*);(.*)\*([0-9a-f]{8})$")


class Record:
    """One line a port sent: an ASCII log, an NMEA sentence, a reply or text."""

    def __init__(self, raw, at):
        self.raw, self.at = raw, at
        self.kind, self.name, self.crc_ok = "text", "", True
        self.header, self.fields, self.msg = [], [], None
        if raw.startswith(b"#"):
            self.kind = "log"
            m = LOG_LINE.match(raw)
            if not m:
                self.crc_ok = False
                return
            self.name = m.group(1).decode()
            self.crc_ok = CRC32(raw[1:raw.rfind(b"*")]) == int(m.group(4), 16)
            self.header = m.group(2).decode("latin-1").split(",")
            self.fields = m.group(3).decode("latin-1").split(",")
        elif raw.startswith(b"$"):
            self.kind = "nmea"
            try:
                self.msg = NMEAReader.parse(raw + b"\r\n", validate=VALCKSUM)
                self.name = self.msg.talker + self.msg.msgID
            except Exception as e:  # noqa: BLE001  (a sentence pynmeagps refuses)
                self.crc_ok = False
                self.name = "bad: %s" % e
        elif raw.startswith(b"<"):
            self.kind = "reply"

    # Header fields of an ASCII log: port, sequence, idle, time status, week, seconds, ...
    @property
    def time_status(self):
        return self.header[3] if len(self.header) > 3 else ""

    @property
    def gps_time(self):
        return int(self.header[4]), float(self.header[5])


# A receive buffer of 4 MiB (the kernel's usual ceiling; it books twice that):
# two minutes of 200 Hz RAWIMUA with the INS logs beside it.
READER_BUFFER = 4 << 20


class Port:
    """A port of the receiver read by a thread of its own: a TCP client or the
    user side of a pseudo-terminal.  Lines are kept with their arrival time."""

    def __init__(self, name, fd, sock=None, keep_raw=False, keep=None):
        self.name, self.fd, self.sock = name, fd, sock
        self.keep = keep  # the starts of the lines kept as records (None: every line)
        self.lock = threading.Lock()
        self.records = []
        self.bytes = 0
        self.raw = bytearray() if keep_raw else None  # every byte as it came, when asked for
        self.closed = False
        self._buf = b""
        self._stop = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    @classmethod
    def tcp(cls, port, name="ICOM1", timeout=10.0, keep_raw=False, keep=None, rcvbuf=None):
        end = time.monotonic() + timeout
        while True:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                if rcvbuf:  # before the connection: the window is scaled for it
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
                s.settimeout(2.0)
                s.connect(("127.0.0.1", port))
                s.setblocking(True)
                return cls(name, s.fileno(), s, keep_raw, keep)
            except OSError:
                s.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.2)

    @classmethod
    def pty(cls, path, name="COM2"):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        attrs = termios.tcgetattr(fd)
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        return cls(name, fd)

    def _read(self):
        while not self._stop:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.2)
                if not r:
                    continue
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            now = time.time()
            with self.lock:
                self.bytes += len(chunk)
                if self.raw is not None:
                    self.raw += chunk
                self._buf += chunk
                *lines, self._buf = self._buf.split(b"\n")
                for line in lines:
                    line = line.rstrip(b"\r")
                    if line and (self.keep is None or line.startswith(self.keep)):
                        self.records.append(Record(line, now))

    def send(self, text):
        data = text.encode() if isinstance(text, str) else text
        view = memoryview(data)
        while view:
            n = os.write(self.fd, view)
            view = view[n:]

    def count(self):
        with self.lock:
            return len(self.records)

    def since(self, start=0):
        with self.lock:
            return list(self.records[start:])

    def command(self, line, timeout=5.0):
        """Sends a command line; gives the reply line ("<OK", "<ERROR:...") or None."""
        start = self.count()
        self.send(line + "\r\n")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for r in self.since(start):
                if r.kind == "reply" and (r.raw.startswith(b"<OK") or r.raw.startswith(b"<ERROR")):
                    return r.raw.decode("latin-1")
            time.sleep(0.05)
        return None

    def wait_for(self, pred, timeout, start=0):
        """The first record from index start on that pred accepts, waiting up to timeout s."""
        end = time.monotonic() + timeout
        while True:
            new = self.since(start)
            for r in new:
                if pred(r):
                    return r
            start += len(new)  # each record is looked at once: the reader keeps the processor
            if time.monotonic() > end:
                return None
            time.sleep(0.1)

    def close(self):
        self._stop = True
        self._thread.join(timeout=2.0)
        if self.sock:
            self.sock.close()
        else:
            os.close(self.fd)


# ---------------------------------------------------------------------------
# The receiver, as run.sh runs it


def proc_children(pid):
    kids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid:
            kids.append((int(d), comm))
    return kids


def proc_start_wall(pid):
    """The wall-clock time a process started, from /proc (jiffies since boot)."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    start = int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")
    with open("/proc/stat") as f:
        btime = next(int(l.split()[1]) for l in f if l.startswith("btime"))
    return btime + start


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def _term_with_parent():
    """In the child before run.sh starts: SIGTERM when the case's process dies
    (a case killed by its time-out must not leave a receiver running)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def ipc_objects(tag):
    found = []
    for place in ("/dev/shm", "/dev/mqueue"):
        if os.path.isdir(place):
            found += [os.path.join(place, n) for n in os.listdir(place) if n.endswith("." + tag)]
    return found


class Run:
    """One receiver started by run.sh in its own process group, on a data root,
    IPC tag and ICOM1 port of its own.  start() and stop() may be called again
    on the same data root (a restart, as a user does)."""

    def __init__(self, case, env=None, root=None, tag=None):
        self.case = case
        case.runs.append(self)
        self._tmp = None
        if root is None:
            self._tmp = tempfile.mkdtemp(prefix="systest.")
            root = os.path.join(self._tmp, "root")
        self.root = root
        self.tag = tag or unique_tag()
        self.icom1 = free_port()
        self.env = dict(env or {})
        self.proc = None
        self.lines = []
        self.com2 = None
        self.ports = []

    def start(self, timeout=600.0):
        self._spawn()
        ready = self.wait_line(lambda l: l.startswith("ICOM1:"), timeout)
        if not ready or "TCP server on port %d" % self.icom1 not in ready:
            self.case.check(False, "run.sh did not bring ICOM1 up on port %d: %r" % (self.icom1, self.tail()))
            return False
        self.com2 = self.wait_line(lambda l: l.startswith("COM2: serial port on "), 1.0)
        if self.com2:
            self.com2 = self.com2.split(" on ", 1)[1].strip()
        return True

    def start_refused(self, timeout=600.0):
        """Starts run.sh for a start that must be refused: its exit status once it
        ended by itself (its output in lines); None when it brought ICOM1 up or
        still runs after timeout (the case's end stops it)."""
        self._spawn()
        if self.wait_line(lambda l: l.startswith("ICOM1:"), timeout) or self.proc.poll() is None:
            return None
        self._reader.join(timeout=5.0)
        rc, self.proc = self.proc.returncode, None
        return rc

    def _spawn(self):
        env = dict(os.environ)
        env.pop("BUILD_DIR", None)  # run.sh runs its own Release build, as for a user
        env.update(RCV_ROOT=self.root, RCV_IPC_TAG=self.tag, RCV_ICOM1_PORT=str(self.icom1))
        # The board-test service on a UDP port of its own: the fixture's may be
        # held by another receiver on the host.
        env.update(RCV_BOARDTEST_UDP_PORT=str(free_port(socket.SOCK_DGRAM)))
        env.update(self.env)
        self.lines = []
        self.com2 = None
        self.proc = subprocess.Popen(["/bin/bash", RUN_SH], cwd=REPO, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=_term_with_parent)
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()

    def _read_output(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("latin-1").rstrip("\n"))

    def wait_line(self, pred, timeout, start=0):
        end = time.monotonic() + timeout
        while True:
            for l in self.lines[start:]:
                if pred(l):
                    return l
            if time.monotonic() > end or (self.proc.poll() is not None and not self._reader.is_alive()):
                for l in self.lines[start:]:
                    if pred(l):
                        return l
                return None
            time.sleep(0.05)

    def tail(self, n=15):
        return "\n".join(self.lines[-n:])

    def module_pid(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for pid, comm in proc_children(self.proc.pid):
                if comm == "hal_module":
                    return pid
            time.sleep(0.1)
        return None

    def module_threads(self):
        """The module's threads that are left, each as name:state:wait channel
        (what a stop that does not end waits for)."""
        pid = self.module_pid(timeout=0.5)
        if pid is None:
            return "no module process"
        found = []
        for tid in sorted(os.listdir("/proc/%d/task" % pid)) if os.path.isdir("/proc/%d/task" % pid) else []:
            base = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(base + "comm") as f:
                    comm = f.read().strip()
                with open(base + "stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open(base + "wchan") as f:
                    wchan = f.read().strip() or "-"
            except OSError:
                continue
            found.append("%s:%s:%s" % (comm, state, wchan))
        return " ".join(found) or "none"

    def connect(self, port=None, name="ICOM1", keep_raw=False, keep=None, rcvbuf=None):
        """A client of a TCP port; keep (a tuple of line starts) limits the lines
        read into records, for a client that must keep up with a flood; rcvbuf
        (bytes, e.g. READER_BUFFER) sizes its socket's receive buffer, so that a
        reader the host keeps off the processor for a while loses nothing."""
        p = Port.tcp(port or self.icom1, name, keep_raw=keep_raw, keep=keep, rcvbuf=rcvbuf)
        self.ports.append(p)
        return p

    def open_com2(self):
        p = Port.pty(self.com2)
        self.ports.append(p)
        return p

    def close_ports(self):
        for p in self.ports:
            p.close()
        self.ports = []

    def stop(self, timeout=30.0):
        """SIGTERM to run.sh; a clean end is exit status 0 within the time-out and
        nothing of the tag left in /dev/shm or /dev/mqueue."""
        self.close_ports()
        if self.proc is None:
            return False
        os.kill(self.proc.pid, signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.case.check(False, "SIGTERM did not end the run within %.0f s; the module's threads then: %s; "
                            "run.sh's output: %r" % (timeout, self.module_threads(), self.tail()))
            self.kill()
            return False
        self._reader.join(timeout=5.0)
        self.proc = None
        ok = self.case.check(rc == 0, "run.sh ended with status %d after SIGTERM: %r" % (rc, self.tail()))
        left = ipc_objects(self.tag)
        ok &= self.case.check(not left, "left behind after the run: %s" % left)
        for path in left:
            os.unlink(path)
        return ok

    def kill(self):
        """The end of a run that did not stop: its process group is killed."""
        self.close_ports()
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
            self.proc = None
            for path in ipc_objects(self.tag):
                os.unlink(path)
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None


# ---------------------------------------------------------------------------
# Readings of the position logs and sentences

def bestpos_llh(r):
    """(lat, lon, ellipsoidal height) of a BESTPOSA: height above sea level plus undulation."""
    f = r.fields
    return float(f[2]), float(f[3]), float(f[4]) + float(f[5])


def bestxyz(r):
    f = r.fields
    return float(f[2]), float(f[3]), float(f[4])


def gga_llh(m):
    """(lat, lon, ellipsoidal height) of a GGA read by pynmeagps."""
    return float(m.lat), float(m.lon), float(m.alt) + float(m.sep or 0.0)


def rmc_utc(m):
    """Unix UTC seconds of an RMC's date and time (None when either is empty)."""
    if not m.date or not m.time:
        return None
    d = datetime.datetime.combine(m.date, m.time).replace(tzinfo=datetime.timezone.utc)
    return d.timestamp()


def computed(r):
    """An ASCII position log that carries a computed solution."""
    return r.kind == "log" and r.crc_ok and r.fields and r.fields[0] == "SOL_COMPUTED" and r.fields[1] != "NONE"


# ---------------------------------------------------------------------------
# gpsd as a user runs it on a TCP source


class Gpsd:
    """gpsd reading the receiver's ICOM1 as a TCP source (read-only), and
    gpspipe -w collecting its reports."""

    def __init__(self, run, icom1):
        folder = tempfile.mkdtemp(prefix="gpsd.", dir=os.path.dirname(run.root))
        self.port = free_port()
        self.err = open(os.path.join(folder, "gpsd.err"), "w+")
        self.gpsd = subprocess.Popen(["gpsd", "-N", "-n", "-b", "-S", str(self.port), "-F",
                                      os.path.join(folder, "gpsd.sock"), "tcp://127.0.0.1:%d" % icom1],
                                     stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err)
        self.pipe = None
        self.reports = []
        end = time.monotonic() + 10.0
        while time.monotonic() < end and self.pipe is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1.0).close()
                self.pipe = subprocess.Popen(["gpspipe", "-w", "127.0.0.1:%d" % self.port],
                                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            except OSError:
                time.sleep(0.2)
        if self.pipe:
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()

    def _read(self):
        import json
        for line in self.pipe.stdout:
            try:
                report = json.loads(line)
            except ValueError:
                continue
            report["_at"] = time.time()  # when it came, beside gpsd's own fields
            self.reports.append(report)

    def stop(self):
        for p in (self.pipe, self.gpsd):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5.0)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.err.seek(0)
        return self.err.read()
