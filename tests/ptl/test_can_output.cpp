// The CAN output message sets: frame layout, room rules, and the CAN 1.0 values
// decoded by python3-canmatrix against the INS record they came from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "ptl/can_output.h"
#include "ptl/ins_logs.h"
#include "ptl/log_frame.h"
#include "ptl/position_logs.h"
#include "ptl/rnss_sentence.h"
#include "run_command.h"
#include "stream/can.h"
#include "temp_dir.h"

namespace {

constexpr double kD2R = M_PI / 180;

// Supplies the values that the message sets take from the context instead of the INS record. They
// differ from one another so that swapped fields show up, and the age of 2.9 reveals whether it is
// rounded or cut.
void Provide(RnssContext* c) {
    c->posSatsUsed = 23;
    c->headingSatsUsed = 17;
    c->correctionAge = 2.9;
    c->trackedSats = 31;
    c->epochObs[0] = 40;
    c->epochObs[1] = 38;
}

// Gives each test the same filled record and installs the context provider. Tests may change the
// record freely, since the fixture is built anew for each one.
class CanOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        PtlRnss_SetContextProvider(Provide);
        r.insStatus = 3;
        r.posType = 4;
        r.gnssStatus = 1;
        r.gnssStatus2 = 2;
        r.week = 2345;
        r.sow = 345678.123;
        const double a[3] = {0.1234, -0.5678, 9.80665}, w[3] = {0.01, -0.02, 0.5};
        std::memcpy(r.specificForce, a, sizeof a);
        std::memcpy(r.angularRate, w, sizeof w);
        // The order is roll, pitch, heading, velocity, latitude, longitude and height, followed by
        // the deviations of attitude, velocity and position in the same grouping. Angles are
        // stored in radians while the messages carry degrees, hence the factors.
        const double p[18] = {1.5 * kD2R,  -2.25 * kD2R,  271.37 * kD2R, 3.21,       -4.56,      0.12,
                              30.5 * kD2R, 114.25 * kD2R, 45.678,        0.1 * kD2R, 0.2 * kD2R, 0.3 * kD2R,
                              0.04,        0.05,          0.06,          1.7,        2.8,        3.9};
        std::memcpy(r.outputPoint, p, sizeof p);
    }
    // Removes the provider so that it does not stay installed for tests that follow.
    void TearDown() override { PtlRnss_SetContextProvider(nullptr); }

    InsPvaRecord r{};
};

// Each frame takes 16 bytes in the room, whatever its data length. An incomplete frame at the end
// is ignored.
std::vector<CanFrame> Frames(const uint8_t* room, int bytes) {
    std::vector<CanFrame> out;
    for (int i = 0; i + 16 <= bytes; i += 16) {
        CanFrame f;
        CanFrameDecode(room + i, &f);
        out.push_back(f);
    }
    return out;
}

}  // namespace

