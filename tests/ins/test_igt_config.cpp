// The INS configuration: the default record against a reader written from the
// layout tables alone, the derived geometry and process words, the setters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "runtime/trace.h"
#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "py_oracle.h"

namespace {

// Builds INS configuration records the way start-up does and checks both the raw bytes and the
// values derived from them. A device type is turned into a header, the header selects the sensor
// model and the defaults, setters store commanded arms and angles, and the init functions then
// derive the matrices, points and option words. That order matters, because a setter has no effect
// on derived values until the derivation runs again. The last tests cover the large navigation
// context: zeroed creation, copying as plain bytes, and access to its processing word from two
// threads.
constexpr double kPi = 3.14159265358979323846;

// Builds the expected 2,424 bytes from the tables (offsets within ins_config)
// and prints, per case, the number of bytes that differ from ours.
const char kReader[] = R"PY(
import sys, struct, math
D = math.pi / 180
big = 2.0**32 - 1
# id: name, rate, gyro, acc, incr, options, offset, modulus, cscale, step, mod, axes, code, A, B
M = {
 1: ("G320", 125, 1.7044230976507127e-11, 2.39420166015625e-10, 1, 0, 0, 0, 0, 1, 0, (0,1,2), -1, 0.2, 0.1*D),
 11: ("G325", 125, 1.3264502315156905e-08, 5.985504150390626e-08, 0, 1, -3.7e-07, 0, 1.6e-05, 500, 62500, (3,4,2), -1, 0.1*D, 0.1*D),
 12: ("G365", 125, 4.035088525633557e-09, 5.985504150390626e-08, 0, 4, 0, 0, 1.6e-05, 500, 62500, (3,4,2), 6, 0.1*D, 0.2*D),
 13: ("G370", 125, 4.035088525633557e-09, 5.985504150390626e-08, 0, 4, 0, 0, 1.6e-05, 500, 62500, (3,4,2), 7, 0.1*D, 0.1*D),
 14: ("G354", 125, 4.261057744126781e-09, 2.992752075195313e-08, 0, 1, -3.7e-07, 0, 2.133e-05, 375, 46882, (3,4,2), 5, 0.1*D, 0.3*D),
 15: ("SGPM02", 100, 4.16118920324881e-09, 1.4963760375976563e-07, 0, 1, 0, 0, 0, 0, 0, (4,0,2), -2, 0.1*D, 0.1*D),
 21: ("ADIS16465-2", 200, 5.8516723170686385e-09, 4.6566128730773926e-08, 1, 11, -0.00020037, 0.0005, 0.005, 1, 65536, (3,1,5), -1, 0.1*D, 0.1*D),
 22: ("ADIS16467-1", 200, 2.9258361585343192e-09, 1.862645149230957e-07, 1, 11, -0.00020037, 0.0005, 0.005, 1, 65536, (3,1,5), -1, 0.1*D, 0.1*D),
 23: ("ADIS16495-1", 200, 2.9258361585343192e-09, 4.6566128730773926e-08, 1, 11, -0.00020037, 0.00025, 0.005, 1, 65536, (1,0,5), -1, 0.1*D, 0.1*D),
 24: ("ADIS16505-1", 100, 2.9258361585343192e-09, 4.6566128730773926e-08, 1, 11, -0.00020037, 0.0005, 0.01, 1, 65536, (1,0,5), 3, 0.1*D, 0.1*D),
 25: ("ADIS16505-2", 100, 5.8516723170686385e-09, 4.6566128730773926e-08, 1, 11, -0.00020037, 0.0005, 0.01, 1, 65536, (1,0,5), 3, 0.1*D, 0.5*D),
 31: ("IIM46234", 125, 16.755160819145562/big, 156.8/big, 0, 1, -3.7e-07, 0, 0, 1, 256, (0,4,5), 4, 0.1*D, 0.3*D),
 41: ("ASM330LHH", 104.8, 0.00015271630954950385, 0.0011964113, 0, 1, 0, 0, 0, 1, 0, (3,4,2), -2, 0.5*D, 2.0*D),
 51: ("SCHA634", 100, 3.328951362599048e-09, 3.05071567298197e-08, 0, 1, -0.001, 0, 0, 0, 0, (1,0,2), -2, 0.1*D, 0.4*D),
}
TYPE_ID = [22, 23, 24, 31, 14, 12, 13, 1, 11, 21, 25, 41, 51, 15]
TUNING = [(1792,'i',20),(1796,'i',10),(1800,'i',5),(1808,'d',1e-05),(1816,'d',6e-05),(1824,'d',0.0025),
 (1832,'d',0.002),(1840,'i',10),(1848,'d',8.726646259971648),(1856,'d',100.0),(1864,'d',3.490658503988659),
 (1872,'d',50.0),(1880,'i',20),(1884,'i',20),(1888,'d',0.5),(1896,'d',0.017453292519943295),
 (1904,'d',0.008726646259971648),(1912,'d',0.008726646259971648),(1920,'d',1000.0),(1928,'d',1.0),
 (1936,'d',10.0),(1944,'d',10.0),(1952,'d',0.5),(1960,'d',0.008726646259971648),(1968,'d',0.05),
 (1976,'d',0.03),(1984,'d',0.01),(1992,'d',0.3490658503988659),(2000,'i',10000),(2008,'d',0.008726646259971648),
 (2016,'d',0.7853981633974483),(2024,'d',0.08726646259971647),(2032,'d',0.5),(2040,'d',0.02),(2048,'d',0.02),
 (2056,'d',0.08726646259971647),(2064,'i',500),(2068,'i',3000),(2072,'d',0.5),(2080,'i',30),(2088,'d',0.3),
 (2096,'d',0.5),(2104,'d',50.0),(2112,'d',20.0),(2120,'d',2.0),(2128,'d',0.03490658503988659),(2136,'d',3.0),
 (2144,'i',300),(2148,'i',2),(2152,'d',0.008726646259971648),(2160,'d',0.5),(2168,'d',8.726646259971648e-05),
 (2176,'d',0.02),(2184,'d',5.0),(2192,'d',1.0),(2200,'d',10.0),(2208,'d',0.01)]
PROCESS = [(2297,'B',0),(2300,'i',2),(2304,'i',0),(2308,'i',0),(2312,'i',1),(2316,'i',0),(2320,'i',3),
 (2328,'d',2.0),(2336,'i',3),(2340,'I',0x407),(2344,'i',0),(2348,'I',0x7FF),(2352,'I',0xFFFF),(2356,'I',0x180),
 (2360,'I',0),(2364,'i',0),(2368,'i',0),(2372,'i',127),(2400,'I',0x6FFB),(2404,'i',20),(2408,'i',0),
 (2412,'i',0),(2416,'i',0),(2420,'I',1)]

def expected(t, mode, flag):
    b = bytearray(2424)
    iid = TYPE_ID[t - 1] if 1 <= t <= 14 else -1
    struct.pack_into('<3i', b, 0, mode, flag, iid)
    m = 16
    if iid in M:
        name, rate, g, a, inc, opt, off, mod, cs, step, cmod, axes, code, A, B = M[iid]
        if iid in (12, 13, 14) and mode == 3: axes = (0, 1, 2)
        if iid in (24, 25) and mode == 2: axes = (0, 1, 2)
        struct.pack_into('<i', b, m, iid)
        b[m+8:m+8+len(name)] = name.encode()
        struct.pack_into('<i', b, m+72, code)
        struct.pack_into('<2d', b, m+80, rate, 1.0/rate)
        struct.pack_into('<2B', b, m+96, inc, inc)
        struct.pack_into('<2d', b, m+104, g, a)
        struct.pack_into('<i', b, m+120, opt)
        struct.pack_into('<3d', b, m+128, off, mod, cs)
        struct.pack_into('<2i', b, m+152, step, cmod)
        struct.pack_into('<d', b, m+160, A)
        struct.pack_into('<3i', b, m+168, *axes)
        struct.pack_into('<d', b, m+184, B)
    else:
        struct.pack_into('<i', b, m, -1)
    struct.pack_into('<i', b, m+4, t)
    v = 208
    struct.pack_into('<i', b, v+0, 1); struct.pack_into('<i', b, v+232, 1); struct.pack_into('<i', b, v+408, 1)
    L = 744
    ant_src = 4 if mode not in (1, 2) else 1
    struct.pack_into('<4i', b, L, ant_src, ant_src, 1, 1)
    if ant_src == 4: struct.pack_into('<6d', b, L+64, *([0.03]*6))
    struct.pack_into('<3i', b, L+112, 0, 1, 1)
    struct.pack_into('<2i', b, L+152, 1, 1)
    struct.pack_into('<12i', b, L+208, *([1]*12))
    struct.pack_into('<2i', b, L+544, 1, 1)
    if mode == 1:
        c = {12: (-0.00101, -0.03288, 0.00037), 13: (-0.00101, -0.03288, 0.00037), 14: (-0.00101, -0.03288, 0.00037),
             24: (0.02352, -0.02758, -0.00128), 25: (0.02352, -0.02758, -0.00128),
             31: (11.48509, -7.57058, 4.81037)}.get(iid, (0, 0, 0))
        struct.pack_into('<3d', b, L+600, *c)
    for off, f, val in TUNING: struct.pack_into('<' + f, b, off, val)
    struct.pack_into('<10d', b, 2216, 0.5, *([1.0]*9))
    for off, f, val in PROCESS: struct.pack_into('<' + f, b, off, val)
    return b

for line in sys.stdin:
    if not line.strip(): continue
    t, mode, flag, hexbytes = line.split()
    ours = bytes.fromhex(hexbytes)
    want = expected(int(t), int(mode), int(flag))
    bad = [i for i in range(2424) if ours[i] != want[i]]
    if bad: sys.stderr.write('type %s mode %s: first differing byte %d\n' % (t, mode, bad[0]))
    print(len(bad))
)PY";

