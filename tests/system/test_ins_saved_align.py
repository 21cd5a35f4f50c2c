#!/usr/bin/python3
"""The saved alignment: a vehicle driving a circle (RCV_SIM_TRAJECTORY "circle 50
10 30") with an IMU (SETINSTYPE IMU-3, SAVECONFIG and a restart).  Once INSPVAA
reports INS_SOLUTION_GOOD, SAVECONFIG writes the [INS] keys of the saved
alignment to the receiver's configuration file (rcvroot/ram0/cnf.ini): its GPS
week and time, the position (ECEF) and the attitude of the vehicle then, within
a few centimetres and a few tenths of a degree of the truth (computed here from
the motion's own formula).  At the next start the module hands them to the
MainApp stand-in with the configuration copy, which reports what it read.

INSPVAA and CORRIMUDATAA, asked before the INS aligned and kept on across an
INSRESET (the INS aligns again), never go out without a solution or a time: no
INSPVAA while the INS is inactive or at 0 N 0 E, no CORRIMUDATAA of week 0."""
import math
import os
import re
import time

import systest as st
import vehicle as vh

MOTION = "circle 50 10 30"
GOOD_WITHIN = 120.0  # s from the LOG to INS_SOLUTION_GOOD
POS_M = 0.05
HEADING_DEG = 0.5
LEVEL_DEG = 1.0  # roll and pitch of a car on a flat circle
KEYS = ("save_week_att", "save_time_att", "save_pos", "save_euler_nb", "save_euler_nb_sd", "save_week_imu",
        "save_time_imu", "save_imu_bg", "save_imu_ba", "save_imu_bg_sd", "save_imu_ba_sd")


def ins_keys(root):
    """The [INS] save_* keys of the configuration file, as lists of numbers."""
    out, section = {}, None
    with open(os.path.join(root, "ram0", "cnf.ini")) as f:
        for line in f:
            line = line.strip()
            m = re.match(r"\[(\w+)\]", line)
            if m:
                section = m.group(1)
            elif section == "INS" and "=" in line:
                key, value = (x.strip() for x in line.split("=", 1))
                if key.startswith("save_"):
                    out[key] = [float(v) for v in value.split()]
    return out


case = st.Case("ins_saved_align")
env = dict(RCV_SIM_TRAJECTORY=MOTION)
pos, bdt_start = st.scenario(env)
car = vh.Vehicle(MOTION, pos, bdt_start)
run = st.Run(case, env=env)
if not run.start() or not vh.set_imu_type(case, run, "IMU-3"):
    case.finish()
icom = run.connect()
for line in ("LOG INSPVAA ONTIME 1", "LOG CORRIMUDATAA ONTIME 1"):
    reply = icom.command(line)
    case.check(reply is not None and reply.startswith("<OK"), "%s: reply %r" % (line, reply))
t0 = time.time()
good = icom.wait_for(lambda r: r.name == "INSPVAA" and r.fields[-1] == "INS_SOLUTION_GOOD", GOOD_WITHIN)
if not case.check(good is not None, "no INS_SOLUTION_GOOD within %.0f s (status %s)" %
                  (GOOD_WITHIN, vh.status_road(icom.since(), t0))):
    case.finish()
# A few more corrections, then the save.
icom.wait_for(lambda r: r.name == "INSPVAA" and r.gps_time[1] >= good.gps_time[1] + 5, 30.0)
reply = icom.command("SAVECONFIG")
case.check(reply is not None and reply.startswith("<OK"), "SAVECONFIG: reply %r" % reply)
keys = ins_keys(run.root)
missing = [k for k in KEYS if k not in keys]
if case.check(not missing, "SAVECONFIG wrote no %s" % missing):
    week, sow = int(keys["save_week_att"][0]), keys["save_time_att"][0]
    case.check(good.gps_time[0] == week and good.gps_time[1] <= sow <= good.gps_time[1] + 30,
               "saved alignment of week %d, %.3f s; INS_SOLUTION_GOOD at %d, %.3f s" % ((week, sow) + good.gps_time))
    truth_xyz, _, psi = car.at(week, sow)
    off = math.dist(keys["save_pos"], truth_xyz)
    roll, pitch, yaw = (math.degrees(a) for a in keys["save_euler_nb"])
    heading_off = vh.angle_diff(-yaw, math.degrees(psi))
    case.figure("saved alignment at %d, %.3f s: position %.4f m from the truth; heading %.3f deg off, roll %.3f, "
                "pitch %.3f deg" % (week, sow, off, heading_off, roll, pitch))
    case.check(off <= POS_M, "saved position %.3f m from the vehicle" % off)
    case.check(abs(heading_off) <= HEADING_DEG, "saved heading %.3f deg off the vehicle's" % heading_off)
    case.check(abs(roll) <= LEVEL_DEG and abs(pitch) <= LEVEL_DEG, "saved roll %.3f, pitch %.3f deg" % (roll, pitch))

# The INS aligns again; its logs stay on throughout.
mark = icom.count()
reply = icom.command("INSRESET")
case.check(reply is not None and reply.startswith("<OK"), "INSRESET: reply %r" % reply)
t1 = time.time()
again = icom.wait_for(lambda r: r.name == "INSPVAA" and r.fields[-1] == "INS_SOLUTION_GOOD" and
                      r.at > t1 + 3, GOOD_WITHIN, mark)
case.figure("after INSRESET: %s" % vh.status_road(icom.since(mark), t1))
logs = [r for r in icom.since() if r.kind == "log" and r.crc_ok]
pva = [r for r in logs if r.name == "INSPVAA"]
corr = [r for r in logs if r.name == "CORRIMUDATAA"]
empty = [r.raw[:90] for r in pva if r.fields[-1] == "INS_INACTIVE" or (float(r.fields[2]) == 0 and
                                                                       float(r.fields[3]) == 0)]
weekless = [r.raw[:90] for r in corr if int(r.fields[0]) == 0]
case.figure("%d INSPVAA, %d CORRIMUDATAA over the run; %d without a solution, %d without a time" %
            (len(pva), len(corr), len(empty), len(weekless)))
case.check(not empty, "%d INSPVAA without a solution, first %r" % (len(empty), empty[:2]))
case.check(not weekless, "%d CORRIMUDATAA of week 0, first %r" % (len(weekless), weekless[:2]))
case.check(len(corr) > 0, "no CORRIMUDATAA")

# The next start hands the saved alignment to MainApp.
if not missing:
    if run.stop() and run.start():
        seen = run.wait_line(lambda l: "MainApp INS: saved alignment" in l, 30.0)
        if case.check(seen is not None, "the stand-in read no saved alignment at the next start: %r" % run.tail()):
            m = re.search(r"week (\d+), ([\d.]+) s: position (\S+) (\S+) (\S+), attitude (\S+) (\S+) (\S+)", seen)
            got = [float(x) for x in m.groups()] if m else []
            want = [week, sow] + keys["save_pos"] + keys["save_euler_nb"]
            case.check(len(got) == 8 and all(abs(a - b) <= 1e-3 for a, b in zip(got, want)),
                       "the next start read %r, saved %r" % (got, want))
run.stop()
case.finish()
