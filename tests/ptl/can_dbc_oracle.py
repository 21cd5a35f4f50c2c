#!/usr/bin/python3
"""Checks packed CAN messages against python3-canmatrix.

The three databases are typed here as DBC text, independently of the C++ tables.
With "decode <file> <dir>": prints the physical values of packed messages.
Input file: one line per case
    <message> <raw,raw,...> <hex bytes> <phys,phys,...>
raw values in signal order.  For each case: canmatrix's encode of the raws must
give the bytes; its decode of the bytes must give the raws and the physical
values (1e-9 relative).  Prints the failures and exits 1 on any."""
import sys
from decimal import Decimal
import canmatrix.formats

DBC = {
"asensing": """
BO_ 1282 asensing_ins_heading_pitch_roll: 8 X
 SG_ ins_pitch_angle : 7|16@0+ (0.010986,-360) [-360|359.987] "deg" X
 SG_ ins_roll_angle : 23|16@0+ (0.010986,-360) [-360|359.987] "deg" X
 SG_ ins_heading_angle : 39|16@0+ (0.010986,-360) [-360|359.987] "deg" X
BO_ 1283 asensing_ins_height_and_time: 8 X
 SG_ ins_locat_height : 7|32@0+ (0.001,-10000) [-10000|10000] "m" X
 SG_ ins_time : 39|32@0+ (1,0) [0|4294967295] "ms" X
BO_ 1284 asensing_ins_latitude_longitude: 8 X
 SG_ ins_latitude : 7|32@0+ (1e-07,-180) [-180|180] "deg" X
 SG_ ins_longitude : 39|32@0+ (1e-07,-180) [-180|180] "deg" X
BO_ 1285 asensing_ins_speed: 8 X
 SG_ ins_east_spd : 7|16@0+ (0.0030517,-100) [-100|100] "m/s" X
 SG_ ins_north_spd : 23|16@0+ (0.0030517,-100) [-100|100] "m/s" X
 SG_ ins_to_ground_spd : 39|16@0+ (0.0030517,-100) [-100|100] "m/s" X
BO_ 1286 asensing_ins_data_info: 8 X
 SG_ ins_gps_flag_pos : 7|8@0+ (1,0) [0|255] "" X
 SG_ ins_num_sv : 15|8@0+ (1,0) [0|255] "" X
 SG_ ins_gps_flag_heading : 23|8@0+ (1,0) [0|255] "" X
 SG_ ins_gps_age : 31|8@0+ (1,0) [0|255] "" X
 SG_ ins_car_status : 39|8@0+ (1,0) [0|255] "" X
 SG_ ins_status : 63|8@0+ (1,0) [0|255] "" X
BO_ 1287 asensing_ins_std: 8 X
 SG_ ins_std_lat : 7|16@0+ (0.001,0) [0|65.535] "m" X
 SG_ ins_std_lon : 23|16@0+ (0.001,0) [0|65.535] "m" X
 SG_ ins_std_locat_height : 39|16@0+ (0.001,0) [0|65.535] "m" X
 SG_ ins_std_heading : 55|16@0+ (0.01,0) [0|655.35] "deg" X
BO_ 1280 asensing_ins_acc: 8 X
 SG_ ins_acc_x : 7|16@0+ (0.0001220703125,-4) [-4|4] "g" X
 SG_ ins_acc_y : 23|16@0+ (0.0001220703125,-4) [-4|4] "g" X
 SG_ ins_acc_z : 39|16@0+ (0.0001220703125,-4) [-4|4] "g" X
BO_ 1281 asensing_ins_gyro: 8 X
 SG_ ins_gyro_x : 7|16@0+ (0.0076293,-250) [-250|250] "deg/s" X
 SG_ ins_gyro_y : 23|16@0+ (0.0076293,-250) [-250|250] "deg/s" X
 SG_ ins_gyro_z : 39|16@0+ (0.0076293,-250) [-250|250] "deg/s" X
""",
"can10": """
BO_ 812 can10_ang_rate_vehicle: 8 X
 SG_ ang_rate_x : 7|20@0- (0.01,0) [-500|500] "" X
 SG_ ang_rate_y : 19|20@0- (0.01,0) [-500|500] "" X
 SG_ ang_rate_z : 47|20@0- (0.01,0) [-500|500] "" X
BO_ 811 can10_heading_pitch_roll_sigma: 6 X
 SG_ angle_heading_sigma : 7|16@0+ (0.01,0) [0|360] "" X
 SG_ angle_pitch_sigma : 23|16@0+ (0.01,0) [0|360] "" X
 SG_ angle_roll_sigma : 39|16@0+ (0.01,0) [0|360] "" X
BO_ 810 can10_heading_pitch_roll: 6 X
 SG_ angle_heading : 7|16@0+ (0.01,0) [0|360] "" X
 SG_ angle_pitch : 23|16@0- (0.01,0) [-90|90] "" X
 SG_ angle_roll : 39|16@0- (0.01,0) [-180|180] "" X
BO_ 809 can10_accel_vehicle: 8 X
 SG_ accel_x : 7|20@0- (0.0001,0) [-8|8] "" X
 SG_ accel_y : 19|20@0- (0.0001,0) [-8|8] "" X
 SG_ accel_z : 47|20@0- (0.0001,0) [-8|8] "" X
BO_ 808 can10_velocity_level_sigma: 8 X
 SG_ vel_e_sigma : 7|16@0+ (0.01,0) [0|655.35] "" X
 SG_ vel_n_sigma : 23|16@0+ (0.01,0) [0|655.35] "" X
 SG_ vel_u_sigma : 39|16@0+ (0.01,0) [0|655.35] "" X
 SG_ vel_sigma : 55|16@0+ (0.01,0) [0|655.35] "" X
BO_ 800 can10_time: 6 X
 SG_ gps_week : 7|16@0+ (1,0) [0|65535] "" X
 SG_ gps_time : 23|32@0+ (0.001,0) [0|4294967.295] "" X
BO_ 807 can10_velocity_level: 8 X
 SG_ vel_e : 7|16@0- (0.01,0) [-327.68|327.67] "" X
 SG_ vel_n : 23|16@0- (0.01,0) [-327.68|327.67] "" X
 SG_ vel_u : 39|16@0- (0.01,0) [-327.68|327.67] "" X
 SG_ vel : 55|16@0- (0.01,0) [-327.68|327.67] "" X
BO_ 806 can10_pos_sigma: 6 X
 SG_ pos_e_sigma : 7|16@0+ (1,0) [0|1000] "" X
 SG_ pos_nsigma : 23|16@0+ (1,0) [0|1000] "" X
 SG_ pos_usigma : 39|16@0+ (1,0) [0|1000] "" X
BO_ 805 can10_altitude: 4 X
 SG_ pos_alt : 7|32@0- (0.001,0) [0|0] "" X
BO_ 804 can10_latitude_longitude: 8 X
 SG_ pos_lat : 7|32@0- (1e-07,0) [0|0] "" X
 SG_ pos_lon : 39|32@0- (1e-07,0) [0|0] "" X
BO_ 803 can10_ins_status: 8 X
 SG_ system_state : 7|8@0+ (1,0) [0|9] "" X
 SG_ gps_num_sats_used : 15|8@0+ (1,0) [0|255] "" X
 SG_ satellite_status : 23|8@0+ (1,0) [0|9] "" X
 SG_ gps_num_sats2_used : 31|8@0+ (1,0) [0|255] "" X
 SG_ gps_age : 39|16@0+ (0.01,0) [0|655.35] "" X
 SG_ gps_num_sats : 55|8@0+ (1,0) [0|255] "" X
 SG_ gps_num_sats2 : 63|8@0+ (1,0) [0|255] "" X
BO_ 813 can10_accel_imu_raw: 8 X
 SG_ accel_raw_x : 7|20@0- (0.0001,0) [-500|500] "" X
 SG_ accel_raw_y : 19|20@0- (0.0001,0) [-500|500] "" X
 SG_ accel_raw_z : 47|20@0- (0.0001,0) [-500|500] "" X
BO_ 814 can10_ang_rate_raw_imu: 8 X
 SG_ ang_rate_raw_x : 7|20@0- (0.01,0) [-500|500] "" X
 SG_ ang_rate_raw_y : 19|20@0- (0.01,0) [-500|500] "" X
 SG_ ang_rate_raw_z : 47|20@0- (0.01,0) [-500|500] "" X
""",
}
# can20: its own four sigma/position messages, the rest as can10.
CAN20_OWN = """
BO_ 830 can20_latitude: 8 X
 SG_ pos_lat2 : 7|64@0- (1e-08,0) [-90|90] "" X
BO_ 831 can20_longitude: 8 X
 SG_ pos_lon2 : 7|64@0- (1e-08,0) [-180|180] "" X
BO_ 832 can20_heading_pitch_roll_sigma: 8 X
 SG_ angle_heading_sigma : 7|20@0+ (0.0001,0) [0|360] "" X
 SG_ angle_pitch_sigma : 19|20@0+ (0.0001,0) [0|360] "" X
 SG_ angle_roll_sigma : 47|20@0+ (0.0001,0) [0|360] "" X
BO_ 833 can20_velocity_level_sigma: 8 X
 SG_ vel_e_sigma : 7|16@0+ (0.001,0) [0|65.535] "" X
 SG_ vel_n_sigma : 23|16@0+ (0.001,0) [0|65.535] "" X
 SG_ vel_u_sigma : 39|16@0+ (0.001,0) [0|65.535] "" X
 SG_ vel_sigma : 55|16@0+ (0.001,0) [0|65.535] "" X
BO_ 834 can20_pos_sigma: 8 X
 SG_ pos_e_sigma : 7|20@0+ (0.0001,0) [0|1000] "" X
 SG_ pos_nsigma : 19|20@0+ (0.0001,0) [0|1000] "" X
 SG_ pos_usigma : 47|20@0+ (0.0001,0) [0|1000] "" X
"""
SAME = ["ang_rate_vehicle", "heading_pitch_roll", "accel_vehicle", "time", "velocity_level",
        "altitude", "latitude_longitude", "ins_status", "accel_imu_raw", "ang_rate_raw_imu"]