TEST(IgtConfig, DefaultRecordAgainstTableReader) {
    ConsoleCapture console;  // the "No IMU ID" warnings
    std::string input;
    int cases = 0;
    for (int mode = 1; mode <= 3; ++mode)
        for (int type = 0; type <= 15; ++type) {
            DeviceInfo header;
            // Flag 1 makes hardware_etype2info choose mode 1, and flag 0 leads to mode 2. Mode 3
            // is not reachable by the flag, so it is written into the header afterwards with the
            // same id.
            const int flag = mode == 1 ? 1 : 0;
            const int id = hardware_etype2info(type, &header, flag);
            if (mode == 3) set_info_id(&header, 3, flag, id);
            ins_config cfg;
            std::memset(&cfg, 0xA5, sizeof cfg);  // igt_ins_config clears every byte
            EXPECT_EQ(igt_ins_config(&cfg, type, &header), type);
            const auto* p = reinterpret_cast<const unsigned char*>(&cfg);
            // One line per case: type, mode, flag and the record as hex digits, two per byte. Hex
            // keeps padding and floating-point values exact, so the reader can compare bytes
            // without any rounding.
            input += std::to_string(type) + " " + std::to_string(mode) + " " + std::to_string(flag) + " ";
            char hex[3];
            for (size_t i = 0; i < sizeof cfg; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", p[i]);
                input += hex;
            }
            input += "\n";
            ++cases;
        }
    const auto diffs = oracle::python(kReader, input);
    // A record shorter than the reader expects makes the script fail on an index, and the oracle
    // then returns nothing. This assertion catches that before the results are indexed.
    ASSERT_EQ(static_cast<int>(diffs.size()), cases);
    for (int i = 0; i < cases; ++i) EXPECT_EQ(diffs[i], 0) << "case " << i;
    // Types 0 and 15 have no model, in each of the three modes.
    EXPECT_EQ(console.count("-1.0: Warning - Config: No IMU ID\n"), 6);
}

