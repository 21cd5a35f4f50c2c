// IMU chip drivers against the simulated chips: the ST FIFO batch (parity,
// missing sensor, spike tests, temperature refresh, set-up), the packet chip's
// frames, replies and stream packets (with the reply check bounded by what was
// read), the Epson 42-byte burst and the external IMU's sentence lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_capture.h"
#include "imu_fixture.h"
#include "runtime/trace.h"

using namespace bb_test;
using namespace imu_test;

namespace {

class ImuChipTest : public ImuFixture {
  protected:
    void SetUp() override {
        ImuFixture::SetUp();
        tracelevel(1);
    }
    void TearDown() override {
        tracelevel(0);
        Imu_RegisterSentenceOps(nullptr);
        ImuFixture::TearDown();
    }
    // The ST chip on device 7, set up in FIFO mode.
    void st(bool second = false) {
        SimImuConfig c;
        c.device = 7;
        c.secondSt = second;
        c.temperature = 2560;
        attach(SimImuChip::St, c);
        ImuPrepare(4, 1, 12);
        ProcST_GetType();
        ProcST_Init(1);
    }
    void packet() {
        SimImuConfig c;
        c.device = 6;
        c.gyro[0] = 0x11223344;
        c.gyro[1] = -5;
        c.gyro[2] = 7;
        c.accel[0] = -0x01020304;
        c.accel[1] = 0;
        c.accel[2] = 0x7FFFFFFF;
        c.temperature = 3170;
        attach(SimImuChip::Packet, c);
        ImuPrepare(4, 1, 4);
    }
    // A batch: gyro X samples as given (Y and Z 10 and 20), and accel words.
    static std::vector<SimStWord> batch(const std::vector<int16_t>& gx, int accelWords, int badAccel = 0) {
        std::vector<SimStWord> w;
        for (int16_t x : gx) w.push_back(BoardSim_StWord(1, x, 10, 20));
        for (int i = 0; i < accelWords; ++i)
            w.push_back(BoardSim_StWord(2, static_cast<int16_t>(100 + i), static_cast<int16_t>(-200 - i),
                                        8192, i < badAccel));
        while (w.size() < 16)
            w.push_back(SimStWord{0x18, 0, 0, 0, 0, 0, 0});  // another tag (even parity): skipped
        return w;
    }
};

std::string deg(int16_t w) {
    char b[32];
    std::snprintf(b, sizeof b, " %.3f", w * 0.00875);
    return b;
}

}  // namespace

TEST_F(ImuChipTest, StSetUpAndIdentification) {
    st(true);
    EXPECT_EQ(ProcST_State().dualImu, 1);
    for (int chip : {0, 1}) EXPECT_EQ(BoardSim_StReg(chip, 0x12), 5);  // soft reset of both
    EXPECT_EQ(BoardSim_StReg(0, 0x13) & 4, 4);
    struct Reg {
        uint8_t reg, value;
    } regs[] = {{0x10, 0x78}, {0x11, 0x70}, {0x09, 0x77}, {0x07, 0x10}, {0x0A, 6}, {0x0D, 8}};
    for (const Reg& r : regs) EXPECT_EQ(BoardSim_StReg(0, r.reg), r.value) << static_cast<int>(r.reg);
    const ImuStState s = ProcST_State();
    EXPECT_EQ(s.fifo, 1);
    EXPECT_EQ(s.thresDiff, 1);
    EXPECT_EQ(s.thresMax, 1);
    for (uint8_t tag : {0x09, 0x11, 0x00, 0xFF}) EXPECT_EQ(ProcST_TAGParityCheck(tag), 0) << int(tag);
    for (uint8_t tag : {0x08, 0x10, 0x01, 0x7F}) EXPECT_EQ(ProcST_TAGParityCheck(tag), -1) << int(tag);
    EXPECT_DOUBLE_EQ(ProcST_TempCvt(2560), 35.0);
}

