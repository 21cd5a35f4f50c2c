#!/usr/bin/python3
"""What a client of ICOM1 sees, in one run of the receiver:

  - a LOG of a form no packer builds is refused, naming the built form where
    there is one, instead of an OK that is never followed by a log;
  - every line the port sends ends with CR LF (replies, printed settings, logs);
  - $GPGGA of a single-point solution leaves the differential age and station
    empty;
  - $GPGST's error ellipse: semi-major >= semi-minor, the ellipse (built back
    into a covariance) projects onto north and east as the latitude and
    longitude deviations of BESTPOSA of the same epoch, and it is the ellipse
    numpy finds for the north/east covariance made from those deviations (with
    the one north-east term BESTPOSA does not carry taken from the ellipse);
  - after FIX POSITION on a base, BESTPOSA, BESTXYZA and $GPGGA of every epoch
    report the one fixed position;
  - an NTRIP caster configured with a mount point takes uploads to that mount
    point alone.
"""
import math
import socket
import time

import numpy

import systest as st

FIX_WAIT = 90.0  # s to the first fix
EPOCHS = 6  # epochs of each kind judged
FIXED = (35.21, 115.53, 75.0)  # the base position set: about 3 km from the scenario's receiver

case = st.Case("client_view")
run = st.Run(case)
if not run.start():
    case.finish()
icom = run.connect(keep_raw=True)


def ask(line, want="<OK"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith(want), "%s: reply %r, wanted %r" % (line, reply, want))
    return reply


# Forms no packer builds: refused, with the built form named where one exists.
for line, want in [("LOG VERSIONA ONCE", "<ERROR:VERSIONA not available in this form, use VERSION"),
                   ("LOG VERSIONB ONCE", "<ERROR:VERSIONB not available in this form, use VERSION"),
                   ("LOG RANGEA ONTIME 1", "<ERROR:RANGEA not available in this form"),
                   ("LOG RANGECMPA ONTIME 1", "<ERROR:RANGECMPA not available in this form")]:
    ask(line, want)
ask("RTKTYPE")  # a query: the reply and the printed setting
ask("LOG NTRIPCONFIG")

start = icom.count()
for log in ("BESTPOSA", "BESTXYZA", "GPGGA", "GPGST"):
    ask("LOG %s ONTIME 1" % log)
if not case.check(icom.wait_for(st.computed, FIX_WAIT, start) is not None, "no fix within %.0f s" % FIX_WAIT):
    run.stop()
    case.finish()


def epochs(since, count, timeout=30.0):
    """BESTPOSA, BESTXYZA, $GPGGA and $GPGST by UTC second of day, for `count`
    epochs that have all four (the epoch being written may lack some)."""
    end = time.monotonic() + timeout
    while True:
        by = {}
        for r in icom.since(since):
            if r.kind == "log" and r.crc_ok and r.name in ("BESTPOSA", "BESTXYZA"):
                utc = st.gps_to_utc(*r.gps_time)
                by.setdefault(round(utc % 86400, 2), {})[r.name] = r
            elif r.kind == "nmea" and r.msg is not None and r.name in ("GPGGA", "GPGST"):
                t = r.msg.time
                if t:
                    by.setdefault(round(t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6, 2),
                                  {})[r.name] = r
        full = [by[k] for k in sorted(by) if len(by[k]) == 4]
        if len(full) >= count or time.monotonic() > end:
            return full[:count]
        time.sleep(0.5)


def ellipse_cov(major, minor, orient):
    """The north/east covariance of an error ellipse (orientation clockwise from north, degrees)."""
    t = math.radians(orient)
    axes = numpy.array([[math.cos(t), -math.sin(t)], [math.sin(t), math.cos(t)]])
    return axes @ numpy.diag([major ** 2, minor ** 2]) @ axes.T


def ellipse_of(north_sd, east_sd, ne):
    """numpy's error ellipse of a north/east covariance: semi-axes and orientation."""
    values, vectors = numpy.linalg.eigh(numpy.array([[north_sd ** 2, ne], [ne, east_sd ** 2]]))
    return (math.sqrt(values[1]), math.sqrt(max(values[0], 0.0)),
            math.degrees(math.atan2(vectors[1, 1], vectors[0, 1])) % 180)


