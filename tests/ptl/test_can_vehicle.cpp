// The vehicle CAN decoders, filters and probe frames, from frame tables typed
// from the vehicle makers' layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ptl/can_vehicle.h"

namespace {

// One expected entry of the wheel-speed list. value is the integer the list carries, before any
// conversion to a floating-point speed, and gear is the code that applied when the frame was
// decoded: one remembered from an earlier gear frame, or one taken from the same frame, as in the
// neolix rows.
struct Sample {
    int source;
    int value;
    int gear;
};

// One frame and the outcome of decoding it. samples names only the wheels that yield a value,
// packed without gaps: in "j1939 relative" the bytes 0xFB and 0xFF drop sources 16 and 17, so
// source 18 sits right behind 15 at index 2. result is the return value and equals the number of
// samples.
struct Row {
    const char* what;
    int protocol;
    uint32_t id;
    uint8_t b[8];
    int result;
    std::vector<Sample> samples;
};

// Copies 8 bytes whatever length says, so b must point to at least 8 readable bytes even when the
// frame claims fewer. That lets a test announce 7 or 255 bytes while the data array stays fully
// defined.
CanFrame Frame(uint32_t id, const uint8_t* b, int length = 8) {
    CanFrame f{};
    f.id = id;
    f.length = static_cast<uint8_t>(length);
    std::memcpy(f.data, b, 8);
    return f;
}

// The 16 is the size of the frame in bytes as the dispatcher wants it; with 15 it decodes nothing
// and returns 0, as ShortFramesAndOtherIdentifiers shows.
int RunRow(const Row& r, CanWheelSpeedList* list) {
    CanFrame f = Frame(r.id, r.b);
    return PtlCAN_UnpackData(r.protocol, &f, 16, list);
}

// Rows run in order: gear frames change what the later speed frames carry.
const Row kRows[] = {
    {"iso 7E8 speed", 4, 0x7E8, {0x03, 0x41, 0x0D, 57, 0, 0, 0, 0}, 1, {{4, 57, 0}}},
    {"iso 18DAF11E speed", 4, 0x18DAF11E, {0x03, 0x41, 0x0D, 200, 0, 0, 0, 0}, 1, {{5, 200, 0}}},
    {"iso other pid", 4, 0x7E9, {0x03, 0x41, 0x0C, 1, 2, 0, 0, 0}, 0, {}},
    {"benz A1", 5, 0xA1, {0, 0, 0x34, 0xC2, 0, 0x78, 0xFF, 0}, 2, {{6, 0x0234, 0}, {7, 0x3F78, 0}}},
    {"benz A3", 5, 0xA3, {0, 0, 1, 0, 0, 2, 0, 0}, 2, {{8, 1, 0}, {9, 2, 0}}},
    {"byd speed before gear",
     6,
     0x122,
     {0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05},
     4,
     {{10, 0x210, 0}, {11, 0x320, 0}, {12, 0x430, 0}, {13, 0x540, 0}}},
    {"byd gear", 6, 0x35C, {0, 0xFB, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"byd all flags set", 6, 0x122, {0x10, 0xF0, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05}, 0, {}},
    {"byd all 0xFFF", 6, 0x122, {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F}, 0, {}},
    {"byd rear left flagged",
     6,
     0x122,
     {0x01, 0x80, 0x02, 0, 0x03, 0, 0xFF, 0x0F},
     2,
     {{10, 0x001, 3}, {11, 0x002, 3}}},
    {"j1939 gear", 7, 0x18F00503, {0, 0, 0, 0x7C, 0, 0, 0, 0}, 0, {}},
    {"j1939 relative",
     7,
     0x18FEBF0B,
     {0x00, 0x20, 0x7D, 0xFA, 0xFB, 0xFF, 0x00, 0x80},
     4,
     // F = 0x2000 / 256 = 32 km/h; (r/16 - 7.8125 + 32) x 16 toward zero
     {{14, 512, 0x7C}, {15, 637, 0x7C}, {18, 387, 0x7C}, {19, 515, 0x7C}}},
    {"j1939 axle not available", 7, 0x18FEBF0B, {0x00, 0xFB, 0x7D, 0x7D, 0x7D, 0x7D, 0x7D, 0x7D}, 0, {}},
    {"j1939 precise",
     8,
     0x18FE6E0B,
     {0x34, 0x12, 0x00, 0xFB, 0xFF, 0xFA, 0x01, 0x00},
     3,
     {{20, 0x1234, 0x7C}, {22, 0xFAFF, 0x7C}, {23, 1, 0x7C}}},
    {"huawei gear", 9, 0x402, {0x35, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"huawei 403", 9, 0x403, {0, 1, 0x12, 0x34, 0, 0, 0x56, 0x78}, 1, {{24, 0x1234, 3}}},
    {"huawei 404", 9, 0x404, {0, 0, 0x12, 0x34, 0, 1, 0x56, 0x78}, 1, {{27, 0x5678, 3}}},
    {"baidu gear", 10, 0x67, {0xFA, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"baidu speed",
     10,
     0x6A,
     {1, 0, 2, 0, 0xFF, 0xFF, 0, 1},
     4,
     {{28, 1, 2}, {29, 2, 2}, {30, 0xFFFF, 2}, {31, 0x100, 2}}},
    // b7 = ~(b0 ^ .. ^ b6): 0x81 ^ 0x05 ^ 0x80 ^ 0x06 ^ 0xD0 = 0xD2, ~ = 0x2D
    {"neolix 350",
     11,
     0x350,
     {0, 0, 0x81, 0x05, 0x80, 0x06, 0xD0, 0x2D},
     2,
     {{32, 0x105, 1}, {33, 0x006, 3}}},
    {"neolix bad check", 11, 0x351, {0, 0, 0x81, 0x05, 0x80, 0x06, 0xD0, 0x2C}, 0, {}},
    {"neolix 351 rear right only",
     11,
     0x351,
     {0, 0, 0x01, 0x05, 0x80, 0x06, 0x00, 0x7D},
     1,
     {{35, 0x006, 0}}},
    {"geely gear", 12, 0x218, {0, 0, 0x11, 0, 0, 0, 0, 0}, 0, {}},
    {"geely speed", 12, 0x249, {0x34, 0xF2, 0, 0, 0, 0, 0, 0}, 1, {{36, 0x1234, 0x11}}},
    {"westwell gear", 13, 0x1F5, {0, 0, 0, 0xF4, 0, 0, 0, 0}, 0, {}},
    {"westwell 348", 13, 0x348, {0xC1, 0x02, 0x43, 0x04, 0, 0, 0, 0}, 2, {{37, 0x102, 4}, {38, 0x304, 4}}},
    {"malibu 34A (own gear)",
     14,
     0x34A,
     {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0},
     2,
     {{43, 0x102, 0}, {44, 0x304, 0}}},
    {"golf", 15, 0xB2, {1, 0, 2, 0, 3, 0, 4, 0}, 4, {{45, 3, 0}, {46, 4, 0}, {47, 1, 0}, {48, 2, 0}}},
    {"meituan 0x100", 16, 0x100, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {}},
    {"meituan 305", 16, 0x305, {0x12, 0xB2, 0x34, 0x0E, 0, 0, 0, 0}, 1, {{49, 0x12 * 8 + 5, 2}}},
    {"meituan 306",
     16,
     0x306,
     {0x12, 0x11, 0x34, 0xF1, 0, 0, 0, 0},
     2,
     {{51, 0x90, 1}, {52, 0x34 * 8 + 7, 1}}},
    {"hongqi 3A4 before gear",
     17,
     0x3A4,
     {0x01, 0x81, 0x02, 0x02, 3, 3, 4, 4},
     4,
     {{57, 0x101, 0}, {58, 0x202, 0}, {59, 0x303, 0}, {60, 0x404, 0}}},
    {"hongqi 68F gear", 18, 0x68F, {0x0E, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"hongqi 3A4 after 68F",
     17,
     0x3A4,
     {0x01, 0x00, 0, 0, 0, 0, 0, 0},
     4,
     {{57, 1, 6}, {58, 0, 6}, {59, 0, 6}, {60, 0, 6}}},
    {"hongqi 3A1 gear", 17, 0x3A1, {0, 0, 0, 0, 0, 0x70, 0, 0}, 0, {}},
    {"hongqi 68D", 18, 0x68D, {1, 0, 2, 0, 3, 0, 4, 0}, 4, {{61, 1, 7}, {62, 2, 7}, {63, 3, 7}, {64, 4, 7}}},
    {"no decoder", 3, 0x122, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {}},
};

}  // namespace

// Gears outlive a call, so the test is one long sequence and not a set of separate cases. The BYD
// gear frame with 0xFB yields no sample itself, but the next accepted BYD speed frame carries gear
// 3. Some protocols share the memory: 0x7C learnt under protocol 7 appears under 8, and the gear 6
// from frame 0x68F under protocol 18 appears in frame 0x3A4 under 17.
TEST(CanVehicle, FrameTableOfEveryMake) {
    // Without this the rows placed before a make's gear frame, which expect gear 0, would depend
    // on which tests ran earlier in the process.
    PtlCAN_ResetGears();
    for (const Row& r : kRows) {
        CanWheelSpeedList list;
        // The fill makes an entry or count that the decoder did not write stand out, since a
        // zeroed list would look like a correct empty result.
        std::memset(&list, 0xEE, sizeof list);
        const int n = RunRow(r, &list);
        EXPECT_EQ(n, r.result) << r.what;
        // Protocols below 4 have no decoder and leave the list as filled, so its count is still
        // 0xEE and cannot be compared with an empty samples vector.
        if (r.protocol < 4) continue;
        // For a row without samples this demands that count was really set to 0, not just left
        // alone. It has to be an ASSERT because the loop below indexes the list up to
        // samples.size().
        ASSERT_EQ(list.count, r.samples.size()) << r.what;
        for (size_t i = 0; i < r.samples.size(); ++i) {
            EXPECT_EQ(list.source[i], r.samples[i].source) << r.what << " " << i;
            EXPECT_EQ(list.reserved[i], 0) << r.what;
            // Relative J1939 speeds arrive here already added to the axle speed: byte 0xFA is 250
            // / 16 - 7.8125 = 7.8125 km/h, plus 32 km/h gives 39.8125, times 16 gives 637. BYD
            // values are 12 bits, low byte first, so 0x10, 0x02 reads 0x210.
            EXPECT_EQ(list.sample[i].value, r.samples[i].value) << r.what << " " << i;
            EXPECT_EQ(list.sample[i].gear, r.samples[i].gear) << r.what << " " << i;
        }
    }
}

// Pins the order of the refusals. A frame size below 16 or a null frame gives 0 first, then a data
// length below 8 gives -22, and the identifier is looked at only after that.
TEST(CanVehicle, ShortFramesAndOtherIdentifiers) {
    const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CanWheelSpeedList list;
    std::memset(&list, 0xEE, sizeof list);
    for (int protocol = 4; protocol <= 18; ++protocol) {
        // Identifier 0x122 belongs to BYD alone among the rows above, yet -22 is expected from all
        // protocols 4 to 18, so the length test must not depend on a matching identifier.
        CanFrame f = Frame(0x122, b, 7);
        EXPECT_EQ(PtlCAN_UnpackData(protocol, &f, 16, &list), -22) << protocol;
        EXPECT_EQ(list.count, 0xEE) << protocol;  // untouched
        // The same frame that gave -22 gives 0 here, although it is still one byte short of data:
        // the size of the frame structure is tested before its length field.
        EXPECT_EQ(PtlCAN_UnpackData(protocol, &f, 15, &list), 0);
        EXPECT_EQ(PtlCAN_UnpackData(protocol, nullptr, 16, &list), 0);
    }
    // A length word above 8 reads only the 8 data bytes a frame has.
    const uint8_t byd[8] = {0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05};
    // With 255 the decoder still finds its four wheels, so a length above 8 is accepted and not
    // treated as an error.
    CanFrame big = Frame(0x122, byd, 255);
    EXPECT_EQ(PtlCAN_UnpackData(6, &big, 16, &list), 4);
    // The list still holds 4 entries from the call before. An identifier unknown to the BYD
    // protocol must bring the count back to 0, or a caller would use the old wheel speeds again.
    CanFrame other = Frame(0x123, b);
    EXPECT_EQ(PtlCAN_UnpackData(6, &other, 16, &list), 0);
    EXPECT_EQ(list.count, 0);
    // The ISO decoder leaves the list alone for an identifier it does not know.
    list.count = 9;
    // This is the opposite of the BYD case above: the return value 0 is the only sign that nothing
    // was decoded, and count keeps whatever the caller had in it.
    EXPECT_EQ(can_iso15765_decode(0x7EA, b, 8, &list), 0);
    EXPECT_EQ(list.count, 9);
    // The converter's make: 64 bytes of identifier 0x13B.
    uint8_t fd[64] = {};
    // Each wheel is 13 bits, high byte first, and the upper three bits of the high byte are
    // dropped. 0xE1, 0x02 therefore reads 0x102, while 0x1F, 0xFF keeps all its bits and reads
    // 0x1FFF. Two wheels lie in bytes 1 to 4 and two in bytes 41 to 44, which is why the frame
    // must be 64 bytes long.
    fd[1] = 0xE1, fd[2] = 0x02, fd[3] = 0x03, fd[4] = 0x04, fd[41] = 0x1F, fd[42] = 0xFF, fd[44] = 9;
    EXPECT_EQ(can_haomo_decode(0x13B, fd, 64, &list), 4);
    EXPECT_EQ(list.source[0], 53);
    EXPECT_EQ(list.sample[0].value, 0x102);
    EXPECT_EQ(list.sample[1].value, 0x304);
    EXPECT_EQ(list.sample[2].value, 0x1FFF);
    EXPECT_EQ(list.sample[3].value, 9);
    // A frame of 63 bytes is one this decoder does not handle and gives 0, while the 7 bytes tried
    // below fall under the common minimum of 8 and give -22.
    EXPECT_EQ(can_haomo_decode(0x13B, fd, 63, &list), 0);
    EXPECT_EQ(can_haomo_decode(0x13C, fd, 64, &list), 0);
    EXPECT_EQ(can_haomo_decode(0x13B, fd, 7, &list), -22);
}

// A filter takes 8 bytes, a 32-bit identifier followed by a 32-bit mask, both little-endian. The
// mask 0x7FF compares all bits of an 11-bit identifier and 0x1FFFFFFF those of a 29-bit one.
TEST(CanVehicle, ReceiveFiltersByRoom) {
    uint8_t room[120];
    int written = -1;
    ASSERT_EQ(PtlCAN_GetRcvFilter(4, room, 120, &written), 0);
    ASSERT_EQ(written, 32);
    const uint32_t want[8] = {0x7E8, 0x7FF, 0x7E9, 0x7FF, 0x18DAF110, 0x1FFFFFFF, 0x18DAF11E, 0x1FFFFFFF};
    for (int i = 0; i < 8; ++i) {
        // Building the word byte by byte checks the stored byte order whatever the host's own
        // order is. The cast keeps the shift of the top byte unsigned.
        uint32_t v =
            room[4 * i] | room[4 * i + 1] << 8 | room[4 * i + 2] << 16 | uint32_t(room[4 * i + 3]) << 24;
        EXPECT_EQ(v, want[i]) << i;
    }
    // The 11-bit pair and the 29-bit pair groups go whole.
    for (int size : {16, 24, 31}) {
        // 24 bytes would hold three filters, but only 16 are written: a lone half of the 29-bit
        // pair would let one of its two identifiers through and not the other.
        ASSERT_EQ(PtlCAN_GetRcvFilter(4, room, size, &written), 0);
        EXPECT_EQ(written, 16) << size;
    }
    for (int protocol = 0; protocol <= 18; ++protocol) {
        std::memset(room, 0xAB, sizeof room);
        // Seven bytes cannot take a single filter. That is still a success with written set to 0,
        // and the 0xAB fill proves that no partial filter was stored.
        ASSERT_EQ(PtlCAN_GetRcvFilter(protocol, room, 7, &written), 0);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(room[0], 0xAB);
    }
    // Indexed by protocol number. The entries are numbers of filters, so protocol 4 with 4 filters
    // fills 32 bytes and protocol 15 with 1 fills 8; protocols 0 to 3 ask for none.
    const int counts[19] = {0, 0, 0, 0, 4, 2, 2, 2, 2, 3, 2, 2, 2, 3, 3, 1, 3, 2, 2};
    for (int protocol = 0; protocol <= 18; ++protocol) {
        ASSERT_EQ(PtlCAN_GetRcvFilter(protocol, room, 120, &written), 0);
        EXPECT_EQ(written, 8 * counts[protocol]) << protocol;
    }
    EXPECT_EQ(PtlCAN_GetRcvFilter(6, nullptr, 120, &written), -1);
    EXPECT_EQ(PtlCAN_GetRcvFilter(6, room, 120, nullptr), -1);
    EXPECT_EQ(PtlCAN_GetRcvFilter_WESTWELL(room, 120), 24);
    EXPECT_EQ(PtlCAN_GetRcvFilter_GOLF(room, 7), 0);
    // The precise J1939 variant has its own list, whose first identifier is the 0x18FE6E0B frame
    // that the "j1939 precise" row decodes under protocol 8.
    EXPECT_EQ(PtlCAN_GetRcvFilter_CIDI_Precise(room, 120), 16);
    EXPECT_EQ(room[0] | room[1] << 8 | room[2] << 16 | room[3] << 24, 0x18FE6E0B);
}

TEST(CanVehicle, ObdSpeedProbe) {
    // SAE J1979 service 01 PID 0x0D, single frame of three bytes.
    uint8_t d[8];
    EXPECT_EQ(can_vehicle_speed_probe_pack_iso15765(d, 7), -22);
    ASSERT_EQ(can_vehicle_speed_probe_pack_iso15765(d, 8), 8);
    // The leading 0x02 counts the two bytes that follow, service 0x01 and PID 0x0D. The rest is
    // zero padding, because the frame is sent with 8 data bytes.
    const uint8_t req[8] = {0x02, 0x01, 0x0D, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d, req, 8), 0);
    uint8_t room[40];
    EXPECT_EQ(PtlCAN_GetProbeData(6, room, 40), 0);
    // 31 bytes would hold one encoded frame of 16, but the two requests go out together or not at
    // all.
    EXPECT_EQ(PtlCAN_GetProbeData(4, room, 31), 0);
    ASSERT_EQ(PtlCAN_GetProbeData(4, room, 32), 32);
    CanFrame a, b;
    CanFrameDecode(room, &a);
    CanFrameDecode(room + 16, &b);
    EXPECT_EQ(a.id, 0x7DFu);
    // Bit 31 marks an extended identifier here: 0x98DB33F1 is 0x80000000 plus the 29-bit OBD
    // broadcast request 0x18DB33F1. The 11-bit request 0x7DF carries no mark.
    EXPECT_EQ(b.id, 0x98DB33F1u);
    EXPECT_EQ(a.length, 8);
    EXPECT_EQ(b.length, 8);
    EXPECT_EQ(std::memcmp(a.data, req, 8), 0);
    EXPECT_EQ(std::memcmp(b.data, req, 8), 0);
}

TEST(CanVehicle, RandomFramesStayInBounds) {
    // The fixed seed repeats the same frames on each run, so a failure can be reproduced.
    std::mt19937 rng(4343);
    const uint32_t ids[] = {0x7E8,      0x7E9,      0x18DAF110, 0xA1,  0xA3,  0x122, 0x35C, 0x18FEBF0B,
                            0x18F00503, 0x18FE6E0B, 0x402,      0x403, 0x404, 0x6A,  0x67,  0x350,
                            0x351,      0x249,      0x218,      0x348, 0x34A, 0x1F5, 0xB2,  0x305,
                            0x306,      0x100,      0x3A4,      0x3A1, 0x68D, 0x68F, 0x555};
    for (int protocol = 0; protocol <= 18; ++protocol) {
        for (int i = 0; i < 100000; ++i) {
            // The data bytes on the heap, exactly the frame's length, so a read past it shows.
            const int length = static_cast<int>(rng() % 10);
            // Sized to the exact length, 0 to 9, so that a memory checker sees a read of even one
            // byte too many. For length 0 data() may be null, and the decoder has to refuse the
            // length before it touches the pointer.
            std::vector<uint8_t> data(static_cast<size_t>(length));
            for (uint8_t& x : data) x = static_cast<uint8_t>(rng());
            const uint32_t id = ids[rng() % (sizeof ids / sizeof ids[0])];
            CanWheelSpeedList list;
            std::memset(&list, 0xEE, sizeof list);
            using Decoder = int (*)(uint32_t, const uint8_t*, int, CanWheelSpeedList*);
            // Indexed by protocol number. The decoders are called directly because
            // PtlCAN_UnpackData works on a frame with a full 8-byte array, where a read past the
            // length would go unnoticed. Protocols 7 and 8 share one decoder, as do 17 and 18.
            static const Decoder decoders[19] = {nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 can_iso15765_decode,
                                                 can_benz_decode,
                                                 can_byd_decode,
                                                 can_j1939_decode,
                                                 can_j1939_decode,
                                                 can_huawei_decode,
                                                 can_baidu_decode,
                                                 can_neolix_decode,
                                                 can_geely_decode,
                                                 can_westwell_decode,
                                                 can_malibu_decode,
                                                 can_golf_decode,
                                                 can_meituan_decode,
                                                 can_hongqi_decode,
                                                 can_hongqi_decode};
            if (!decoders[protocol]) {
                // Frame copies 8 bytes, more than data may hold, so it gets a temporary of 8
                // zeros. The temporary lives until the end of this statement, by which time the
                // copy is made.
                CanFrame f = Frame(id, std::vector<uint8_t>(8).data(), length);
                ASSERT_EQ(PtlCAN_UnpackData(protocol, &f, 16, &list), 0);
                continue;
            }
            const int n = decoders[protocol](id, data.data(), length, &list);
            if (length < 8) {
                ASSERT_EQ(n, -22);
                ASSERT_EQ(list.count, 0xEE);
                continue;
            }
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 12);
            // A count still at 0xEE means the decoder left the list alone, as the ISO one does for
            // an unknown identifier. In the other cases the return value and the count must agree.
            if (list.count != 0xEE) {
                ASSERT_EQ(n, list.count);
            }
        }
    }
}

TEST(CanVehicleSignals, J1939ScalesAsPgn65215) {
    // Front axle speed 1/256 km/h per bit; relative speeds 1/16 km/h per bit, offset -7.8125 km/h.
    const uint8_t b[8] = {0x00, 0x20, 125, 0, 250, 251, 0xFF, 141};
    CanWheelSignals s;
    ASSERT_EQ(can_j1939_vehicle_speed_unpack(&s, b, 8), 0);
    EXPECT_EQ(s.axle, 0x2000);
    CanWheelSpeeds v;
    ASSERT_EQ(can_j1939_vehicle_speed_decode(&s, &v), 0);
    const double want[6] = {32.0, 24.1875, 39.8125, 0, 0, 33.0};
    const int valid[6] = {1, 1, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v.valid[i], valid[i]) << i;
        if (valid[i]) {
            EXPECT_DOUBLE_EQ(v.speed[i], want[i]) << i;
        }
    }
    const uint8_t noAxle[8] = {0x00, 0xFB, 125, 125, 125, 125, 125, 125};  // 64256: not available
    ASSERT_EQ(can_j1939_vehicle_speed_unpack(&s, noAxle, 8), 0);
    // The six relative bytes are valid zeros, but without an axle speed there is nothing to add
    // them to, so the whole decode fails.
    EXPECT_EQ(can_j1939_vehicle_speed_decode(&s, &v), -22);
    // Tests both sides of the limit: 0xFAFF (64255) is the last usable value and 0xFB00 the first
    // refused one. Here the wheels are independent, so a bad one clears only its own valid entry
    // and the decode still returns 0.
    const uint8_t precise[8] = {0xFF, 0xFA, 0x00, 0xFB, 0, 0, 0, 0};
    ASSERT_EQ(can_j1939_precise_vehicle_speed_unpack(&s, precise, 8), 0);
    ASSERT_EQ(can_j1939_precise_vehicle_speed_decode(&s, &v), 0);
    EXPECT_DOUBLE_EQ(v.speed[0], 64255 / 256.0);
    EXPECT_EQ(v.valid[1], 0);
    EXPECT_EQ(can_j1939_vehicle_speed_unpack(&s, b, 7), -22);
}

TEST(CanVehicleSignals, ScalesValidityAndGearCodes) {
    CanWheelSignals s;
    CanWheelSpeeds v;
    // The high nibble of byte 1 holds one flag per wheel. 0x20 rules out wheel 0 only, while wheel
    // 1 reads 0x320 = 800, times 0.06875 = 55.
    const uint8_t byd[8] = {0x10, 0x20, 0x20, 0x03, 0x30, 0x04, 0xFF, 0x0F};
    ASSERT_EQ(can_byd_vehicle_speed_unpack(&s, byd, 8), 0);
    ASSERT_EQ(can_byd_vehicle_speed_decode(&s, &v), 0);
    EXPECT_EQ(v.valid[0], 0);  // flag bit 5
    EXPECT_EQ(v.valid[3], 0);  // 0xFFF
    EXPECT_DOUBLE_EQ(v.speed[1], 0x320 * 0.06875);
    const uint8_t bydNone[8] = {0x10, 0xF0, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05};
    ASSERT_EQ(can_byd_vehicle_speed_unpack(&s, bydNone, 8), 0);
    // With the flags 0xF0 no wheel is left, and this function reports it as 234. The list decoder
    // returns 0 for the same bytes in the row "byd all flags set".
    EXPECT_EQ(can_byd_vehicle_speed_decode(&s, &v), 234);

    // A wheel is 11 bits: the first byte times 8 plus the top three bits of the second. 0x12, 0xB2
    // gives 18 x 8 + 5 = 149, and the low bits of 0xB2 hold direction code 2, which makes the
    // speed negative.
    const uint8_t mt[8] = {0x12, 0xB2, 0x34, 0x11, 0, 0, 0, 0x06};
    ASSERT_EQ(can_meituan_vehicle_speed_unpack(&s, mt, 8), 0);
    ASSERT_EQ(can_meituan_vehicle_speed_decode(&s, &v), 0);
    EXPECT_DOUBLE_EQ(v.speed[0], -(0x12 * 8 + 5) * 0.05625);  // direction code 2
    EXPECT_DOUBLE_EQ(v.speed[1], (0x34 * 8) * 0.05625);
    CanGearSignal g;
    ASSERT_EQ(can_meituan_vehicle_gear_unpack(&g, mt, 8), 0);
    EXPECT_EQ(can_meituan_gear_decode(&g), -1);
    const uint8_t mtOff[8] = {0, 0, 0, 0, 0, 0, 0, 0x01};
    ASSERT_EQ(can_meituan_vehicle_gear_unpack(&g, mtOff, 8), 0);
    EXPECT_EQ(can_meituan_gear_decode(&g), 0);  // not valid

    // These functions turn a make's own gear code into a direction, 1 forward, -1 backward and 0
    // neither; the BYD and Hongqi entries hand the code back unchanged. The wheel-speed list does
    // no such conversion and carries the raw code, for example 0x11 for Geely.
    struct GearCase {
        int (*decode)(const CanGearSignal*);
        int code, want;
    };
    const GearCase gears[] = {
        {can_geely_vehicle_gear_decode, 0x11, 1},
        {can_geely_vehicle_gear_decode, 0xBB, -1},
        {can_geely_vehicle_gear_decode, 0x22, 0},
        {can_westwell_vehicle_gear_decode, 4, 1},
        {can_malibu_vehicle_gear_decode, 2, -1},
        {can_neolix_gear_decode, 1, 1},
        {can_neolix_gear_decode, 3, -1},
        {can_neolix_gear_decode, 2, 0},
        {can_byd_gear_decode, 5, 5},
        {can_hongqi_ehs3_gear_decode, 7, 7},
    };
    for (const GearCase& c : gears) {
        // The second member marks the signal as valid; without it a decoder may answer 0 whatever
        // the code is, as the Meituan case above does.
        CanGearSignal in{c.code, 1};
        EXPECT_EQ(c.decode(&in), c.want) << c.code;
    }

    // The right check byte is 0x2D, the inverted XOR of bytes 0 to 6. The signal reader reports
    // the mismatch as -22, whereas the list path returns 0 for a bad check byte.
    const uint8_t neo[8] = {0, 0, 0x81, 0x05, 0x80, 0x06, 0xD0, 0x2C};  // wrong check byte
    EXPECT_EQ(can_neolix_vehicle_speed_unpack(&s, neo, 8), -22);
    const uint8_t golf[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    ASSERT_EQ(can_golf_vehicle_speed_unpack(&s, golf, 8), 0);
    // The wheels do not follow the byte order: speed[0] comes from bytes 4 and 5, so it is 3 x
    // 0.0075. It is filled in even though the return value is -22.
    EXPECT_EQ(can_golf_vehicle_speed_decode(&s, &v), -22);
    EXPECT_DOUBLE_EQ(v.speed[0], 3 * 0.0075);
    // Low byte first, 0x2710 is 10000, and at 0.01 per bit that is 100.
    const uint8_t hq[8] = {0x10, 0x27, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(can_hongqi_ehs3_vehicle_speed_unpack(&s, hq, 8), 0);
    ASSERT_EQ(can_hongqi_ehs3_vehicle_speed_decode(&s, &v), 0);
    EXPECT_DOUBLE_EQ(v.speed[0], 100.0);
    EXPECT_EQ(can_benz_vehicle_speed_decode(1234), 1234);
    uint8_t fd[64] = {};
    // Only the lowest five bits of 0x21 count, which leaves 0x01 and makes the raw value 0x105.
    fd[41] = 0x21, fd[42] = 0x05;
    ASSERT_EQ(can_haomo_vehicle_speed_unpack(&s, fd, 64), 0);
    EXPECT_EQ(s.raw[2], 0x105);
    EXPECT_EQ(can_haomo_vehicle_speed_unpack(&s, fd, 63), -22);
}
