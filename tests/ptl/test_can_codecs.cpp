// The CAN message codecs against python3-canmatrix (a DBC typed independently in
// can_dbc_oracle.py), the raw conversions and the room and range rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <type_traits>

#include "ptl/can_codecs.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// A random raw value that the signal's bits can carry.
template <typename T>
T RandomRaw(std::mt19937_64& rng, int len) {
    // The value is cut to the signal's width, because wider bits would be lost in packing and the
    // round trip would then fail. A 64-bit signal skips the mask, since shifting by 64 is
    // undefined. Signed values are sign-extended as unpacking does: 20 bits of ones become -1, not
    // 1048575.
    uint64_t bits = rng();
    if (len < 64) bits &= (1ULL << len) - 1;
    if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(CanCodec_SignExtend(bits, len));
    } else {
        return static_cast<T>(bits);
    }
}

// Widening by signedness makes 8-bit signals print as numbers; streaming them directly would print
// characters.
template <typename T>
std::string Text(T v) {
    return std::to_string(
        static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(v));
}

// Per message: packs `count` random records, checks our unpack gives them back
// and writes the oracle's case lines.
#define RAND_FIELD(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    rec.name = RandomRaw<type>(rng, len);
// Relies on the locals rec, raws and sep of the expansion in CASES. The separator starts empty and
// becomes a comma after the first signal, so the list has no leading or trailing comma.
#define RAW_TEXT(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    raws << sep << Text(rec.name);                                            \
    sep = ",";
// Writes the decoded physical values in the same signal order as the raw ones, so the oracle can
// match them by position.
#define PHYS_TEXT(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    phys << sep << m##_##name##_decode(rec.name);                              \
    sep = ",";
// Compares field by field instead of with memcmp, so padding bytes inside the record cannot cause
// a false mismatch.
#define SAME_FIELD(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    same = same && back.name == rec.name;
// SIGS is a message's signal list: a macro that applies another macro to each signal. Each round
// writes one line with the message name, raw values, bytes in hex and physical values; 17 digits
// let a double survive the trip through text. It needs rng, count, out and messages in the
// enclosing scope, and its ASSERT lines return from that function, so that must return void.
#define CASES(m, length, SIGS)                                        \
    for (int i = 0; i < count; ++i) {                                 \
        m##_t rec{};                                                  \
        SIGS(RAND_FIELD, m)                                           \
        uint8_t bytes[8];                                             \
        ASSERT_EQ(m##_pack(bytes, &rec, sizeof bytes), length) << #m; \
        m##_t back{};                                                 \
        ASSERT_EQ(m##_unpack(&back, bytes, length), 0);               \
        bool same = true;                                             \
        SIGS(SAME_FIELD, m)                                           \
        ASSERT_TRUE(same) << #m;                                      \
        std::ostringstream raws, phys;                                \
        phys.precision(17);                                           \
        const char* sep = "";                                         \
        SIGS(RAW_TEXT, m)                                             \
        out << #m << " " << raws.str() << " ";                        \
        for (int b = 0; b < length; ++b) {                            \
            char h[3];                                                \
            std::snprintf(h, sizeof h, "%02x", bytes[b]);             \
            out << h;                                                 \
        }                                                             \
        sep = "";                                                     \
        SIGS(PHYS_TEXT, m)                                            \
        out << " " << phys.str() << "\n";                             \
        ++messages;                                                   \
    }

}  // namespace

TEST(CanCodecs, EveryMessageAgreesWithCanmatrix) {
    // The fixed seed makes a failing record come up again on the next run.
    std::mt19937_64 rng(43);
    std::ostringstream out;
    const int count = 1000;
    // Counts records, not message types, so 36 types with 1000 rounds each must reach 36000.
    int messages = 0;
    CAN_MESSAGES(CASES)
    ASSERT_EQ(messages, 36 * count);
    TempDir dir;
    std::string cases = dir.write("cases.txt", out.str());
    int status = 0;
    std::string report = commandOutput("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/can_dbc_oracle.py " +
                                           cases + " " + dir.path() + " 2>&1",
                                       &status);
    // Both the exit status and the reported count are checked, so a script that ends normally
    // after reading fewer message types still fails. Its error output is merged into the report,
    // which is cut to 4000 characters for display.
    EXPECT_EQ(status, 0) << report.substr(0, 4000);
    EXPECT_NE(report.find("messages checked: 36"), std::string::npos) << report.substr(0, 4000);
}

// Twenty bits of ones fill two bytes and the upper half of the third, hence FF FF F0. The buffer
// starts as 0xAA to show that packing overwrites old content in the rest of the message with
// zeros.
TEST(CanCodecs, SignedTwentyBitFieldTouchesOnlyItsBits) {
    can10_ang_rate_vehicle_t r{.ang_rate_x = -1, .ang_rate_y = 0, .ang_rate_z = 0};
    uint8_t b[8];
    std::memset(b, 0xAA, sizeof b);
    ASSERT_EQ(can10_ang_rate_vehicle_pack(b, &r, 8), 8);
    const uint8_t want[8] = {0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b, want, 8), 0);
    can10_ang_rate_vehicle_t back{};
    ASSERT_EQ(can10_ang_rate_vehicle_unpack(&back, b, 8), 0);
    EXPECT_EQ(back.ang_rate_x, -1);
    // The neighbouring signal starts in the middle of a byte and must not pick up ones from the
    // first.
    EXPECT_EQ(back.ang_rate_y, 0);
}