# ---- GGA and GST of the computed solution ----
single = epochs(start, EPOCHS)
case.check(len(single) == EPOCHS, "%d epochs with all four of BESTPOSA, BESTXYZA, GPGGA, GPGST" % len(single))
for e in single:
    gga, gst, best = e["GPGGA"], e["GPGST"].msg, e["BESTPOSA"]
    if gga.msg.quality == 1:
        fields = gga.raw.decode().split("*")[0].split(",")
        case.check(fields[-2:] == ["", ""], "GGA of quality 1 with differential fields: %r" % gga.raw)
    major, minor, orient = float(gst.stdMajor), float(gst.stdMinor), float(gst.orient)
    case.check(major >= minor > 0, "GST semi-major %.2f below semi-minor %.2f" % (major, minor))
    case.check(0 <= orient < 180, "GST orientation %.4f outside 0-180" % orient)
    # The ellipse as a covariance in (north, east): its axes rotated by the
    # orientation (clockwise from north).
    cov = ellipse_cov(major, minor, orient)
    lat_sd, lon_sd = float(best.fields[7]), float(best.fields[8])
    # BESTPOSA's covariance: its variances, and the one north-east term it does
    # not carry taken from the ellipse; numpy's ellipse of it is GST's.  The
    # printed digits (axes to 0.01 m, deviations to 0.0001 m) leave a range of
    # such ellipses: their corners bound it.
    corners = [ellipse_of(lat_sd + dn, lon_sd + de, ellipse_cov(major + da, minor + db, orient)[0, 1])
               for da in (-0.005, 0.005) for db in (-0.005, 0.005) for dn in (-5e-5, 5e-5) for de in (-5e-5, 5e-5)]
    b_major, b_minor, b_orient = ellipse_of(lat_sd, lon_sd, cov[0, 1])
    turns = [(o - orient + 90) % 180 - 90 for _, _, o in corners]
    case.check(abs(b_major - major) < 0.02 and abs(b_minor - minor) < 0.02 and min(turns) - 0.01 <= 0 <= max(turns) + 0.01,
               "GST ellipse %.2f/%.2f at %.2f deg; BESTPOSA's covariance gives %.3f/%.3f at %.2f deg (%.2f to %.2f)" %
               (major, minor, orient, b_major, b_minor, b_orient, orient + min(turns), orient + max(turns)))
    # Printed to 0.01 m: the projections agree with BESTPOS within the rounding.
    case.check(abs(math.sqrt(cov[0, 0]) - lat_sd) < 0.02 and abs(math.sqrt(cov[1, 1]) - lon_sd) < 0.02,
               "GST ellipse %.2f/%.2f at %.2f deg projects to north %.3f east %.3f; BESTPOSA gives %.4f %.4f" %
               (major, minor, orient, math.sqrt(cov[0, 0]), math.sqrt(cov[1, 1]), lat_sd, lon_sd))
    case.check(abs(float(gst.stdLat) - lat_sd) < 0.006 and abs(float(gst.stdLong) - lon_sd) < 0.006,
               "GST deviations %s %s, BESTPOSA %.4f %.4f" % (gst.stdLat, gst.stdLong, lat_sd, lon_sd))
if single:
    g = single[-1]["GPGST"].msg
    case.figure("GST ellipse %s/%s m at %s deg" % (g.stdMajor, g.stdMinor, g.orient))

# ---- the NTRIP caster's mount point ----
caster = st.free_port()
ask("NTRIPCONFIG NCOM2 SERVER V1 :%d MNT user secret" % caster)


def upload(mount):
    """The caster's answer to an NTRIP server uploading to a mount point."""
    end = time.monotonic() + 10.0
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", caster), timeout=5.0)
            break
        except OSError:
            if time.monotonic() > end:
                return None
            time.sleep(0.2)
    with s:
        s.sendall(("SOURCE secret %s\r\nSource-Agent: NTRIP systest\r\nSTR: \r\n\r\n" % mount).encode())
        got = b""
        try:
            while b"\r\n" not in got:
                chunk = s.recv(256)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        return got.decode("latin-1")


for mount, want in [("OTHER", "ERROR - Bad Mountpoint\r\n"), ("MNT", "ICY 200 OK\r\n")]:
    got = upload(mount)
    case.check(got == want, "upload to mount point %s: %r, wanted %r" % (mount, got, want))
ask("NTRIPCONFIG NCOM2 DISABLED")

# ---- one position per epoch on a fixed base ----
ask("FIX POSITION %.2f %.2f %.1f" % FIXED)
ask("RTKTYPE BASE")
time.sleep(1.5)  # the epoch under way may still carry the computed position
fixed_xyz = st.cct([(FIXED[1], FIXED[0], FIXED[2])])[0]
based = epochs(icom.count(), EPOCHS)
case.check(len(based) == EPOCHS, "%d fixed-base epochs with all four logs" % len(based))
for e in based:
    best, xyz, gga = e["BESTPOSA"], e["BESTXYZA"], e["GPGGA"].msg
    when = "epoch %s" % best.header[5]
    case.check(best.fields[1] == "FIXEDPOS" and xyz.fields[1] == "FIXEDPOS",
               "%s: BESTPOSA %s, BESTXYZA %s" % (when, best.fields[1], xyz.fields[1]))
    lat, lon, h = st.bestpos_llh(best)
    case.check(abs(lat - FIXED[0]) < 1e-9 and abs(lon - FIXED[1]) < 1e-9,
               "%s: BESTPOSA at %.9f %.9f" % (when, lat, lon))
    d = st.ecef_errors([st.bestxyz(xyz)], fixed_xyz)[0]
    case.check(d < 0.001, "%s: BESTXYZA %.3f m from the fixed position" % (when, d))
    case.check(abs(float(gga.lat) - FIXED[0]) < 1e-7 and abs(float(gga.lon) - FIXED[1]) < 1e-7,
               "%s: GGA at %s %s, fixed %.2f %.2f" % (when, gga.lat, gga.lon, FIXED[0], FIXED[1]))

# ---- one line ending throughout ----
with icom.lock:
    raw = bytes(icom.raw)
bare = [i for i in range(len(raw)) if raw[i] == 10 and (i == 0 or raw[i - 1] != 13)]
case.check(not bare, "%d line(s) of %d ending in a bare LF, first: %r" %
           (len(bare), raw.count(b"\n"), raw[max(0, bare[0] - 60):bare[0] + 1] if bare else b""))
case.figure("%d lines from ICOM1, all ending CR LF" % raw.count(b"\r\n") if not bare else "bare LF seen")
run.stop()
case.finish()