TEST_F(ImuChipTest, StBatchMeansParityAndMissingSensor) {
    st();
    // 8 gyro words and 8 accelerometer words, one with a parity error.
    BoardSim_ImuQueueStBatch(batch({10, 11, 12, 13, 14, 15, 16, 17}, 8, 1));
    ImuSample s{};
    EXPECT_EQ(ProcST_GetMeas(&s, 1), 0);
    EXPECT_EQ(s.gyro[0], (10 + 17) * 8 / 2 / 8);
    EXPECT_EQ(s.gyro[1], 10);
    EXPECT_EQ(s.gyro[2], 20);
    EXPECT_EQ(s.accel[0], (101 + 107) * 7 / 2 / 7);  // the mean of the 7 good words
    EXPECT_EQ(s.accel[1], -(201 + 207) * 7 / 2 / 7);
    EXPECT_EQ(s.accel[2], 8192);
    EXPECT_EQ(s.counter, 15u);
    EXPECT_EQ(s.temperature, 0);  // no refresh on the first read
    // No accelerometer words: dropped (the spike test would pass).
    BoardSim_ImuQueueStBatch(batch({10, 11, 12, 13, 14, 15, 16, 17}, 0));
    ConsoleCapture con;
    ImuSample t{};
    EXPECT_EQ(ProcST_GetMeas(&t, 1), -1);
    EXPECT_TRUE(con.has("ST IMU: No Valid Accl Value!\n"));
    EXPECT_EQ(t.counter, 23u);
    // No gyro words: dropped too.
    BoardSim_ImuQueueStBatch(batch({}, 8));
    EXPECT_EQ(ProcST_GetMeas(&t, 1), -1);
    EXPECT_TRUE(con.has("ST IMU: No Valid Gyro Value!\n"));
    EXPECT_EQ(ProcST_State().valid, 0);
}

TEST_F(ImuChipTest, StSpikeTests) {
    st();
    struct Case {
        std::vector<int16_t> gx;
        int filter;
        int want;
        const char* line;  // expected trace line part ("" none)
    } cases[] = {
        // Mean 3,500 (30.6 deg/s), consecutive samples 3,429 apart: dropped with the filter on.
        {{1786, 5215, 1786, 5215, 1786, 5215, 1786, 5215}, 1, -1, "GYRO_X meas over diff thres 29.995"},
        {{5214, 1786, 5214, 1786, 5214, 1786, 5214, 1786}, 1, 0, ""},  // 3,428 apart: kept
        // Filter off: traced, kept.
        {{1786, 5215, 1786, 5215, 1786, 5215, 1786, 5215}, 0, 0, ""},
        // Spread 5,715 without a jump above 3,428.
        {{4000, 6415, 6415, 6415, 3500, 700, 3800, 700}, 1, -1, "GYRO_X meas diff over max thres"},
        {{4000, 6415, 6415, 6415, 3500, 701, 3800, 701}, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gx[1]);
        ImuStState before = ProcST_State();
        BoardSim_ImuQueueStBatch(batch(c.gx, 8));
        ConsoleCapture con;
        ImuSample s{};
        EXPECT_EQ(ProcST_GetMeas(&s, c.filter), c.want);
        if (*c.line) {
            EXPECT_TRUE(con.has(c.line)) << con.text();
        }
        EXPECT_TRUE(con.has("ST IMU: GYRO_X rapid change")) << con.text();
        if (c.want == -1) {
            // The error line lists every sample.
            std::string line =
                "ST IMU: GYRO_X meas diff err valid " + std::to_string(before.valid) + deg(before.last[0]);
            for (int16_t x : c.gx) line += deg(x);
            EXPECT_TRUE(con.has(line + "\n")) << con.text();
        }
    }
    // Below 30 deg/s nothing is tested or traced.
    BoardSim_ImuQueueStBatch(batch({3428, 3428, 3428, 3428, 3428, 3428, 3428, 3428}, 8));
    ConsoleCapture con;
    ImuSample s{};
    EXPECT_EQ(ProcST_GetMeas(&s, 1), 0);
    EXPECT_FALSE(con.has("rapid change"));
    // A jump from the previous batch's last sample counts too.
    BoardSim_ImuQueueStBatch(batch({6857, 6857, 6857, 6857, 6857, 6857, 6857, 6857}, 8));
    EXPECT_EQ(ProcST_GetMeas(&s, 1), -1);
}