TEST(IgtConfig, TypeThreeIsTheAdis16505Model) {
    DeviceInfo header;
    // The model follows the id in the header, not the type passed to igt_ins_config. Type 3 on its
    // own maps to id 24 in the table above, but with this header the record carries id 25.
    EXPECT_EQ(hardware_etype2info(11, &header, 0), 25);  // start-up passes type 3 as 11
    EXPECT_EQ(header.mode, 2);
    ins_config cfg;
    igt_ins_config(&cfg, 3, &header);
    EXPECT_STREQ(cfg.imu.name, "ADIS16505-2");
    EXPECT_EQ(cfg.imu.rate, 100.0);
    // The table lists the axis codes 1, 0, 5 for this sensor, and mode 2 replaces them by 0, 1, 2.
    // With device mode 103 below, the first code is 1 again.
    EXPECT_EQ(cfg.imu.axes[0], 0);
    EXPECT_EQ(cfg.imu.axes[1], 1);
    EXPECT_EQ(cfg.imu.axes[2], 2);
    // Device mode 103 runs it at 200 Hz.
    ImuModel m;
    hardware_load_imu_model(&m, 25, 103);
    EXPECT_EQ(m.rate, 200.0);
    EXPECT_EQ(m.counterScale, 0.01);
    EXPECT_EQ(m.axes[0], 1);
    hardware_load_imu_model(&m, 41, 2);
    // The interval is the reciprocal of the rate, 1 / 104.8, and not a rounded listed value.
    EXPECT_DOUBLE_EQ(m.interval, 0.009541984732824428);
}

// The id-31 centre offset stays as the table lists it (metres, not millimetres).
TEST(IgtConfig, Id31CentreOffsetAsListed) {
    DeviceInfo header;
    // Flag 1 is needed: the centre offset is filled in mode 1 and stays zero in the other modes.
    hardware_etype2info(4, &header, 1);
    ASSERT_EQ(header.imuId, 31);
    ins_config cfg;
    igt_ins_config(&cfg, 4, &header);
    EXPECT_EQ(cfg.arms.centreOffset[0], 11.48509);
    EXPECT_EQ(cfg.arms.centreOffset[1], -7.57058);
    EXPECT_EQ(cfg.arms.centreOffset[2], 4.81037);
}