def can20_text():
    out = [CAN20_OWN]
    blocks = DBC["can10"].strip().split("BO_ ")
    for b in blocks:
        if not b:
            continue
        ident, rest = b.split(" ", 1)
        name = rest.split(":", 1)[0]
        if name[len("can10_"):] in SAME:
            out.append("BO_ %d can20_%s" % (int(ident) + 100, rest.replace("can10_", "", 1)))
    return "\n".join(out)


def load(tmpdir):
    frames = {}
    texts = dict(DBC)
    texts["can20"] = can20_text()
    for db, body in texts.items():
        path = "%s/%s.dbc" % (tmpdir, db)
        with open(path, "w") as f:
            f.write('VERSION ""\n\nBU_: X\n\n' + body)
        m = canmatrix.formats.loadp_flat(path)
        for fr in m.frames:
            frames[fr.name] = fr
    return frames


def decode(path, tmpdir):
    """Lines '<message> <hex>': prints '<message> <phys,phys,...>' in signal order."""
    frames = load(tmpdir)
    for line in open(path):
        name, hexbytes = line.split()
        fr = frames[name]
        dec = fr.decode(bytearray(bytes.fromhex(hexbytes)))
        print(name, ",".join(repr(float(Decimal(dec[s.name].phys_value))) for s in fr.signals))
    return 0