TEST_F(ImuChipTest, StFilterBoundsAndTheMiddleOfFewSamples) {
    ProcST_ResetForTest();
    double mean = -1;
    const int16_t s3[] = {4000, 4010, 4020};
    EXPECT_EQ(ProcST_FilterMeas(s3, 3, 0, 0, &mean, 6), -1);
    EXPECT_EQ(ProcST_FilterMeas(s3, 0, 0, 0, &mean, 0), -1);
    EXPECT_EQ(ProcST_FilterMeas(nullptr, 3, 0, 0, &mean, 0), -1);
    EXPECT_EQ(ProcST_FilterMeas(s3, 3, 0, 0, nullptr, 0), -1);
    // Three samples: the middle value is the last of the sorted three, not a
    // fourth that does not exist; none lies 3 sigma from it.
    ConsoleCapture con;
    EXPECT_EQ(ProcST_FilterMeas(s3, 3, 0, 0, &mean, 0), 0);
    EXPECT_DOUBLE_EQ(mean, 4010.0);
    EXPECT_FALSE(con.has("high variation"));
    const int16_t one[] = {-300};
    EXPECT_EQ(ProcST_FilterMeas(one, 1, 0, 0, &mean, 3), 0);
    EXPECT_DOUBLE_EQ(mean, -300.0);
}

TEST_F(ImuChipTest, StTemperatureRefresh) {
    st();
    ImuSample s{};
    ASSERT_EQ(ProcST_GetMeas(&s, 1), 0);
    EXPECT_EQ(s.temperature, 0);
    clockAdvanceUs(100000);
    ASSERT_EQ(ProcST_GetMeas(&s, 1), 0);
    EXPECT_EQ(s.temperature, 0);
    clockAdvanceUs(1);
    ASSERT_EQ(ProcST_GetMeas(&s, 1), 0);
    EXPECT_EQ(s.temperature, 2560);
}

TEST_F(ImuChipTest, PacketChipFrames) {
    struct Case {
        uint8_t command, reg;
        int count;
        std::vector<uint8_t> data, frame;
    } cases[] = {
        {0x12, 26, 2, {0, 8}, {0x24, 0x24, 0x0E, 0x12, 0, 2, 0x1A, 0, 0, 8, 0, 0x36, 0x0D, 0x0A}},
        {0x11, 0, 1, {}, {0x24, 0x24, 0x0C, 0x11, 0, 1, 0, 0, 0, 0x12, 0x0D, 0x0A}},
        {0x12, 25, 1, {1}, {0x24, 0x24, 0x0D, 0x12, 0, 1, 25, 0, 1, 0, 0x2D, 0x0D, 0x0A}},
        {0x27, 0, 0, {}, {0x24, 0x24, 8, 0x27, 0, 0x27, 0x0D, 0x0A}},
        {0x28, 0, 0, {}, {0x24, 0x24, 8, 0x28, 0, 0x28, 0x0D, 0x0A}},
        {0x13, 0, 1, {1}, {}},  // not a command this chip takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        uint8_t out[TDK_XFER_LEN];
        const int n = ProcTDK_BuildFrame(c.command, c.reg, c.count, c.data.data(), out);
        if (c.frame.empty()) {
            EXPECT_EQ(n, -1);
            continue;
        }
        ASSERT_EQ(n, static_cast<int>(c.frame.size()));
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.frame);
    }
    // The sample divider goes out as a 20-byte transfer: the frame, then zeros.
    packet();
    BoardSim_ImuTakeFrames();
    ConsoleCapture con;
    EXPECT_EQ(ProcTDK_SetSampleDiv(8), 0);
    EXPECT_TRUE(con.has("TDK IMU WRITE USR REGISTER OK\n"));
    std::vector<std::vector<uint8_t>> frames = BoardSim_ImuTakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    std::vector<uint8_t> want = cases[0].frame;
    want.resize(20, 0);
    EXPECT_EQ(frames[0], want);
    EXPECT_EQ(ProcTDK_SendCMDPacket(0x12, 12, 26, 2, 0, cases[0].data.data()), -1);  // shorter than its frame
    // Output format: written, then read back.
    EXPECT_EQ(ProcTDK_SetOutDataFormat(1), 0);
    EXPECT_TRUE(con.has("TDK IMU GET OUT_DATA_FORM: 0x1\n"));
    EXPECT_EQ(ProcTDK_SetOutDataMode(3), 0);
    EXPECT_TRUE(con.has("TDK IMU GET SELECT_OUT_DATA: 0x3\n"));
}