TEST(IgtConfig, DeviceCodesAndUnknownCodes) {
    struct Case {
        int code, rbvSource;
        double sd;
    };
    // Three of these codes have a mounting angle source of 3 with a deviation of 0.01. The others,
    // including the unknown codes 7, 999 and 0, give source 1 and no deviation.
    const Case cases[] = {{1, 1, 0.0},    {3, 1, 0.0},     {101, 1, 0.0}, {112, 1, 0.0}, {103, 3, 0.01},
                          {231, 3, 0.01}, {1002, 3, 0.01}, {7, 1, 0.0},   {999, 1, 0.0}, {0, 1, 0.0}};
    // An unknown code keeps the defaults (its warning is a level-2 trace line).
    for (const Case& c : cases) {
        VehicleConfig v;
        // The pattern makes a field that the init function forgets to write show up as a wrong
        // value instead of a lucky zero.
        std::memset(&v, 0x5A, sizeof v);
        config_vehicle_init(&v, c.code);
        EXPECT_EQ(v.rbvSource, c.rbvSource) << c.code;
        EXPECT_EQ(v.rbvDeviceSd[2], c.sd) << c.code;
        EXPECT_EQ(v.rbvDevice[0], 0.0);
        EXPECT_EQ(v.rbu[1], 0.0);
        EXPECT_EQ(v.auxSource, 1);
        LeverArmConfig a;
        hardware_load_lever_arm(&a, c.code);
        // The antenna source depends on the code in a different way from the mounting source:
        // codes 1 and 2 give 1, and the rest give 4, even those that share a mounting source with
        // code 1.
        EXPECT_EQ(a.ant1Source, c.code == 1 || c.code == 2 ? 1 : 4) << c.code;
    }
}

TEST(IgtConfig, ErrorModelIdsAndWarning) {
    ConsoleCapture console;
    ImuErrorModel g, a;
    for (int id : {1, 11, 12, 13, 14, 15, 21, 23, 24, 25, 31, 41, 51})
        EXPECT_EQ(hardware_load_error_model(id, &g, &a), 0);
    EXPECT_EQ(console.text(), "");
    // Id 22 has a sensor model but no error model, so the call returns -1 and warns. The ids above
    // have to load in silence, which is why the console is checked before this call.
    EXPECT_EQ(hardware_load_error_model(22, &g, &a), -1);
    EXPECT_EQ(console.text(), "-1.0: Warning - Config: No IMU ID\n");
}