def main():
    if sys.argv[1] == "decode":
        return decode(sys.argv[2], sys.argv[3])
    cases, tmpdir = sys.argv[1], sys.argv[2]
    frames = load(tmpdir)
    bad = 0
    seen = set()
    for line in open(cases):
        name, raws, hexbytes, phys = line.split()
        fr = frames[name]
        seen.add(name)
        names = [s.name for s in fr.signals]
        raw = [int(x) for x in raws.split(",")]
        ours_phys = [float(x) for x in phys.split(",")]
        want = bytes(fr.encode(dict(zip(names, raw))))
        got = bytes.fromhex(hexbytes)
        if want != got:
            bad += 1
            print("pack %s %s: ours %s canmatrix %s" % (name, raws, got.hex(), want.hex()))
            continue
        dec = fr.decode(bytearray(got))
        for n, r, p in zip(names, raw, ours_phys):
            d = dec[n]
            if int(d.raw_value) != r:
                bad += 1
                print("raw %s.%s: %s vs %s" % (name, n, r, d.raw_value))
            ref = float(Decimal(d.phys_value))
            if abs(ref - p) > 1e-9 * max(1.0, abs(ref)):
                bad += 1
                print("phys %s.%s: ours %.17g canmatrix %.17g" % (name, n, p, ref))
    print("messages checked: %d" % len(seen))
    if bad:
        print("%d mismatches" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