TEST_F(CanOutput, Can10SetDecodedByCanmatrix) {
    std::vector<uint8_t> room(16384);
    // Eleven frames of 16 bytes make 176.
    ASSERT_EQ(PtlCAN_Package_CAN_1_0(&r, room.data(), 16384), 176);
    std::vector<CanFrame> f = Frames(room.data(), 176);
    const uint32_t ids[11] = {800, 803, 804, 805, 806, 807, 808, 809, 810, 811, 812};
    const int lengths[11] = {6, 8, 8, 4, 6, 8, 8, 8, 6, 6, 8};
    const char* names[11] = {"can10_time",
                             "can10_ins_status",
                             "can10_latitude_longitude",
                             "can10_altitude",
                             "can10_pos_sigma",
                             "can10_velocity_level",
                             "can10_velocity_level_sigma",
                             "can10_accel_vehicle",
                             "can10_heading_pitch_roll",
                             "can10_heading_pitch_roll_sigma",
                             "can10_ang_rate_vehicle"};
    std::ostringstream lines;
    // Checks identifiers and lengths directly, then hands only the valid data bytes of each frame
    // to the decoder as hex, under the message name it looks up.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(f[i].id, ids[i]);
        EXPECT_EQ(f[i].length, lengths[i]);
        lines << names[i] << " ";
        for (int b = 0; b < f[i].length; ++b) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", f[i].data[b]);
            lines << h;
        }
        lines << "\n";
    }
    TempDir dir;
    std::string in = dir.write("frames.txt", lines.str());
    std::vector<std::string> out = commandLines(
        "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/can_dbc_oracle.py decode " + in + " " + dir.path());
    // One line per frame must come back, because the lookups below use the frame number as the
    // line index.
    ASSERT_EQ(out.size(), 11u);
    // Drops the name before the first space and splits the rest at commas, so a signal is
    // addressed by its position in the message.
    auto values = [&](int i) {
        std::vector<double> v;
        std::stringstream ss(out[i].substr(out[i].find(' ') + 1));
        std::string x;
        while (std::getline(ss, x, ',')) v.push_back(std::stod(x));
        return v;
    };
    const double r2d = 180 / M_PI;
    struct Want {
        int frame;
        int signal;
        double value;
        double step;
    };
    // Each row names a frame, a signal in it, the expected physical value and the size of one
    // count. Attitude and its deviations are sent heading first, the reverse of the record's
    // order. Signal 2 of frame 1 is a code rather than a scaled value and is checked after the
    // loop.
    const Want wants[] = {
        {0, 0, 2345, 1},
        {0, 1, 345678.123, 0.001},
        {1, 0, 3, 1},
        {1, 1, 23, 1},
        {1, 3, 17, 1},
        {1, 4, 0, 0.01},
        {1, 5, 40, 1},
        {1, 6, 38, 1},
        {2, 0, 30.5, 1e-7},
        {2, 1, 114.25, 1e-7},
        {3, 0, 45.678, 0.001},
        {4, 0, 1.7, 1},
        {4, 1, 2.8, 1},
        {4, 2, 3.9, 1},
        {5, 0, 3.21, 0.01},
        {5, 1, -4.56, 0.01},
        {5, 2, 0.12, 0.01},
        {5, 3, std::sqrt(3.21 * 3.21 + 4.56 * 4.56 + 0.12 * 0.12), 0.01},
        {6, 0, 0.04, 0.01},
        {6, 1, 0.05, 0.01},
        {6, 2, 0.06, 0.01},
        {6, 3, 0, 0.01},
        {7, 0, 0.1234, 1e-4},
        {7, 1, -0.5678, 1e-4},
        {7, 2, 9.80665, 1e-4},
        {8, 0, 271.37, 0.01},
        {8, 1, -2.25, 0.01},
        {8, 2, 1.5, 0.01},
        {9, 0, 0.3, 0.01},
        {9, 1, 0.2, 0.01},
        {9, 2, 0.1, 0.01},
        {10, 0, 0.01 * r2d, 0.01},
        {10, 1, -0.02 * r2d, 0.01},
        {10, 2, 0.5 * r2d, 0.01},
    };
    for (const Want& w : wants) {
        std::vector<double> v = values(w.frame);
        // Stops before indexing if the decoder returned fewer signals than the table expects.
        ASSERT_LT(static_cast<size_t>(w.signal), v.size()) << out[w.frame];
        // Encoding cuts toward zero, so a value may be off by almost a full count: 3.9 in steps of
        // 1 arrives as 3. The small extra factor allows for floating-point error.
        EXPECT_LE(std::fabs(v[w.signal] - w.value), w.step * (1 + 1e-9))
            << out[w.frame] << " signal " << w.signal;
    }
    // satellite_status: the INS variant of solution type 4, as its binary code.
    EXPECT_EQ(f[1].data[2], PtlNovatelOut_GetSolStatus(PVRTK2INSExchange(4)));
}

TEST_F(CanOutput, RoomsGetOnlyWholeFrames) {
    // The sizes lie on and around frame borders: 15 bytes hold no frame, 100 hold six and 175 hold
    // ten. The room has 16 spare bytes, enough for one frame too many to be noticed in the 0xCD
    // fill.
    for (int size : {0, 15, 16, 40, 100, 175, 176}) {
        std::vector<uint8_t> room(static_cast<size_t>(size) + 16, 0xCD);
        const int n = PtlCAN_Package_CAN_1_0(&r, room.data(), size);
        EXPECT_EQ(n, std::min(size / 16, 11) * 16) << size;
        for (size_t i = static_cast<size_t>(size); i < room.size(); ++i) ASSERT_EQ(room[i], 0xCD) << size;
    }
    uint8_t room[64];
    // Forty bytes have room for two frames, and the set is cut after its first two, not
    // rearranged.
    ASSERT_EQ(PtlCAN_Package_Asensing_INS(&r, room, 40), 32);
    std::vector<CanFrame> f = Frames(room, 32);
    EXPECT_EQ(f[0].id, 0x502u);
    EXPECT_EQ(f[1].id, 0x503u);
    EXPECT_EQ(PtlCAN_Package_Asensing_INS(&r, room, 15), 0);
    EXPECT_EQ(PtlCAN_Package_Asensing_INS(nullptr, room, 64), 0);

    std::vector<uint8_t> big(16384);
    // The test set sends 256 frames with consecutive identifiers from 0x200 to 0x2FF, all with
    // eight zero bytes. Both records must be given, or nothing is written.
    ASSERT_EQ(PtlCAN_Package_Test(&r, &r, big.data(), 16384), 256 * 16);
    f = Frames(big.data(), 256 * 16);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(f[i].id, 0x200u + i);
        ASSERT_EQ(f[i].length, 8);
        for (uint8_t b : f[i].data) ASSERT_EQ(b, 0);
    }
    EXPECT_EQ(PtlCAN_Package_Test(&r, &r, big.data(), 40), 32);
    EXPECT_EQ(PtlCAN_Package_Test(&r, &r, big.data(), 15), 0);
    EXPECT_EQ(PtlCAN_Package_Test(&r, nullptr, big.data(), 16384), 0);
}

