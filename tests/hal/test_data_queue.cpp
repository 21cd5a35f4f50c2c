/*
 * Exercises the packet queues of the HAL through push, pop and count, and the packers that frame
 * raw observations, navigation words and RTCM bytes. Queues 1000 to 1016 carry records of a fixed
 * size, while 1017 carries framed RTCM as a byte stream, so its calls return byte counts. Every
 * queue test opens the queue block in SetUp and closes it in TearDown. The RTCM queue tests build
 * their input with ProcDATA_Pack_RTCM, so packer and pop must agree on the layout, and the frame
 * tests at the end pin that layout to exact bytes without using a queue.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "runtime/checksum.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "rcv/rawobs.h"
#include "runtime/trace.h"
#include "platform/os.h"
#include "hal_record.h"

namespace {

// Depth and record size of every packet queue.
struct Shape {
    int id, slots, size;
};
// Queue 1017 is left out because it has no fixed record size. The slot count is one more than a
// queue can hold: 20 slots take 19 records.
constexpr Shape kShapes[] = {
    {1000, 20, 34592}, {1001, 20, 69192}, {1002, 128, 52},  {1003, 128, 52},  {1004, 128, 52},
    {1005, 100, 840},  {1006, 100, 840},  {1007, 40, 140},  {1008, 100, 112}, {1009, 100, 112},
    {1010, 100, 96},   {1011, 100, 64},   {1012, 50, 1728}, {1013, 20, 168},  {1014, 64, 520},
    {1015, 256, 112},  {1016, 100, 24},
};

// Builds a recognisable record. The byte at i is tag * 31 + i modulo 256, so tag 1 starts at 31
// and tag 2 at 62, and records with different small tags differ in every byte. A mixed-up or
// shifted record therefore fails the comparison.
std::vector<uint8_t> Record(int size, int tag) {
    std::vector<uint8_t> r(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(tag * 31 + i);
    return r;
}

class DataQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tracelevel(1);
        // The capture has to exist before ProcDATA_Init, because the size line it checks is
        // printed during that call.
        ConsoleCapture out;
        q_ = ProcDATA_Init();
        ASSERT_NE(q_, nullptr);
        EXPECT_TRUE(out.has(
            "RNGSZ:  OBS 34592, NAV 52, PVA 840,FILE 140,IMU 112,IMUMEAS 336\t\t\t\t\nRNGSZ:  RAWIMU 96, "
            "CORRIMU 64, EVENT 24, INSRLT 1728, INSOUT 168\n"));
    }
    // A null block makes ProcDATA_DeInit return -1, so a failed SetUp is reported here a second
    // time.
    void TearDown() override { EXPECT_EQ(ProcDATA_DeInit(q_), 0); }
    DataQueue* q_ = nullptr;
};

TEST_F(DataQueueTest, EveryPacketQueueMovesRecordsOfItsSize) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.id);
        std::vector<uint8_t> a = Record(s.size, 1), b = Record(s.size, 2);
        // Eight spare bytes separate the two size rules: a push must match the record size
        // exactly, while a pop accepts any buffer that is at least that large.
        std::vector<uint8_t> out(static_cast<size_t>(s.size) + 8);
        EXPECT_EQ(ProcDATA_Pop_Msg(q_, s.id, out.data(), static_cast<int>(out.size())), 0);
        EXPECT_EQ(ProcDATA_Push_Msg(q_, s.id, a.data(), s.size + 1), -1);
        EXPECT_EQ(ProcDATA_Push_Msg(q_, s.id, a.data(), s.size - 1), -1);
        EXPECT_EQ(ProcDATA_Push_Msg(q_, s.id, nullptr, s.size), -1);
        EXPECT_EQ(ProcDATA_Push_Msg(q_, s.id, a.data(), s.size), 1);
        EXPECT_EQ(ProcDATA_Push_Msg(q_, s.id, b.data(), s.size), 1);
        // Only the two accepted pushes count; the three refused ones must leave nothing behind.
        EXPECT_EQ(ProcDATA_Num_Msg(q_, s.id), 2);
        EXPECT_EQ(ProcDATA_Pop_Msg(q_, s.id, out.data(), s.size - 1), 0);  // too small: kept
        ASSERT_EQ(ProcDATA_Pop_Msg(q_, s.id, out.data(), s.size), 1);
        EXPECT_EQ(std::memcmp(out.data(), a.data(), a.size()), 0);
        ASSERT_EQ(ProcDATA_Pop_Msg(q_, s.id, out.data(), static_cast<int>(out.size())), 1);
        EXPECT_EQ(std::memcmp(out.data(), b.data(), b.size()), 0);
        EXPECT_EQ(ProcDATA_Num_Msg(q_, s.id), 0);
    }
}

// A ring with n slots holds n - 1 records. One push more does not fail and does not drop just the
// oldest record: everything waiting is discarded and only the new record remains. For queue 1000
// the count goes from 19 to 1.
TEST_F(DataQueueTest, FullQueueIsEmptiedByTheNextPush) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.id);
        std::vector<uint8_t> r = Record(s.size, 3);
        for (int i = 0; i < s.slots - 1; ++i) ASSERT_EQ(ProcDATA_Push_Msg(q_, s.id, r.data(), s.size), 1);
        EXPECT_EQ(ProcDATA_Num_Msg(q_, s.id), s.slots - 1);
        // Opened after the filling loop, so the message checked below can only come from the push
        // that overflows.
        ConsoleCapture out;
        std::vector<uint8_t> last = Record(s.size, 4);
        ASSERT_EQ(ProcDATA_Push_Msg(q_, s.id, last.data(), s.size), 1);
        EXPECT_EQ(ProcDATA_Num_Msg(q_, s.id), 1);
        // Every queue but the INS results says so.
        EXPECT_EQ(out.has("rewind"), s.id != 1012);
        std::vector<uint8_t> got(static_cast<size_t>(s.size));
        ASSERT_EQ(ProcDATA_Pop_Msg(q_, s.id, got.data(), s.size), 1);
        EXPECT_EQ(got, last);
    }
}

TEST_F(DataQueueTest, IdsOutsideTheRangeAndMissingBlock) {
    // 52 bytes is the exact record size of queue 1002, so the refusals further down are due to the
    // null pointers and not to a wrong size.
    uint8_t r[52] = {};
    // 999 and 1018 are the direct neighbours of the valid range 1000 to 1017.
    for (int id : {999, 1018, 0, -1}) {
        EXPECT_EQ(ProcDATA_Push_Msg(q_, id, r, 52), -1) << id;
        EXPECT_EQ(ProcDATA_Pop_Msg(q_, id, r, 52), -1) << id;
        EXPECT_EQ(ProcDATA_Num_Msg(q_, id), -1) << id;
    }
    EXPECT_EQ(ProcDATA_Push_Msg(nullptr, 1002, r, 52), -1);
    EXPECT_EQ(ProcDATA_Pop_Msg(nullptr, 1002, r, 52), -1);
    EXPECT_EQ(ProcDATA_Num_Msg(nullptr, 1002), -1);
    // A missing output buffer counts as nothing popped and gives 0, unlike a missing queue block,
    // which gives -1.
    EXPECT_EQ(ProcDATA_Pop_Msg(q_, 1002, nullptr, 52), 0);
    EXPECT_EQ(ProcDATA_Pop_InsResult(nullptr, r, 1.0), 0);
    EXPECT_EQ(ProcDATA_Pop_InsResult(q_, nullptr, 1.0), 0);
    EXPECT_EQ(ProcDATA_DeInit(nullptr), -1);
}

// Frames count RTCM bytes for queue 1017. The frame adds 10 bytes: a 4-byte header, a 4-byte CRC
// and 2 closing bytes. The packer still asks for a buffer of count + 12, hence the resize
// afterwards.
std::vector<uint8_t> RtcmFrame(int count, int tag) {
    std::vector<uint8_t> rtcm = Record(count, tag);
    // The pop checks for this preamble at the fifth byte of the frame; without it the generated
    // pattern would be treated as malformed.
    rtcm[0] = 0xD3;
    std::vector<uint8_t> frame(static_cast<size_t>(count) + 12);
    int n = ProcDATA_Pack_RTCM(rtcm.data(), count, frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(n, count + 10);
    frame.resize(static_cast<size_t>(n));
    return frame;
}

// Returns the number of bytes stored, not 1 as the record queues do.
int Push(DataQueue* q, const std::vector<uint8_t>& v) {
    return ProcDATA_Push_Msg(q, 1017, v.data(), static_cast<int>(v.size()));
}

TEST_F(DataQueueTest, RtcmFramesComeOutWhole) {
    // 1029 bytes is the longest RTCM 3 message: 3 header bytes, 1023 of payload and 3 of CRC.
    std::vector<uint8_t> a = RtcmFrame(1029, 1), b = RtcmFrame(20, 2), c = RtcmFrame(300, 3);
    ASSERT_EQ(Push(q_, a), 1039);
    ASSERT_EQ(Push(q_, b), 30);
    ASSERT_EQ(Push(q_, c), 310);
    EXPECT_EQ(ProcDATA_Num_Msg(q_, 1017), 1039 + 30 + 310);
    std::vector<uint8_t> out(16384);
    // A buffer of exactly the frame's length is enough, and one call yields one frame even though
    // more are waiting.
    ASSERT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 1039), 1039);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
    EXPECT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 5), 0);  // below 6: nothing taken
    EXPECT_EQ(ProcDATA_Num_Msg(q_, 1017), 340);
    // A frame too long for the buffer goes whole; the frames behind it stay.
    EXPECT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 29), 0);
    EXPECT_EQ(ProcDATA_Num_Msg(q_, 1017), 310);
    ASSERT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 16384), 310);
    EXPECT_TRUE(std::equal(c.begin(), c.end(), out.begin()));
    EXPECT_EQ(ProcDATA_Num_Msg(q_, 1017), 0);
}

// The pop does not search for the next frame after a bad header; it throws away all waiting bytes,
// including an intact frame behind the bad one. Each case damages one property of a valid 50-byte
// frame or cuts the data short.
TEST_F(DataQueueTest, MalformedRtcmBytesEmptyTheQueue) {
    std::vector<uint8_t> good = RtcmFrame(40, 5);
    std::vector<uint8_t> badType = good;
    // 0x11 is 17, the type of an observation frame; RTCM frames carry 0x0D.
    badType[1] = 0x11;
    std::vector<uint8_t> noPreamble = good;
    noPreamble[4] = 0x00;
    std::vector<uint8_t> shortL = good;
    // The length is stored high byte first and counts the 4 header bytes plus the payload: 44 for
    // this frame. A value of 4 would leave no payload at all.
    shortL[2] = 0;
    shortL[3] = 4;
    // 47 bytes remain while the length field promises 50.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool thenGood;  // a good frame pushed behind
        // The expected trace shows the number of header bytes read, then the first, second and
        // fifth of them in hex. With only 2 bytes queued the fifth is shown as 00. Null means that
        // no trace is checked.
        const char* trace;
    } cases[] = {
        {"another frame type", badType, true, "1 nRlt 6 01 11 d3"},
        {"no RTCM preamble", noPreamble, true, "1 nRlt 6 01 0d 00"},
        {"length below a frame's", shortL, true, "1 nRlt 6 01 0d d3"},
        {"fewer bytes than the length", truncated, false, nullptr},
        {"fewer than 6 bytes", {0x01, 0x0D}, false, "1 nRlt 2 01 0d 00"},
    };
    std::vector<uint8_t> out(16384);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(Push(q_, c.bytes), 0);
        if (c.thenGood) {
            ASSERT_EQ(Push(q_, good), static_cast<int>(good.size()));
        }
        ConsoleCapture log;
        EXPECT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 16384), 0);
        EXPECT_EQ(ProcDATA_Num_Msg(q_, 1017), 0);
        if (c.trace) {
            EXPECT_TRUE(log.has(c.trace)) << log.text();
        }
    }
}

TEST_F(DataQueueTest, RtcmFrameIsStoredWholeOrNotAtAll) {
    std::vector<uint8_t> big = RtcmFrame(1990, 6);  // 2,000-byte frames
    int stored = 0;
    while (Push(q_, big) == 2000) stored += 2000;
    EXPECT_EQ(stored, 130000);  // the 66th would fit only in part
    EXPECT_EQ(ProcDATA_Num_Msg(q_, 1017), stored);
    std::vector<uint8_t> small = RtcmFrame(100, 7);
    // The total is now 130,110 bytes, so the earlier refusal depended on the length of that frame
    // and did not close the queue.
    EXPECT_EQ(Push(q_, small), 110);  // still fits whole
    EXPECT_EQ(ProcDATA_Push_Msg(q_, 1017, nullptr, 10), 0);
    std::vector<uint8_t> out(4096);
    for (int i = 0; i < stored / 2000; ++i) ASSERT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 4096), 2000);
    // The small frame coming out intact right behind the 65 large ones confirms that the refused
    // frame left no stray bytes between them.
    ASSERT_EQ(ProcDATA_Pop_Msg(q_, 1017, out.data(), 4096), 110);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), out.begin()));
}

// The time sits as a double at byte offset 8, where the search reads it. The rest keeps the tag
// pattern, so the test can tell which record was returned.
std::vector<uint8_t> InsResult(double tow, int tag) {
    std::vector<uint8_t> r = Record(1728, tag);
    std::memcpy(r.data() + 8, &tow, sizeof(tow));
    return r;
}

// The search returns the record with the smallest positive difference d = t - record time, folded
// to within half a week (302,400 s). Equal times do not qualify, so 200.0 yields the record at
// 100. At 302,700 the difference to 200 is 302,500, which folds to -302,300, and so nothing is
// found.
TEST_F(DataQueueTest, InsResultClosestBeforeTheTime) {
    std::vector<uint8_t> r100 = InsResult(100.0, 1), r200 = InsResult(200.0, 2);
    ASSERT_EQ(ProcDATA_Push_Msg(q_, 1012, r100.data(), 1728), 1);
    ASSERT_EQ(ProcDATA_Push_Msg(q_, 1012, r200.data(), 1728), 1);
    struct Case {
        double t;
        const std::vector<uint8_t>* expect;  // null: none
    } cases[] = {
        {150.0, &r100},      {250.0, &r200},   {200.5, &r200},
        {200.0, &r100},      {100.0, nullptr}, {50.0, nullptr},  // never-written slots are no records
        {302500.0, &r200},                                       // d = 302,300: still inside the half week
        {302700.0, nullptr},                                     // d folds negative
    };
    std::vector<uint8_t> out(1728);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        // Without refilling, a result left from the previous case could pass for a fresh copy.
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(ProcDATA_Pop_InsResult(q_, out.data(), c.t), c.expect ? 1 : 0);
        if (c.expect) {
            EXPECT_EQ(out, *c.expect);
        }
    }
    EXPECT_EQ(ProcDATA_Num_Msg(q_, 1012), 2);  // the search changes nothing
}

TEST_F(DataQueueTest, InsResultAcrossTheWeekWithEverySlotWritten) {
    std::vector<uint8_t> newest;
    for (int i = 1; i <= 60; ++i) {  // wraps the 50-slot queue
        // The times run from 604,200 to 604,790. The 50th push finds 49 records waiting and
        // empties the queue, so 11 records count as waiting at the end.
        std::vector<uint8_t> r = InsResult(604190.0 + 10.0 * i, i);
        ASSERT_EQ(ProcDATA_Push_Msg(q_, 1012, r.data(), 1728), 1);
        newest = r;
    }
    std::vector<uint8_t> out(1728);
    // 10 - 604,790 is -604,780, and adding the 604,800 s of a week gives 20, so the newest record
    // is the closest one before.
    ASSERT_EQ(ProcDATA_Pop_InsResult(q_, out.data(), 10.0), 1);  // d = 20 across the week
    EXPECT_EQ(out, newest);
    // The newest record lies 5 s after this time and is passed over; the one pushed as number 59,
    // at 604,780, lies 5 s before it.
    ASSERT_EQ(ProcDATA_Pop_InsResult(q_, out.data(), 604785.0), 1);
    EXPECT_EQ(out, InsResult(604780.0, 59));
}

// Most significant bit first, from bit pos.
uint32_t GetBits(const uint8_t* b, int pos, int len) {
    uint32_t v = 0;
    for (int i = pos; i < pos + len; ++i) v = v << 1 | ((b[i / 8] >> (7 - i % 8)) & 1u);
    return v;
}

std::unique_ptr<ObsBlock> MakeBlock(uint32_t count, unsigned seed) {
    auto blk = std::make_unique<ObsBlock>();
    std::mt19937 rng(seed);
    blk->header = {1234, 345678, 9999, 0x2ABC, count, 0x7, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (auto* half : {blk->master, blk->slave})
        for (int ch = 0; ch < kObsChannels; ++ch)
            for (uint32_t& w : half[ch].words) w = rng();
    return blk;
}

// Decodes a type-17 frame and compares every field with the block it came from.
void CheckObsFrame(const std::vector<uint8_t>& f, int n, const ObsBlock& blk, int channels, int halves) {
    int L = f[2] << 8 | f[3];
    ASSERT_EQ(n, L + 6);
    // 105 bits are the 32-bit frame header plus 73 bits of block header, and each channel takes
    // 268 bits. For 12 channels in two halves that is 6,537 bits, rounded up to L = 818 bytes, and
    // a frame of 824 with the CRC and the two closing bytes.
    ASSERT_EQ(L, (105 + 268 * channels * halves + 7) / 8);
    EXPECT_EQ(f[0], 0x01);
    EXPECT_EQ(f[1], 17);
    // The CRC covers the first L bytes, header included, and is stored low byte first, whereas the
    // length field is stored high byte first.
    uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(L), f.data());
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(f[static_cast<size_t>(L + k)], static_cast<uint8_t>(crc >> (8 * k)));
    EXPECT_EQ(f[static_cast<size_t>(L + 4)], 0x00);
    EXPECT_EQ(f[static_cast<size_t>(L + 5)], 0xFF);

    const ObsBlockHeader& h = blk.header;
    const uint32_t head[][2] = {{13, h.week & 0x1FFF},
                                {20, h.second & 0xFFFFF},
                                {14, h.fraction & 0x3FFF},
                                {14, h.status & 0x3FFF},
                                {8, static_cast<uint32_t>(channels)},
                                {4, h.timeCorrection & 0xF}};
    // The fields follow the 4 header bytes with no alignment between them, so the running bit
    // position is the only way to find the next one.
    int pos = 32;
    for (auto& fld : head) {
        EXPECT_EQ(GetBits(f.data(), pos, static_cast<int>(fld[0])), fld[1]) << pos;
        pos += static_cast<int>(fld[0]);
    }
    // All master channels come first, then all slave channels.
    for (int half = 0; half < halves; ++half) {
        for (int ch = 0; ch < channels; ++ch) {
            const uint32_t* w = (half ? blk.slave : blk.master)[ch].words;  // w[k - 1] is word k
            // The transmitted order is not simply the word order. w[7] is split, its low 12 bits
            // ahead of its upper 20; w[4] and w[13] appear only combined through CalcCNR; and w[8]
            // is not sent.
            const uint32_t fields[][2] = {
                {9, w[0] & 0x1FF},   {8, w[1] & 0xFF},     {8, w[2] & 0xFF},
                {1, w[3] & 1},       {16, w[3] >> 16},     {32, CalcCNR(w[4], w[13])},
                {16, w[5] & 0xFFFF}, {18, w[6] & 0x3FFFF}, {12, w[7] & 0xFFF},
                {20, w[7] >> 12},    {16, w[9] & 0xFFFF},  {32, w[10]},
                {32, w[11]},         {32, w[12]},          {16, w[14] & 0xFFFF},
            };
            for (auto& fld : fields) {
                ASSERT_EQ(GetBits(f.data(), pos, static_cast<int>(fld[0])), fld[1])
                    << "half " << half << " channel " << ch << " bit " << pos;
                pos += static_cast<int>(fld[0]);
            }
        }
    }
    EXPECT_EQ(pos, 105 + 268 * channels * halves);
    // The caller fills the buffer with 0xA5, so zero padding shows that the packer clears the
    // unused bits itself.
    for (; pos < L * 8; ++pos) EXPECT_EQ(GetBits(f.data(), pos, 1), 0u) << "padding bit " << pos;
}

TEST(RawDataFrames, ObservationFrames) {
    struct Case {
        uint32_t count;
        int antMode;
        int channels, halves, size;
        bool fits;
    } cases[] = {
        {12, 0, 12, 2, 16384, true},   {12, 1, 12, 1, 16384, true},  // single antenna: no slave channels
        {12, 2, 12, 2, 16384, true},   {0, 0, 0, 1, 8192, true},
        {300, 1, 255, 1, 16384, true},                                  // the count field has 8 bits
        {300, 0, 255, 2, 20000, true}, {300, 0, 255, 2, 16384, false},  // 17,105 bytes do not fit
        {1, 0, 1, 2, 8191, false},                                      // the buffer must hold 8,192
    };
    // The antenna mode lives in the receiver state.
    {
        // The inner block releases this record before the null-argument checks below, which run
        // without any receiver state.
        HalRecord state(HalRecord::kBare);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.count << " channels, mode " << c.antMode << ", size " << c.size);
            state->board->antennaMode = static_cast<uint8_t>(c.antMode);
            auto blk = MakeBlock(c.count, c.count + 1);
            std::vector<uint8_t> f(static_cast<size_t>(c.size), 0xA5);
            int n = ProcDATA_Pack_Obs(blk.get(), f.data(), c.size);
            if (!c.fits) {
                EXPECT_EQ(n, 0);
                continue;
            }
            CheckObsFrame(f, n, *blk, c.channels, c.halves);
        }
    }
    uint8_t buf[8192];
    EXPECT_EQ(ProcDATA_Pack_Obs(nullptr, buf, 8192), 0);
    EXPECT_EQ(ProcDATA_Pack_Obs(MakeBlock(1, 1).get(), nullptr, 8192), 0);
}

TEST(RawDataFrames, NavigationAndRtcmFrames) {
    // Frames with their CRC-32 from python3-crcmod.
    NavMessage zero{};
    // 62 bytes are 4 of header, 52 of navigation words, 4 of CRC and 2 closing bytes. The length
    // 0x38 is 56, which is also the offset of the CRC.
    std::vector<uint8_t> expect(62, 0);
    const uint8_t head[] = {0x01, 0x13, 0x00, 0x38}, tail[] = {0xD3, 0x52, 0xBE, 0x2D, 0x00, 0xFF};
    std::copy(std::begin(head), std::end(head), expect.begin());
    std::copy(std::begin(tail), std::end(tail), expect.begin() + 56);
    std::vector<uint8_t> out(64, 0xA5);
    ASSERT_EQ(ProcDATA_Pack_Nav(&zero, out.data(), 64), 62);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 62), expect);
    // The packer wants 64 bytes although it writes 62, so 63 is already too small.
    EXPECT_EQ(ProcDATA_Pack_Nav(&zero, out.data(), 63), 0);
    EXPECT_EQ(ProcDATA_Pack_Nav(nullptr, out.data(), 64), 0);

    NavMessage msg{};
    for (int i = 0; i < 13; ++i) msg.words[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
    ASSERT_EQ(ProcDATA_Pack_Nav(&msg, out.data(), 64), 62);
    EXPECT_EQ(std::memcmp(out.data() + 4, &msg, 52), 0);  // as stored
    EXPECT_EQ(out[4], 0x04);                              // little-endian words

    const uint8_t rtcm[] = {0xD3, 0x00, 0x00};
    // The smallest accepted buffer is again 2 bytes larger than the frame: 15 for the 13 bytes
    // written. The length field holds 7, for 4 header bytes and 3 of payload.
    ASSERT_EQ(ProcDATA_Pack_RTCM(rtcm, 3, out.data(), 15), 13);
    EXPECT_EQ(
        std::vector<uint8_t>(out.begin(), out.begin() + 13),
        (std::vector<uint8_t>{0x01, 0x0D, 0x00, 0x07, 0xD3, 0x00, 0x00, 0xBA, 0xAB, 0xF1, 0x08, 0x00, 0xFF}));
    EXPECT_EQ(ProcDATA_Pack_RTCM(rtcm, 3, out.data(), 14), 0);
    EXPECT_EQ(ProcDATA_Pack_RTCM(nullptr, 3, out.data(), 15), 0);
    EXPECT_EQ(ProcDATA_Pack_RTCM(rtcm, -1, out.data(), 15), 0);
    std::vector<uint8_t> huge(70000), frame(70020);
    EXPECT_EQ(ProcDATA_Pack_RTCM(huge.data(), 65532, frame.data(), 70020), 0);  // length field overflows
    // 65,531 + 4 is 65,535, the largest value the 16-bit length can hold, and 6 more bytes make
    // 65,541. The input is all zeros, so the packer does not insist on the RTCM preamble; that
    // check belongs to the pop.
    EXPECT_EQ(ProcDATA_Pack_RTCM(huge.data(), 65531, frame.data(), 70020), 65541);
}

}  // namespace