TEST_F(ImuChipTest, PacketChipReplyChecks) {
    packet();
    struct Case {
        std::vector<std::pair<int, uint8_t>> bytes;  // reply bytes changed
        const char* text;
        int id;  // what the identification returns
    } cases[] = {
        {{}, "", 234},
        {{{3, 0x12}}, "Check Packet Type Err\n", 234},
        {{{2, 0xFF}}, "Check Header and Footer Err\n", 234},  // frame end past what was read
        {{{2, 3}}, "Check Header and Footer Err\n", 234},     // and before the buffer
        {{{2, 0}}, "Check Header and Footer Err\n", 234},
        {{{2, 16}}, "Check Header and Footer Err\n", 234},  // not the 17 bytes read
        {{{0, 0x24}}, "Check Header and Footer Err\n", 234},
        {{{16, 0x0B}}, "Check Header and Footer Err\n", 234},
        {{{12, 233}}, "Check Sum Err\n", 233},  // a failed identification still gives byte 12
        {{{13, 1}}, "Check Sum Err\n", 234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& [offset, value] : c.bytes) BoardSim_ImuCorruptNext(offset, value);
        ConsoleCapture con;
        EXPECT_EQ(ProcTDK_GetType(), c.id);
        EXPECT_STREQ(ProcTDK_CheckText(), c.text);
        EXPECT_EQ(con.has("TDK IMU GET DEVICE ID failed\n"), *c.text != 0);
        EXPECT_TRUE(con.has("TDK IMU GET DEVICE ID: " + std::to_string(c.id) + "\n"));
    }
    // A reply cut short on the bus: its length byte is not the count read.
    BoardSim_FailTransfers(6, 1, 5, 1);
    EXPECT_EQ(ProcTDK_GetType(), 0);  // byte 12 never came
    EXPECT_STREQ(ProcTDK_CheckText(), "Check Header and Footer Err\n");
    // An acknowledge with error code 3.
    BoardSim_ImuAckError(3);
    ConsoleCapture con;
    EXPECT_EQ(ProcTDK_SetSampleDiv(8), -1);
    EXPECT_STREQ(ProcTDK_CheckText(), "ACK Check Error: 3\n");
    EXPECT_TRUE(con.has("TDK IMU WRTIE USR REGISTER failed\n"));
    int n = 0;
    const uint8_t* r = ProcTDK_Reply(&n);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(r[4], 3);
    // A silent chip: ten polls of the ready line, then -1; nothing read.
    BoardSim_ImuSilent(true);
    g_waits.clear();
    EXPECT_EQ(ProcTDK_SetSyncMode(1), -1);
    EXPECT_EQ(std::count(g_waits.begin(), g_waits.end(), 1), 10);
    EXPECT_EQ(ProcTDK_GetType(), 0);
    ProcTDK_Reply(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ProcTDK_RecvCMDPacket(0x11, TDK_REPLY_MAX + 1), -1);
}

