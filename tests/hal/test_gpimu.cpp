// The stand-in "$GPIMU" reader: fields, checksum and length checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "ptl/imu_logs.h"
#include "source/imu_sample.h"

namespace {

// Completes a body that starts with $ by XORing every character after it. For "$AB" that is 0x41 ^
// 0x42 = 0x03, giving "$AB*03" plus CR LF. The body must not be empty, since substr(1) would
// throw.
std::string sentence(const std::string& body) {
    unsigned char x = 0;
    for (char c : body.substr(1)) x ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return body + tail;
}

}  // namespace

TEST(Gpimu, ParsesEveryField) {
    const std::string line = sentence(
        "$GPIMU,1234.567890,42,00000010,FFFFFFFE,7FFFFFFF,80000000,00000000,0000ABCD,2300,345678.125000,"
        "11,22,-33,44,1280, 3,FFFFFE3E,00000007");
    ASSERT_GE(line.size(), 81u);
    ImuSample s{};
    // -1 is the result for a parsed sentence; every refusal below returns -2.
    ASSERT_EQ(PtlKavexDepack_GPIMU(&s, line.data(), static_cast<int>(line.size())), -1);
    EXPECT_DOUBLE_EQ(s.readTick, 1234.56789);
    EXPECT_EQ(s.counter, 42u);
    EXPECT_EQ(s.gyro[0], 16);
    // The hex words are 32-bit two's complement: FFFFFFFE is -2, and FFFFFE3E further down is
    // -450.
    EXPECT_EQ(s.gyro[1], -2);
    EXPECT_EQ(s.gyro[2], 0x7FFFFFFF);
    EXPECT_EQ(s.accel[0], static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(s.accel[2], 0xABCD);
    EXPECT_EQ(s.week, 2300);
    EXPECT_DOUBLE_EQ(s.sow, 345678.125);
    EXPECT_EQ(s.spareA, 11);
    EXPECT_EQ(s.procDelay, 22);
    EXPECT_EQ(s.spareB, -33);
    EXPECT_EQ(s.spareC, 44);
    EXPECT_EQ(s.auxStatus, 1280u);  // the fifth word goes to the status word; the last field is not read
    EXPECT_EQ(s.imuType, 3);
    EXPECT_EQ(s.temperature, -450);

    std::string bad = line;
    // Index 10 is the 4 of 1234, which becomes 1; the choice guarantees a changed character
    // whatever digit stands there.
    bad[10] = bad[10] == '1' ? '2' : '1';  // checksum no longer matches
    EXPECT_EQ(PtlKavexDepack_GPIMU(&s, bad.data(), static_cast<int>(bad.size())), -2);
    // The checksum is right here, but the line has only 17 bytes.
    const std::string shortLine = sentence("$GPIMU,1,2,3");
    EXPECT_EQ(PtlKavexDepack_GPIMU(&s, shortLine.data(), static_cast<int>(shortLine.size())), -2);
    // The same good line with its length given as 80.
    EXPECT_EQ(PtlKavexDepack_GPIMU(&s, line.data(), 80), -2);
    EXPECT_EQ(PtlKavexDepack_GPIMU(nullptr, line.data(), static_cast<int>(line.size())), -2);
    // A line cut short inside the fields: its own checksum, too few fields.
    const std::string cut =
        sentence("$GPIMU,1234.567890,42,00000010,FFFFFFFE,7FFFFFFF,80000000,00000000,0000ABCD,2300,3456.0,1");
    // At 94 bytes this line is longer than the refused 80 and its checksum matches, so the missing
    // fields must be what rejects it.
    EXPECT_EQ(PtlKavexDepack_GPIMU(&s, cut.data(), static_cast<int>(cut.size())), -2);
}