TEST(IgtConfig, NamesAndEmptyTime) {
    struct Case {
        const char* name;
        int type;
    };
    // Names match with or without the variant suffix and with or without a leading E. A name that
    // is not recognised gives 0, the same as an empty or a null one, so 0 cannot tell these cases
    // apart.
    const Case cases[] = {{"ADIS16465-2", 10},
                          {"ADIS16465", 10},
                          {"ADIS16467-1", 1},
                          {"ADIS16495", 2},
                          {"ADIS16505-1", 3},
                          {"EG320", 8},
                          {"G365", 6},
                          {"EG370", 7},
                          {"G325", 9},
                          {"G354", 0},
                          {"", 0},
                          {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(hardware_GetType(c.name), c.type) << (c.name ? c.name : "null");
    // -1 stands for an empty time, which the log functions print as it is. 1e100 lies beyond any
    // real time, so a comparison with it behaves as if the moment never comes.
    EXPECT_EQ(time_init(0), -1.0);
    EXPECT_EQ(time_init(1), 1e100);
    DmiWheelConfig w;
    // Filled with ones first, and then the last element of each array is checked, so clearing that
    // stops short would be seen.
    std::memset(&w, 1, sizeof w);
    config_dmi_wheel_init(&w);
    EXPECT_EQ(w.source[5], 0);
    EXPECT_EQ(w.rest[335], 0);
}

// Gives each test a fresh record for type 11 in mode 2, which has no centre offset of its own.
// Tests change the record through setters or directly and then call derive(), since the derived
// points do not follow by themselves.
class DerivedGeometry : public ::testing::Test {
  protected:
    void SetUp() override {
        DeviceInfo header;
        hardware_etype2info(11, &header, 0);
        igt_ins_config(&cfg, 11, &header);
    }
    void derive() {
        // The vehicle comes first: the lever arm step uses its rotation matrix Cbv to turn arms
        // and would otherwise work with the previous one.
        igt_config_init_vehicle(&cfg.vehicle);
        igt_config_init_lever_arm(&cfg.arms, &cfg.vehicle);
    }
    ins_config cfg;
};

TEST_F(DerivedGeometry, UserPointKindsAndFrames) {
    // The antennas lie on either side of the origin, so the baseline from the first to the second
    // is (-1, 0, 0): length 1, heading -90 degrees and yaw +90 degrees.
    const double a1[3] = {0.5, 0.0, 1.0}, a2[3] = {-0.5, 0.0, 1.0}, user[3] = {0.0, 2.0, 0.0}, sd[3] = {};
    set_la_ant(&cfg.arms, a1, sd, 1);
    set_la_ant2(&cfg.arms, a2, sd, 0);
    struct Case {
        int kind;
        double want[3];
        int frame;
    };
    // Kind 5 takes the point and the frame of antenna 2, kind 4 those of antenna 1, kind 3 the
    // origin, and kind 0 the arm the user gave. The two antennas have different frames, so a
    // mix-up shows in the frame as well.
    const Case cases[] = {
        {5, {-0.5, 0.0, 1.0}, 0}, {4, {0.5, 0.0, 1.0}, 1}, {3, {0, 0, 0}, 1}, {0, {0, 2, 0}, 1}};
    for (const Case& c : cases) {
        // The user arm is set again in each round so that the frame left by an earlier kind, 0
        // after kind 5, cannot carry over into the next case.
        set_la_user(&cfg.arms, user, 1);
        set_la_user_point(&cfg.arms, c.kind);
        derive();
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(cfg.arms.userPoint[i], c.want[i]) << c.kind;
        EXPECT_EQ(cfg.arms.userFrame, c.frame) << c.kind;
    }
    EXPECT_DOUBLE_EQ(cfg.arms.baselineLength, 1.0);
    // 1 and 2 mark antenna arms of at least 0.1 m and 4 a baseline of at least 0.1 m. Both arms
    // are about 1.12 m long and the baseline is 1 m, so 1 + 2 + 4 = 7.
    EXPECT_EQ(cfg.arms.flags, 7u);
    EXPECT_NEAR(cfg.arms.baselineAttitude[2], kPi / 2, 1e-15);  // antenna 2 west: heading -90
}

// A device rotated 90 degrees in yaw, with a centre offset: arms in the body
// frame (frame 0) are rotated, arms with frame 1 are not; both move by the
// rotated centre.  The non-holonomic point uses its arm only when set.
TEST_F(DerivedGeometry, RotatedDeviceWithCentreOffset) {
    // Written straight into the record, because set_re_rbv would store a commanded angle in other
    // fields and change the source.
    cfg.vehicle.rbvDevice[2] = kPi / 2;
    const double off[3] = {0.1, 0.0, 0.0};
    std::memcpy(cfg.arms.centreOffset, off, sizeof off);
    const double arm[3] = {1.0, 0.0, 0.0}, sd[3] = {0.1, 0.1, 0.1};
    set_la_ant(&cfg.arms, arm, sd, 0);
    set_la_ant2(&cfg.arms, arm, sd, 1);
    set_la_wheel(&cfg.arms, 3, arm, sd, 0);
    std::memcpy(cfg.arms.nhc, arm, sizeof arm);  // not set by command: not used
    derive();
    // Cbv = euler2ctm(0, 0, 90 deg) transposed maps x to -y.
    const double c[3] = {0.0, -0.1, 0.0};
    // The centre (0.1, 0, 0) turns into (0, -0.1, 0). The arm of antenna 1 turns too, (0, -1, 0),
    // and the sum is (0, -1.1, 0). The arm of antenna 2 keeps its direction and is just shifted,
    // which gives (1, -0.1, 0).
    const double want1[3] = {0.0, -1.1, 0.0}, want2[3] = {1.0, -0.1, 0.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(cfg.arms.centre[i], c[i], 1e-15);
        EXPECT_NEAR(cfg.arms.ant1Point[i], want1[i], 1e-15);
        EXPECT_NEAR(cfg.arms.ant2Point[i], want2[i], 1e-15);
        EXPECT_NEAR(cfg.arms.wheelPoint[3][i], want1[i], 1e-15);
        EXPECT_NEAR(cfg.arms.nhcPoint[i], c[i], 1e-15);
    }
    // The setter marks the arm as given, so this time it counts. Frame 1 leaves it unrotated, and
    // its x of 1.0 survives the shift in y.
    set_la_nhc(&cfg.arms, arm, sd, 1);
    derive();
    EXPECT_NEAR(cfg.arms.nhcPoint[0], 1.0, 1e-15);
    // Matrix 264 follows 104 until the IMU-to-user source is 4; 336 is 264 * 152^T.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cfg.vehicle.Cbu[i], cfg.vehicle.Cbv[i]);
    // Cvu is Cbu times Cbv transposed. While the two are equal the product is the identity,
    // although the device itself is turned by 90 degrees.
    EXPECT_NEAR(cfg.vehicle.Cvu[0], 1.0, 1e-15);
    const double rbu[3] = {0.0, 0.0, 0.3};
    // Setting the angles switches the source to 4, which separates Cbu from Cbv. With the angles
    // then zeroed, Cbu has to become the identity while Cbv keeps its 90 degrees. The order
    // counts, since the rotation code works on the stored angles.
    set_re_rbu(&cfg.vehicle, rbu);
    set_re_rbu_rotate(&cfg.vehicle, 1.0);  // code 1.0 zeroes the angles
    derive();
    EXPECT_EQ(cfg.vehicle.rbu[2], 0.0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(cfg.vehicle.Cbu[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);
}

TEST_F(DerivedGeometry, PointFlagsAtTenCentimetres) {
    struct Case {
        double x1, x2;
        uint32_t flags;
    };
    // The limit is inclusive and applies to the two arms and the baseline separately. Arms of 0.05
    // m on opposite sides are too short themselves but lie 0.1 m apart, which gives 4. Arms of
    // 0.15 and 0.1 m both count but are 0.05 m apart, which gives 3.
    const Case cases[] = {
        {0.1, 0.0, 1 | 4}, {0.0999, 0.0, 0}, {0.05, -0.05, 4}, {0.0, 0.2, 2 | 4}, {0.15, 0.1, 3}};
    const double sd[3] = {};
    for (const Case& c : cases) {
        const double a1[3] = {c.x1, 0, 0}, a2[3] = {c.x2, 0, 0};
        set_la_ant(&cfg.arms, a1, sd, 1);
        set_la_ant2(&cfg.arms, a2, sd, 1);
        derive();
        EXPECT_EQ(cfg.arms.flags, c.flags) << c.x1 << " " << c.x2;
    }
}

TEST(IgtConfig, ProcessDerivationByProfile) {
    struct Case {
        int profile, vehicleMode;
        bool nhc;
    };
    // The vehicle mode follows from the profile, and the non-holonomic update stays enabled in
    // mode 1 alone. Profiles 33 and 101 end in mode 1 like profile 1, and 34 in mode 2 like
    // profile 2, while the other profiles listed give mode 0.
    const Case cases[] = {{0, 0, false}, {1, 1, true},  {2, 2, false}, {3, 0, false},  {4, 0, false},
                          {5, 0, false}, {6, 0, false}, {33, 1, true}, {34, 2, false}, {101, 1, true}};
    for (const Case& c : cases) {
        ProcessConfig p;
        // The defaults enable all update kinds, so a kind missing after the derivation was removed
        // by it. The profile has to be set in between, after the defaults and before the
        // derivation.
        config_process_init(&p);
        p.profile = c.profile;
        // The second argument holds the lever arm flags. 4 says that a usable antenna baseline
        // exists, so nothing is dropped here for want of one.
        igt_config_init_process(&p, 4);
        EXPECT_EQ(p.vehicleMode, c.vehicleMode) << c.profile;
        EXPECT_EQ((p.enabledKinds & UPT_NHC) != 0, c.nhc) << c.profile;
        // The vector direction kind is switched off for each of these profiles, even though the
        // defaults enable it.
        EXPECT_EQ(p.enabledKinds & UPT_VEC_DIR, 0u);
        // Default options 0x6FFB have bits 13 and 14: 0x200 and 0x400 follow the NHC kind.
        EXPECT_EQ((p.filterOptions & 0x600u) == 0x600u, c.nhc) << c.profile;
    }
}

TEST(IgtConfig, AlignmentMaskByModeAndBaseline) {
    struct Case {
        int alignMode, profile;
        uint32_t leverFlags, mask;
    };
    // The mode offers a set of methods, and the derivation removes those without their
    // precondition. Bits 0x003 need vehicle mode 1 and 0x004 needs the baseline flag 4, while
    // 0x400 stays in either case. Mode 3 offers them all: 0x407 with both, 0x403 without the
    // baseline, 0x404 with profile 2, and 0x400 with neither. Modes 1 and 6 offer nothing.
    const Case cases[] = {{0, 1, 4, 0x003}, {5, 1, 4, 0x003}, {2, 1, 4, 0x004}, {2, 1, 0, 0x000},
                          {3, 1, 4, 0x407}, {3, 1, 3, 0x403}, {3, 2, 4, 0x404}, {3, 0, 0, 0x400},
                          {4, 1, 4, 0x404}, {1, 1, 4, 0x000}, {6, 1, 4, 0x000}};
    for (const Case& c : cases) {
        ProcessConfig p;
        config_process_init(&p);
        p.profile = c.profile;
        set_align_mode(&p, c.alignMode);
        igt_config_init_process(&p, c.leverFlags);
        EXPECT_EQ(p.alignMask, c.mask) << c.alignMode << " " << c.profile << " " << c.leverFlags;
    }
}

TEST(IgtConfig, FilterOptionBitsAndIndexMap) {
    struct Case {
        uint32_t enabled, updateOptions, options;
        int length;
    };
    // Starting from options 0x7FF (0x80 set, 0x100 set) with 0x100 cleared first.
    const Case cases[] = {
        {0xFFFF, 0x6FFB, 0x7FF, 44},                  // all kinds
        {0xFFFF & ~UPT_DUAL_ANT, 0x6FFB, 0x77F, 43},  // no dual antenna: 0x80 cleared
        {0xFFFF & ~UPT_DMI, 0x6FFB, 0x6FF, 38},       // no odometer: 0x100 stays clear
        {0xFFFF & ~(UPT_DMI | UPT_DUAL_ANT), 0x6FFB, 0x67F, 37},
        {0xFFFF, 0x2FFB, 0x3FF, 44},  // bit 14 off: 0x400 cleared
        {0xFFFF & ~UPT_ZUPT, 0x6FFB, 0x7FF, 44},
    };
    for (const Case& c : cases) {
        ProcessConfig p;
        config_process_init(&p);
        // The defaults already contain 0x100. Clearing it first shows that the derivation sets it
        // by itself when the odometer kind is enabled.
        p.filterOptions &= ~0x100u;
        p.enabledKinds = c.enabled;
        p.filterUpdateOptions = c.updateOptions;
        igt_config_init_process(&p, 4);
        EXPECT_EQ(p.filterOptions, c.options) << std::hex << c.enabled;
        // The zero angular rate and zero velocity kinds depend on standstill detection, so they go
        // away together with UPT_ZUPT.
        EXPECT_EQ((p.enabledKinds & (UPT_ZARU | UPT_ZPV)) != 0, (c.enabled & UPT_ZUPT) != 0);
        int32_t ix[INS_STATE_MAX];
        // The map gives the place of each state in the shortened filter vector and returns its
        // length. The full length is 44. Without the odometer six states drop out, 38, and without
        // the dual antenna one more, 37.
        EXPECT_EQ(kf_init_ix(ix, p.filterOptions), c.length);
        EXPECT_EQ(ix[18], 18);
        if (p.filterOptions & 0x100u) {
            // The six odometer states start at 32 but are placed right after state 18, in 19 to
            // 24, so state 19 moves up to 25. A state that is left out maps to 0.
            EXPECT_EQ(ix[32], 19);
            EXPECT_EQ(ix[19], 25);
        } else {
            EXPECT_EQ(ix[32], 0);
            EXPECT_EQ(ix[19], 19);
        }
        EXPECT_EQ(ix[43], c.length - 1);
        // State 31 belongs to the dual antenna. With the full vector it sits at 44 - 7 = 37, after
        // the 13 places from state 19 at 25, and twelve states follow up to 43 in the numbering,
        // six of them behind it here.
        EXPECT_EQ(ix[31], (p.filterOptions & 0x80u) ? c.length - 7 : 0);
    }
}

TEST(IgtConfig, SettersAndRefusals) {
    ins_config cfg;
    DeviceInfo header;
    hardware_etype2info(1, &header, 0);
    igt_ins_config(&cfg, 1, &header);
    const double arm[3] = {1, 2, 3}, sd[3] = {0.1, 0.2, 0.3};

    // 5 is the last valid wheel. A command marks the arm with source 4, which is how the
    // derivation tells a given arm from a default one.
    EXPECT_EQ(set_la_wheel(&cfg.arms, 5, arm, sd, 0), 0);
    EXPECT_EQ(cfg.arms.wheelSource[5], 4);
    EXPECT_EQ(cfg.arms.wheel[5][2], 3.0);
    EXPECT_EQ(cfg.arms.wheelSd[5][1], 0.2);
    EXPECT_EQ(cfg.arms.wheelFrame[5], 0);
    // The whole record is kept and compared byte by byte, so a refused index may not change
    // anything, including the neighbours of the wheel arrays.
    const ins_config before = cfg;
    for (int wheel : {6, -1, 100}) {
        EXPECT_EQ(set_la_wheel(&cfg.arms, wheel, arm, sd, 0), -1) << wheel;
        EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0) << wheel;
    }

    EXPECT_EQ(set_la_ext(&cfg.arms, arm, sd, 0), 0);
    EXPECT_EQ(cfg.arms.extSource, 4);
    EXPECT_EQ(set_re_rbv(&cfg.vehicle, arm, sd), 0);
    EXPECT_EQ(cfg.vehicle.rbvSource, 4);
    EXPECT_EQ(cfg.vehicle.rbvCommand[1], 2.0);
    EXPECT_EQ(cfg.vehicle.rbvCommandSd[2], 0.3);

    ProcessConfig& p = cfg.process;
    // The last argument is a switch: 0 clears the given bits and 1 sets them. The value 2 is
    // refused and leaves the word alone, so the phase kind stays off while the odometer kind is
    // back on.
    EXPECT_EQ(set_upt_obs(&p, UPT_DMI | UPT_PHASE, 0), 0);
    EXPECT_EQ(p.enabledKinds, 0xFFFFu & ~(UPT_DMI | UPT_PHASE));
    EXPECT_EQ(set_upt_obs(&p, UPT_DMI, 1), 0);
    EXPECT_EQ(set_upt_obs(&p, UPT_PHASE, 2), -1);
    EXPECT_EQ(p.enabledKinds, 0xFFFFu & ~UPT_PHASE);
    // The ignored kinds are kept in a word of their own, and taking one out leaves the others, so
    // ignoring a kind does not disable it.
    EXPECT_EQ(set_upt_ignore(&p, UPT_NHC | UPT_DMI | UPT_VEC_DIR, 1), 0);
    EXPECT_EQ(p.ignoredKinds, UPT_NHC | UPT_DMI | UPT_VEC_DIR);
    EXPECT_EQ(set_upt_ignore(&p, UPT_DMI, 0), 0);
    EXPECT_EQ(p.ignoredKinds, UPT_NHC | UPT_VEC_DIR);
    EXPECT_EQ(set_solution_status(&p, 1), 0);
    EXPECT_EQ(p.solutionStatusOption, 1);
    // The two options are separate bits in one word. Switching one on and the other off in both
    // combinations shows that neither call overwrites the whole word.
    assist_offset_enable(&p);
    self_check_disable(&p);
    EXPECT_EQ(p.assistFlags, ASSIST_ENU_OFFSET);
    assist_offset_disable(&p);
    self_check_enable(&p);
    EXPECT_EQ(p.assistFlags, ASSIST_SELF_CHECK);
    EXPECT_EQ(set_la_ant(nullptr, arm, sd, 0), -1);
    EXPECT_EQ(set_upt_obs(nullptr, 1, 1), -1);
}

TEST(InsRecords, ContextIsZeroedAndInstanceCopiesWhole) {
    // The empty braces zero the members that have no initialiser of their own. Without them the
    // scan below would read indeterminate values.
    auto* ctx = new nav_context{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx->ins);
    bool zero = true;
    for (size_t i = 0; i < sizeof(ins_state) && zero; ++i) zero = bytes[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(ctx->transfer, nullptr);
    ctx->ins.mech.pos[0] = 42.0;
    // The last entry of the ring is written so that a copy that stops short of the end would be
    // noticed. Copying by memcpy requires the state to stay a plain record without owning members.
    ctx->ins.antennas.entries[ANT_RING - 1].ant2[2] = 7.0;
    std::memcpy(&ctx->cache.catchUp, &ctx->ins, sizeof(ins_state));
    EXPECT_EQ(ctx->cache.catchUp.antennas.entries[ANT_RING - 1].ant2[2], 7.0);
    {
        // The inner block releases the lock before the context is deleted, since the lock is part
        // of the context.
        std::lock_guard lk(ctx->lock);
        ctx->config.process.insOn = 1;
    }
    std::printf("sizeof(nav_context) = %zu, sizeof(ins_state) = %zu\n", sizeof(nav_context),
                sizeof(ins_state));
    delete ctx;
}

// The processing word is set from the PPS task while the per-sample step reads
// the context: both go through the context lock.
TEST(InsRecords, ProcessingWordUnderTheContextLock) {
    auto* ctx = new nav_context{};
    // The thread alternates between 0 and 1 and then sets 1 once more, because the loop ends with
    // i = 1999 and the final value should not depend on the loop count.
    std::thread setter([ctx] {
        for (int i = 0; i < 2000; ++i) ins_set_processing(ctx, i & 1);
        ins_set_processing(ctx, 1);
    });
    // How the two loops interleave is not fixed, so just the two legal values are checked here.
    // The lock keeps this read from racing with the setter, which takes the same lock inside its
    // call.
    for (int i = 0; i < 2000; ++i) {
        std::lock_guard lk(ctx->lock);  // as the per-sample step holds it
        const int32_t on = ctx->config.process.insOn;
        EXPECT_TRUE(on == 0 || on == 1);
    }
    // The join has to come before the last read, which expects the final value, and before the
    // delete, as the thread uses the context until it ends.
    setter.join();
    EXPECT_EQ(ins_get_processing(ctx), 1);
    EXPECT_EQ(ins_set_processing(nullptr, 1), -1);
    delete ctx;
}

}  // namespace