TEST_F(ImuChipTest, PacketChipStream) {
    packet();
    ProcTDK_StreamingControl(1);
    ASSERT_TRUE(BoardSim_ImuStreaming());
    ImuSample s{};
    ASSERT_EQ(ProcTDK_GetMeas(&s), 0);
    EXPECT_EQ(s.gyro[0], 0x11223344);
    EXPECT_EQ(s.gyro[1], -5);
    EXPECT_EQ(s.gyro[2], 7);
    EXPECT_EQ(s.accel[0], -0x01020304);
    EXPECT_EQ(s.accel[2], 0x7FFFFFFF);
    EXPECT_EQ(s.temperature, 3170);
    EXPECT_EQ(s.counter, 0u);
    ASSERT_EQ(ProcTDK_GetMeas(&s), 0);
    EXPECT_EQ(s.counter, 1u);
    BoardSim_ImuCorruptNext(45, 0x0D);
    EXPECT_EQ(ProcTDK_GetMeas(&s), -1);
    BoardSim_ImuCorruptNext(20, 0x99);
    EXPECT_EQ(ProcTDK_GetMeas(&s), -1);
    EXPECT_STREQ(ProcTDK_CheckText(), "Check Sum Err\n");
    ProcTDK_StreamingControl(0);
    EXPECT_FALSE(BoardSim_ImuStreaming());
    EXPECT_EQ(ProcTDK_GetMeas(&s), -1);  // nothing streams
    EXPECT_DOUBLE_EQ(ProcTDK_TempCvt(3170), 3170 / 126.8);
}

TEST_F(ImuChipTest, EpsonBurst) {
    SimImuConfig c;
    c.device = 8;
    c.gyro[0] = 0x00400000;  // 1 deg/s
    c.gyro[1] = -1;
    c.gyro[2] = 0x12345678;
    c.accel[0] = -65536;
    c.accel[1] = 65535;
    c.accel[2] = 0x0FF00000;
    c.temperature = -2500;
    c.auxStatus = 0xBEEF;
    attach(SimImuChip::EpsonBurst, c);
    ImuPrepare(4, 1, 14);
    ImuSample s{};
    ASSERT_EQ(ProcEpsonSGPM02_GetMeas(&s), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.gyro[k], c.gyro[k]);
        EXPECT_EQ(s.accel[k], c.accel[k]);
    }
    EXPECT_EQ(s.temperature, -2500);
    EXPECT_EQ(s.auxStatus, 0xBEEFu);
    EXPECT_EQ(s.counter, 0u);
    ASSERT_EQ(ProcEpsonSGPM02_GetMeas(&s), 0);
    EXPECT_EQ(s.counter, 1u);
    struct Case {
        std::vector<std::pair<int, uint8_t>> bytes;
        const char* text;
    } cases[] = {
        {{{40, 0x0A}, {41, 0x0D}}, "frame err"},  // good checksum, line end reversed
        {{{0, 0xFE}}, "frame err"},
        {{{1, 0x00}}, "frame err"},
        {{{7, 0x55}}, "checksum err"},
        {{{37, 0x00}}, "checksum err"},
    };
    // A burst cut short on the bus: its end is missing.
    BoardSim_FailTransfers(8, 1, 2);
    EXPECT_EQ(ProcEpsonSGPM02_GetMeas(&s), -1);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.text);
        for (const auto& [offset, value] : cs.bytes) BoardSim_ImuCorruptNext(offset, value);
        ConsoleCapture con;
        EXPECT_EQ(ProcEpsonSGPM02_GetMeas(&s), -1);
        EXPECT_TRUE(con.has(std::string("EpsonSGPM02 ReadBurstData: ") + cs.text)) << con.text();
    }
}