// The room must hold the whole message: 6 bytes for the time and 8 for the latitude. A shorter
// room or a null pointer gives -22 before anything is written, which the 0x5A fill and the preset
// 7 make visible.
TEST(CanCodecs, ShortRoomsAndInputsAreRefusedUntouched) {
    can10_time_t t{.gps_week = 2300, .gps_time = 123456};
    uint8_t b[8];
    std::memset(b, 0x5A, sizeof b);
    EXPECT_EQ(can10_time_pack(b, &t, 5), -22);
    for (uint8_t x : b) EXPECT_EQ(x, 0x5A);
    EXPECT_EQ(can10_time_pack(nullptr, &t, 8), -22);
    EXPECT_EQ(can10_time_pack(b, &t, 6), 6);
    EXPECT_EQ(b[6], 0x5A);  // nothing past the message length
    can10_time_t back{.gps_week = 7, .gps_time = 7};
    EXPECT_EQ(can10_time_unpack(&back, b, 5), -22);
    EXPECT_EQ(back.gps_week, 7);
    EXPECT_EQ(can10_altitude_unpack(nullptr, b, 8), -22);
    can20_latitude_t lat{};
    EXPECT_EQ(can20_latitude_pack(b, &lat, 7), -22);
}

// The limits apply to raw counts, not physical values: 9000 counts of 0.01 are 90 degrees. A limit
// can lie inside the type's range, as 65527 does for a 16-bit signal, so a value that fits the
// type can still be refused.
TEST(CanCodecs, RangeTestsAtTheirBounds) {
    EXPECT_TRUE(can10_heading_pitch_roll_angle_pitch_is_in_range(-9000));
    EXPECT_TRUE(can10_heading_pitch_roll_angle_pitch_is_in_range(9000));
    EXPECT_FALSE(can10_heading_pitch_roll_angle_pitch_is_in_range(9001));
    EXPECT_FALSE(can10_heading_pitch_roll_angle_pitch_is_in_range(-9001));
    EXPECT_TRUE(asensing_ins_acc_ins_acc_x_is_in_range(65527));
    EXPECT_FALSE(asensing_ins_acc_ins_acc_x_is_in_range(65528));
    EXPECT_TRUE(asensing_ins_latitude_longitude_ins_latitude_is_in_range(3600000000u));
    EXPECT_FALSE(asensing_ins_latitude_longitude_ins_latitude_is_in_range(3600000001u));
    // This limit does not fit in 32 bits, so the check has to work on a 64-bit raw value.
    EXPECT_TRUE(can20_longitude_pos_lon2_is_in_range(-18000000000LL));
    EXPECT_FALSE(can20_longitude_pos_lon2_is_in_range(18000000001LL));
    EXPECT_TRUE(can10_ang_rate_vehicle_ang_rate_z_is_in_range(-50000));
    EXPECT_FALSE(can10_ang_rate_vehicle_ang_rate_z_is_in_range(50001));
    EXPECT_TRUE(can20_pos_sigma_pos_usigma_is_in_range(10000000));
    EXPECT_FALSE(can20_pos_sigma_pos_usigma_is_in_range(10000001));
    EXPECT_TRUE(can10_ins_status_system_state_is_in_range(9));
    EXPECT_FALSE(can10_ins_status_system_state_is_in_range(10));
    EXPECT_TRUE(asensing_ins_std_ins_std_lat_is_in_range(65535));  // any
    EXPECT_TRUE(can10_velocity_level_vel_is_in_range(-32768));
}

// The scaled value 123.9 becomes 123 and -123.9 becomes -123. NaN and infinity give 0, whereas
// finite values that are too large are clamped to 64 bits and then cut to the signal's type.
TEST(CanCodecs, EncodeTruncatesTowardZeroAndNeverOverflows) {
    struct Case {
        double in;
        long long want;
    };
    // ang_rate (signed, 0.01): toward zero.
    for (Case c : {Case{1.239, 123}, {-1.239, -123}, {0.0, 0}, {NAN, 0}, {INFINITY, 0}})
        EXPECT_EQ(can10_ang_rate_vehicle_ang_rate_x_encode(c.in), c.want) << c.in;
    // Unsigned with offset: below the offset gives 0; beyond the type keeps low bits.
    EXPECT_EQ(asensing_ins_heading_pitch_roll_ins_pitch_angle_encode(-400.0), 0);
    EXPECT_EQ(asensing_ins_heading_pitch_roll_ins_pitch_angle_encode(0.0), 32768);  // 360 / 0.010986
    // 65541 is 0x10005, and its low 16 bits are 5.
    EXPECT_EQ(can10_time_gps_week_encode(65536.0 + 5), 5);
    // Far beyond 64 bits: clamped first, then the low bits.
    EXPECT_EQ(can20_latitude_pos_lat2_encode(1e300), INT64_MAX);
    EXPECT_EQ(can20_latitude_pos_lat2_encode(-1e300), INT64_MIN);
    EXPECT_EQ(can10_altitude_pos_alt_encode(1e300), -1);  // low 32 bits of INT64_MAX
    // Half scale stands for zero here: 32768 counts of 0.0001220703125 make 4, which the offset of
    // -4 cancels.
    EXPECT_DOUBLE_EQ(asensing_ins_acc_ins_acc_z_decode(32768), 0.0);
    EXPECT_DOUBLE_EQ(can20_latitude_pos_lat2_decode(3000000000LL), 30.0);
}