TEST_F(CanOutput, AsensingSets) {
    std::vector<uint8_t> room(16384);
    ASSERT_EQ(PtlCAN_Package_Asensing_INS(&r, room.data(), 16384), 96);
    std::vector<CanFrame> f = Frames(room.data(), 96);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i].id, 0x502u + i);
    // 0x506: flags of the position and heading types, tracked count, whole seconds of age, status.
    EXPECT_EQ(f[4].data[0], PVBExhchange(1));
    EXPECT_EQ(f[4].data[1], 31);
    EXPECT_EQ(f[4].data[2], PVBExhchange(2));
    // The age of 2.9 from the context is cut to 2, not rounded to 3.
    EXPECT_EQ(f[4].data[3], 2);
    EXPECT_EQ(f[4].data[4], 0);
    // Status 3 of the record is sent as 2, following the mapping tested below.
    EXPECT_EQ(f[4].data[7], 2);
    // Speeds: to-ground = minus up, raw = (v + 100) / 0.0030517 toward zero.
    EXPECT_EQ(f[3].data[4] << 8 | f[3].data[5], static_cast<int>((-0.12 + 100) / 0.0030517));
    // 0x503 time in ms.
    EXPECT_EQ(uint32_t(f[1].data[4]) << 24 | f[1].data[5] << 16 | f[1].data[6] << 8 | f[1].data[7],
              345678123u);

    // The index is the record's status and the entry is the code sent, so several statuses share
    // one code.
    const int statuses[12] = {0, 1, 2, 2, 0, 0, 2, 2, 0, 1, 1, 0};
    for (int s = 0; s <= 11; ++s) EXPECT_EQ(PtlCAN_AsensingInsStatus(s), statuses[s]) << s;
    // Repeats one mapping through the whole message, to show that the builder really uses it:
    // status 11 must arrive as 0.
    r.insStatus = 11;
    ASSERT_EQ(PtlCAN_Package_Asensing_INS(&r, room.data(), 16384), 96);
    EXPECT_EQ(Frames(room.data(), 96)[4].data[7], 0);

    CanImuSample imu{{0, 0, 9.80665}, {0, 0, 0.5}};
    ASSERT_EQ(PtlCAN_Package_Asensing_IMU(&imu, room.data(), 32), 32);
    f = Frames(room.data(), 32);
    EXPECT_EQ(f[0].id, 0x500u);
    EXPECT_EQ(f[1].id, 0x501u);
    // The acceleration is sent in g with an offset of 4, so 9.80665 becomes (1 + 4) /
    // 0.0001220703125 = 40960.
    EXPECT_EQ(f[0].data[4] << 8 | f[0].data[5], static_cast<int>(5 / 0.0001220703125));  // 1 g
    // The rate is converted to degrees and offset by 250: 28.648 + 250 divided by 0.0076293 gives
    // 36523 after cutting.
    EXPECT_EQ(f[1].data[4] << 8 | f[1].data[5], static_cast<int>((0.5 * 180 / M_PI + 250) / 0.0076293));
    EXPECT_EQ(PtlCAN_Package_Asensing_IMU(&imu, room.data(), 20), 16);
}

// One unusable value must not drop its frame or disturb the others, so the full 176 bytes are
// still expected. NaN and infinity turn into zero, while the huge height is clamped before its low
// bits are taken.
TEST_F(CanOutput, NonFiniteAndHugeValuesGiveDefinedFields) {
    InsPva_SetPoint(&r, kPtLat, NAN);
    InsPva_SetPoint(&r, kPtHgt, 1e300);
    r.sow = INFINITY;
    uint8_t room[176];
    ASSERT_EQ(PtlCAN_Package_CAN_1_0(&r, room, 176), 176);
    std::vector<CanFrame> f = Frames(room, 176);
    // The first two bytes hold the week, which stays valid, so the check starts at byte 2.
    for (int b = 2; b < 6; ++b) EXPECT_EQ(f[0].data[b], 0);     // time
    for (int b = 0; b < 4; ++b) EXPECT_EQ(f[2].data[b], 0);     // latitude
    for (int b = 0; b < 4; ++b) EXPECT_EQ(f[3].data[b], 0xFF);  // INT64_MAX's low 32 bits
}