namespace {
std::vector<std::string> g_lines;
int g_missing = 0;
std::vector<std::string> g_parsed;
int popLine(int portId, char* buffer, int size) {
    if (portId != 3 || g_missing) return -1;
    if (g_lines.empty()) return 0;
    std::string l = g_lines.front();
    g_lines.erase(g_lines.begin());
    const int n = std::min(static_cast<int>(l.size()), size);
    std::memcpy(buffer, l.data(), static_cast<size_t>(n));
    return n;
}
int parse(ImuSample* s, const char* line, int length) {
    g_parsed.emplace_back(line, static_cast<size_t>(length));
    if (std::strncmp(line, "$GPIMU", 6) != 0) return -2;
    s->spareB = 42;
    return -1;
}
constexpr ImuSentenceOps kOps{popLine, parse};
}  // namespace

TEST_F(ImuChipTest, ExternalImuTakesTheLastLine) {
    Imu_RegisterSentenceOps(&kOps);
    struct Case {
        int board;
        std::vector<std::string> lines;
        int missing;
        int want;
        std::vector<std::string> parsed;
    } cases[] = {
        {9, {"$GPIMU,first*00\r\n", "$GPIMU,second*00\r\n"}, 0, 0, {"$GPIMU,second*00\r\n"}},
        {9, {"$GPIMU,first*00\r\n", "garbage\r\n"}, 0, -1, {"garbage\r\n"}},
        {9, {}, 0, -1, {}},
        {9, {"$GPIMU\r\n"}, 1, -1, {}},      // no COM3
        {4, {"$GPIMU,x*00\r\n"}, 0, 0, {}},  // other boards: nothing read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        board(c.board, 9);
        g_lines = c.lines;
        g_missing = c.missing;
        g_parsed.clear();
        ConsoleCapture con;
        ImuSample s{};
        EXPECT_EQ(ProcMurataSCHA634_GetMeas(&s), c.want);
        EXPECT_EQ(g_parsed, c.parsed);
        EXPECT_EQ(con.has("ProcMurataSCHA634_GetMeas: Pop Line None\n"),
                  c.board == 9 && c.lines.empty() && !c.missing);
    }
    EXPECT_EQ(ProcMurataSCHA634_GetMeas(nullptr), -1);
    EXPECT_EQ(Spi_Xfer_Test(0), -1);
}

// Through ImuGetMeas: the driver's verdict is the result, and the sample is
// stamped either way.
TEST_F(ImuChipTest, MeasurementsCarryTheDriversVerdict) {
    run(0);
    SimImuConfig c;
    c.device = 7;
    attach(SimImuChip::St, c);
    config_.imuType = 0;
    Stream* str = &streams_[1];
    Str_Init(str);
    ASSERT_NE(Str_Open(str, STR_IMU, STR_MODE_R | STR_MODE_W, "imu"), 0);
    ASSERT_EQ(config_.imuType, 12);
    ImuObject* o = static_cast<ImuObject*>(GetStreamPort(17));
    ASSERT_NE(o, nullptr);
    clockAdvanceUs(5000);
    o->tick.store(static_cast<uint64_t>(tickgetus()));
    BoardSim_InjectEvent(BoardSim_TrueGpsTime());
    BoardSim_ImuQueueStBatch(batch({1786, 5215, 1786, 5215, 1786, 5215, 1786, 5215}, 8));
    BoardSim_ImuQueueStBatch(batch({1786, 5215, 1786, 5215, 1786, 5215, 1786, 5215}, 8));
    ImuSample s{};
    EXPECT_EQ(ImuGetMeas(&s, 1), -1);
    EXPECT_EQ(s.imuType, 12);
    EXPECT_GT(s.week, 0);
    EXPECT_GT(s.readTick, 0.0);
    ImuSample t{};
    EXPECT_EQ(ImuGetMeas(&t, 0), 0);
    EXPECT_EQ(t.gyro[0], 3500);
}
