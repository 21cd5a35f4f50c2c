// NVS BINR: frames of an independent packer (tools/nvs_pack.py, Python struct).
#include <cmath>
#include <cstring>
#include <random>

#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/nvs.h"

namespace {

// Builds NVS BINR frames with the Python packer, feeds them byte by byte through input_raw and
// compares the decoded RawState with values worked out in the test. The small builders turn
// arguments into JSON text, NvsPack turns a list of such texts into frames, and FeedAll pushes one
// frame through the decoder. The result codes carry much of the checking: 1 for an epoch, 2 for an
// ephemeris, 3 for an SBAS message, 9 for ionosphere or UTC data, 0 for nothing new and -1 for a
// refused frame. Frames fed to the same RawState depend on one another, since the last epoch time,
// loss-of-lock state and stored ephemerides decide what the next frame gives.
constexpr double kC = 299792458.0;

// Gives one frame for each message in the same order, which is why the tests can pick their frames
// by index.
std::vector<Frame> NvsPack(const std::vector<std::string>& msgs) {
    return PackWith("nvs_pack.py", msgs);
}

// One satellite block of an F5 message. P is in milliseconds of light travel, so the expected
// range in metres is P * kC * 0.001; k is the GLONASS frequency number and plays no part in the
// GPS blocks.
std::string Block(int type, int prn, double P, int flags = 0, int k = 0, double L = 1.5e8, double D = -1234.5,
                  int snr = 45) {
    return Js()
        .n("type", type)
        .n("prn", prn)
        .n("k", k)
        .n("snr", snr)
        .n("L", L)
        .n("P", P)
        .n("D", D)
        .n("flags", flags)
        .str();
}

// Epoch message around the given blocks. Both tow and shift are in milliseconds and add up: 1000
// with a shift of 230 is received at 1.230 s.
std::string F5(double tow, const std::vector<std::string>& blocks, double shift = 0.0, int week = 2300) {
    return Js()
        .s("id", "f5")
        .n("tow", tow)
        .n("week", week)
        .n("shift", shift)
        .raw("blocks", JsList(blocks))
        .str();
}

// Returns the result of the last byte only. A nonzero result on an earlier byte would be lost, so
// this suits single whole frames; the stream test collects its results itself.
int FeedAll(RawState* raw, const Frame& f) {
    int last = 0;
    for (uint8_t b : f) last = input_raw(raw, 10, b);
    return last;
}

// The epoch is rounded to a 10 ms grid and the ranges follow it, while the phase stays as sent. Of
// the six blocks three survive: type 3, the 2e10 ms pseudorange and the 2e5 Doppler are each
// dropped without refusing the frame.
TEST(Nvs, RawMeasurementsRoundingAndRanges) {
    // tow 1,234.4 ms: the epoch at 1.230 s, pseudoranges reduced by 4.4 ms of light.
    std::vector<Frame> f = NvsPack({
        F5(1234.4, {Block(2, 5, 70.5), Block(1, 3, 71.25, 0, 1), Block(4, 9, 72.0), Block(3, 4, 70.0),
                    Block(2, 6, 2e10), Block(2, 7, 70.0, 0, 0, 1.0, 2e5)}),
        F5(1234.4, {Block(2, 5, 70.5)}),
        F5(2000.0, {}),
    });
    RawPtr raw = MakeRaw(10);
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 1);
    EXPECT_EQ(raw->obs.count, 3);
    int week;
    EXPECT_DOUBLE_EQ(time2gpst(raw->time, &week), 1.230);
    EXPECT_EQ(week, adjgpsweek(2300));
    const ObsData& g = raw->obs.data[0];
    EXPECT_EQ(g.sat, satno(SYS_GPS, 5));
    // 1234.4 ms lies 4.4 ms past the rounded epoch, so 70.5 ms becomes 66.1 ms before the
    // conversion to metres.
    EXPECT_DOUBLE_EQ(g.range[0], (70.5 - (1234.4 - 1230.0)) * kC * 0.001);
    EXPECT_DOUBLE_EQ(g.phase[0], 1.5e8);
    EXPECT_FLOAT_EQ(g.doppler[0], -1234.5f);
    // Signal strength is kept in quarter units: 45 * 4 = 180.
    EXPECT_EQ(g.snr[0], 180);
    EXPECT_EQ(g.code[0], 1);
    EXPECT_EQ(raw->obs.data[1].sat, satno(SYS_GLO, 3));
    // SBAS satellites are sent with 120 taken off, so number 9 is PRN 129.
    EXPECT_EQ(raw->obs.data[2].sat, satno(SYS_SBS, 129));
    // Same time of week: 0, the epoch kept.
    EXPECT_EQ(FeedAll(raw.get(), f[1]), 0);
    EXPECT_EQ(raw->obs.count, 3);
    // No blocks: an empty epoch.
    EXPECT_EQ(FeedAll(raw.get(), f[2]), 1);
    EXPECT_EQ(raw->obs.count, 0);
    EXPECT_DOUBLE_EQ(time2gpst(raw->time, nullptr), 2.0);
}

// With the -TADJ option the epoch moves to the nearest multiple of the given step, and range and
// phase move by the same time offset so that they still belong to the epoch.
TEST(Nvs, TadjMovesTheEpochAndPhase) {
    Frame f = NvsPack({F5(1000.0, {Block(1, 3, 70.0, 0, 1)}, 230.0)})[0];
    RawPtr raw = MakeRaw(10, "-TADJ=0.5");
    ASSERT_EQ(FeedAll(raw.get(), f), 1);
    // T = R = 1,230 ms; toff = 0.23 s onto the 0.5 s grid: 1.0 s.
    double toff = 1.23 - 1.0;
    EXPECT_NEAR(time2gpst(raw->time, nullptr), 1.0, 1e-9);
    double freq = 1602.0e6 + 562.5e3;  // frequency byte 1
    // The phase correction needs the satellite's own carrier. For frequency number 1 that is
    // 1602.5625 MHz, and 0.23 s of it takes 368,589,375 cycles off the phase.
    EXPECT_NEAR(raw->obs.data[0].phase[0], 1.5e8 - toff * freq, 1e-3);
    // The shifted range is 70 - 230 = -160 ms of light; a negative value is expected here and must
    // not be filtered out.
    EXPECT_NEAR(raw->obs.data[0].range[0], 70.0 * kC * 0.001 - toff * kC, 1e-3);
}

// The last message holds 70 blocks for only 32 different satellites. Repeats are not merged, so
// the list fills up to its 64 places and the remaining blocks are left out with the epoch still
// accepted.
TEST(Nvs, LossOfLockFlagAndSixtyFourObservations) {
    std::vector<std::string> many;
    for (int i = 0; i < 70; i++) many.push_back(Block(2, 1 + i % 32, 70.0, 0x08));
    std::vector<Frame> f = NvsPack({F5(1000.0, {Block(2, 5, 70.0, 0x08)}),
                                    F5(2000.0, {Block(2, 5, 70.0, 0x08)}), F5(3000.0, {Block(2, 5, 70.0, 0)}),
                                    F5(4000.0, {Block(2, 5, 70.0, 0x08)}), F5(5000.0, many)});
    RawPtr raw = MakeRaw(10);
    // The indicator marks the change of flag 0x08 from clear to set, not its level: the flags run
    // set, set, clear, set. A new RawState counts as clear, so the first epoch already reports 1.
    int want[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(FeedAll(raw.get(), f[i]), 1);
        EXPECT_EQ(raw->obs.data[0].lli[0], want[i]) << i;
    }
    ASSERT_EQ(FeedAll(raw.get(), f[4]), 1);
    EXPECT_EQ(raw->obs.count, 64);
}

TEST(Nvs, RawMeasurementFaults) {
    std::vector<Frame> f =
        NvsPack({F5(1000.0, {}, 0.0, 4096), Js().s("id", "raw").s("hex", "f5" + std::string(60, '0')).str(),
                 F5(1000.0, {Block(2, 5, 70.0)})});
    RawPtr raw = MakeRaw(10);
    EXPECT_EQ(FeedAll(raw.get(), f[0]), -1);  // week 4096
    EXPECT_EQ(FeedAll(raw.get(), f[1]), -1);  // length 34: not 31 + 30 m
    // A jump of more than a day is traced but decoded.
    raw->time = gpst2time(2000, 0.0);
    EXPECT_EQ(FeedAll(raw.get(), f[2]), 1);
}

// Checks that DLE (0x10) inside the data neither ends a frame nor stays doubled. Satellite number,
// frequency number and flags are 16 as well, so doubling is needed in single-byte fields and
// inside a double.
TEST(Nvs, DleDoublingParityAndFileInput) {
    // A pseudorange whose bytes hold DLE: doubled on the wire, one byte in the frame.
    double p = 0.0;
    // Little-endian bytes of a double near 68.25, a plausible pseudorange in milliseconds. The
    // inner pair 0x10 0x03 looks like the end of a frame unless the decoder keeps track of doubled
    // DLEs.
    uint8_t b[8] = {0x10, 0x10, 0x03, 0x10, 0x10, 0x10, 0x51, 0x40};
    std::memcpy(&p, b, 8);
    std::vector<Frame> f =
        NvsPack({F5(1000.0, {Block(2, 16, p, 0x10, 16)}), F5(2000.0, {Block(2, 16, p)}),
                 Js().s("id", "4a").raw("ion", "[1e-8, 2e-8, 3e-8, 4e-8, 9e4, 8e4, 7e4, 6e4]").str()});
    Frame stream = {0x00, 0x03, 0x41};  // bytes before the first DLE are discarded
    std::mt19937 rng(3);
    for (const Frame& fr : f) {
        stream.insert(stream.end(), fr.begin(), fr.end());
        // The filler lies between 0x20 and 0x7F, so it can hold neither DLE nor ETX and cannot
        // start or end a frame by chance.
        for (int i = 0; i < 9; i++) stream.push_back(static_cast<uint8_t>(0x20 + rng() % 0x60));
    }
    std::vector<int> res;
    RawPtr raw = MakeRaw(10);
    for (uint8_t c : stream) {
        int r = input_raw(raw.get(), 10, c);
        if (r) res.push_back(r);
    }
    EXPECT_EQ(res, (std::vector<int>{1, 1, 9}));
    // Both epochs fall on whole seconds, so no rounding offset is taken from the range and exact
    // equality holds.
    EXPECT_EQ(raw->obs.data[0].range[0], p * kC * 0.001);
    EXPECT_EQ(raw->nav.ionUtc.ionGps[4], 9e4);
    // Random splits give the same; the file input too.
    for (int trial = 0; trial < 3; trial++) {
        RawPtr r2 = MakeRaw(10);
        std::vector<int> res2;
        for (size_t i = 0; i < stream.size();) {
            size_t n = 1 + rng() % 17;
            for (size_t j = i; j < std::min(stream.size(), i + n); j++) {
                int r = input_raw(r2.get(), 10, stream[j]);
                if (r) res2.push_back(r);
            }
            i += n;
        }
        EXPECT_EQ(res2, res);
    }
    TempDir dir;
    std::string path = dir.path() + "/s.nvs";
    FILE* fp = std::fopen(path.c_str(), "wb");
    std::fwrite(stream.data(), 1, stream.size(), fp);
    std::fclose(fp);
    fp = std::fopen(path.c_str(), "rb");
    RawPtr r3 = MakeRaw(10);
    std::vector<int> res3;
    // input_rawf gives -2 at the end of the file, which is the loop's only exit. A refused frame
    // would be recorded as -1 and make the comparison below fail.
    for (int r; (r = input_rawf(r3.get(), 10, fp)) != -2;) {
        if (r) res3.push_back(r);
    }
    std::fclose(fp);
    EXPECT_EQ(res3, res);
    EXPECT_EQ(r3->obs.data[0].range[0], raw->obs.data[0].range[0]);
}

// Satellite 12's ephemeris in the receiver's units: times are in milliseconds and rates are per
// millisecond, so toe 3.528e8 stands for 352,800 s. The parameters are the fields the test varies;
// iodc follows iode as 300 + iode.
std::string GpsEph(int iode, int ura, int week = 2300) {
    return Js()
        .s("id", "f7gps")
        .n("prn", 12)
        .n("crs", 10.5)
        .n("dn", 4.5e-12)
        .n("m0", 0.75)
        .n("cuc", 1e-6)
        .n("e", 0.0125)
        .n("cus", 2e-6)
        .n("sqrta", 5153.6)
        .n("toe", 3.528e8)
        .n("cic", 1e-8)
        .n("omg0", -1.25)
        .n("cis", -2e-8)
        .n("i0", 0.96)
        .n("crc", 250.5)
        .n("omg", 0.5)
        .n("omgd", -8e-12)
        .n("idot", 4e-13)
        .n("tgd", -5e-6)
        .n("toc", 3.528e8)
        .n("af2", 1e-21)
        .n("af1", 2e-12)
        .n("af0", 3e-2)
        .n("ura", ura)
        .n("iode", iode)
        .n("iodc", 300 + iode)
        .n("code", 1)
        .n("l2p", 1)
        .n("week", week)
        .str();
}

// Covers unit conversion, the handling of a repeated set, and refusal of a bad week or a short
// frame.
TEST(Nvs, GpsEphemeris) {
    std::vector<Frame> f = NvsPack({GpsEph(9, 6), GpsEph(9, 6), GpsEph(10, 200), GpsEph(11, 2, 4096),
                                    Js().s("id", "f7gps").n("prn", 12).n("cut", 3).str()});
    RawPtr raw = MakeRaw(10);
    raw->time = gpst2time(2300, 350000.0);
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 2);
    // A reference into the store, not a copy. Index 11 is satellite 12, and later frames in this
    // test overwrite the same entry.
    const Ephemeris& e = raw->nav.eph[11];
    EXPECT_EQ(raw->ephsat, 12);
    EXPECT_EQ(e.iode, 9);
    EXPECT_EQ(e.iodc, 309);
    EXPECT_EQ(e.uraIndex, 3);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.week, adjgpsweek(2300));
    EXPECT_DOUBLE_EQ(e.toeSeconds, 352800.0);
    EXPECT_EQ(e.toe.time, gpst2time(adjgpsweek(2300), 352800.0).time);
    EXPECT_EQ(e.ttr.time, raw->time.time);
    EXPECT_DOUBLE_EQ(e.semiMajorAxis, 5153.6 * 5153.6);
    // Fields sent in single precision are expected with the float's rounding, hence the f suffix.
    // The node and inclination rates below travel as doubles and are compared without it.
    EXPECT_DOUBLE_EQ(e.meanMotionDelta, static_cast<double>(4.5e-12f) * 1000.0);
    EXPECT_DOUBLE_EQ(e.ascendingNodeRate, -8e-12 * 1000.0);
    EXPECT_DOUBLE_EQ(e.inclinationRate, 4e-13 * 1000.0);
    EXPECT_DOUBLE_EQ(e.groupDelay[0], static_cast<double>(-5e-6f) * 0.001);
    EXPECT_DOUBLE_EQ(e.af2, static_cast<double>(1e-21f) * 1000.0);
    EXPECT_DOUBLE_EQ(e.af0, static_cast<double>(3e-2f) * 0.001);
    EXPECT_DOUBLE_EQ(e.perigee, 0.5);
    // The same set again gives 0, because an unchanged ephemeris is not reported twice; -EPHALL
    // turns that suppression off.
    EXPECT_EQ(FeedAll(raw.get(), f[1]), 0);
    std::snprintf(raw->opt, sizeof raw->opt, "-EPHALL");
    EXPECT_EQ(FeedAll(raw.get(), f[1]), 2);
    ASSERT_EQ(FeedAll(raw.get(), f[2]), 2);
    EXPECT_EQ(raw->nav.eph[11].uraIndex, 10);
    EXPECT_EQ(FeedAll(raw.get(), f[3]), -1);  // week 4096
    EXPECT_EQ(FeedAll(raw.get(), f[4]), -1);  // reads past the frame: 139 bytes
}

// Pairs of neighbouring values pin the edges of the index ranges, whose upper ends belong to the
// range: 6 still gives index 3, 7 gives 4, and from 6145 on the index is 15.
TEST(Nvs, UraIndexTable) {
    struct Case {
        int ura, index;
    } cases[] = {{0, 0},     {2, 0},     {3, 1},     {4, 2},     {5, 3},    {6, 3},    {7, 4},    {9, 4},
                 {10, 5},    {13, 5},    {14, 6},    {24, 6},    {25, 7},   {48, 7},   {49, 8},   {96, 8},
                 {97, 9},    {192, 9},   {193, 10},  {384, 10},  {385, 11}, {768, 11}, {769, 12}, {1536, 12},
                 {1537, 13}, {3072, 13}, {3073, 14}, {6144, 14}, {6145, 15}};
    for (const Case& c : cases) EXPECT_EQ(Nvs_UraIndex(c.ura), c.index) << c.ura;
}

// GLONASS slot 7 in kilosecond-free receiver units: velocity is in metres per millisecond,
// acceleration per millisecond squared, and tb is milliseconds of the Moscow day. A cut of 1
// shortens the frame by its last byte.
std::string GloEph(double tb, int cut = 0) {
    return Js()
        .s("id", "f7glo")
        .n("slot", 7)
        .n("k", -2)
        .n("x", 1.2e7)
        .n("y", -1.5e7)
        .n("z", 1.9e7)
        .n("vx", 1.5)
        .n("vy", -2.5)
        .n("vz", 0.5)
        .n("ax", 1e-9)
        .n("ay", 2e-9)
        .n("az", -3e-9)
        .n("tb", tb)
        .n("gamma", 1e-12)
        .n("tau", -0.05)
        .n("age", 2)
        .n("cut", cut)
        .str();
}

// tb carries no date, so the decoder takes the day from the message time, on the Moscow calendar
// three hours ahead of UTC. tb = 600,000 ms is 00:10 in Moscow, or 21:10 UTC on the day before.
TEST(Nvs, GlonassEphemerisMoscowDay) {
    std::vector<Frame> f =
        NvsPack({GloEph(600000.0), GloEph(600000.0, 1), Js().s("id", "f7glo").n("sys", 3).n("slot", 7).str(),
                 GloEph(2.5e148), GloEph(-1.0)});
    RawPtr raw = MakeRaw(10);
    EXPECT_EQ(FeedAll(raw.get(), f[0]), 0);  // no message time yet
    double ep[6] = {2024, 3, 5, 23, 59, 0};
    struct Case {
        double hour, minute;
        // At 23:59 on 5 March Moscow is already at 6 March, so 00:10 there is 21:10 UTC on the 5th
        // and the shift is 0. At 00:05 on 5 March Moscow is still on the 5th, whose 00:10 is 21:10
        // UTC on the 4th, hence -1.
        int dayShift;
    } cases[] = {{23, 59, 0}, {0, 5, -1}};
    for (const Case& c : cases) {
        ep[3] = c.hour;
        ep[4] = c.minute;
        raw->time = epoch2time(ep);
        ASSERT_EQ(FeedAll(raw.get(), f[0]), 2);
        double day[6] = {2024, 3, 5, 21, 10, 0};
        GnssTime want = utc2gpst(timeadd(epoch2time(day), 86400.0 * c.dayShift));
        const GloEphemeris& g = raw->nav.geph[6];
        EXPECT_EQ(g.toe.time, want.time);
        EXPECT_EQ(g.tof.time, want.time);
        EXPECT_EQ(g.sat, satno(SYS_GLO, 7));
        // The number of the quarter hour: 600 / 900 is 0 in integer division. Both cases share it,
        // yet the second must still give 2 because its reference day differs.
        EXPECT_EQ(g.iode, (600 / 900) & 0x7F);
        EXPECT_EQ(g.frequency, -2);
        EXPECT_EQ(g.age, 2);
        EXPECT_DOUBLE_EQ(g.velocity[1], -2500.0);
        EXPECT_DOUBLE_EQ(g.acceleration[2], -3e-9 * 1e6);
        EXPECT_DOUBLE_EQ(g.tauN, static_cast<double>(-0.05f) * 0.001);
    }
    EXPECT_EQ(FeedAll(raw.get(), f[1]), -1);  // 96 bytes: age ends at byte 94
    EXPECT_EQ(FeedAll(raw.get(), f[2]), 0);   // system 3
    EXPECT_EQ(FeedAll(raw.get(), f[3]), -1);  // tb not a time of day
    EXPECT_EQ(FeedAll(raw.get(), f[4]), -1);
}

TEST(Nvs, IonoTimeAndLengths) {
    std::vector<Frame> f = NvsPack({
        Js().s("id", "4b").n("a1", 1e-14).n("a0", -3e-9).n("tot", 405504).n("wnt", 2300).n("dtls", 18).str(),
        Js().s("id", "4b")
            .n("a1", 1e-14)
            .n("a0", -3e-9)
            .n("tot", 405504)
            .n("wnt", 2300)
            .n("dtls", 18)
            .n("cut", 1)
            .str(),
        Js().s("id", "4a").raw("ion", "[1, 2, 3, 4, 5, 6, 7, 8]").n("cut", 1).str(),
    });
    RawPtr raw = MakeRaw(10);
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.utcBias, -3e-9);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.utcDrift, 1e-14);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refTime, 405504.0);
    EXPECT_EQ(raw->nav.ionUtc.utcGps.refWeek, 2300.0);
    EXPECT_EQ(raw->nav.leapSeconds, 18);
    EXPECT_EQ(FeedAll(raw.get(), f[1]), -1);
    EXPECT_EQ(FeedAll(raw.get(), f[2]), -1);
    // The type is shown in decimal, 0x4A being 74. The whole frame has 36 bytes: DLE, type, eight
    // 4-byte values, DLE and ETX. The text is filled in even though the short frame is refused.
    EXPECT_STREQ(raw->msgtype, "NVS: type=74 len= 35");
}

// Bitwise CRC-24Q.
uint32_t Crc24q(const uint8_t* p, int n) {
    uint32_t crc = 0;
    for (int i = 0; i < n; i++) {
        // Each byte enters at the top of the 24-bit register.
        crc ^= static_cast<uint32_t>(p[i]) << 16;
        for (int b = 0; b < 8; b++) {
            crc <<= 1;
            // The polynomial includes bit 24, so the exclusive-or also clears the bit just shifted
            // out.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// Packs a 226-bit SBAS message with its own CRC into 32-bit words and expects the decoder to find
// it behind blocks of other types.
TEST(Nvs, SbasBlocks) {
    uint8_t m[29];
    for (int i = 0; i < 29; i++) m[i] = static_cast<uint8_t>(0x9A + 13 * i);
    // 226 bits are 28 bytes and 2 bits, so only the top two bits of the last byte belong to the
    // message.
    m[28] &= 0xC0;
    uint8_t fb[29];
    fb[0] = m[0] >> 6;
    // The CRC runs over the message right-aligned in 29 bytes, six zero bits first, so each byte
    // joins the low six bits of one message byte to the top two of the next.
    for (int i = 1; i < 29; i++) fb[i] = static_cast<uint8_t>(m[i - 1] << 2 | m[i] >> 6);
    uint32_t w[10] = {};
    for (int i = 0; i < 7; i++)
        w[i] = static_cast<uint32_t>(m[4 * i] << 24 | m[4 * i + 1] << 16 | m[4 * i + 2] << 8 | m[4 * i + 3]);
    // The eighth word holds the last two message bits and the 24 CRC bits, moved up to leave six
    // unused bits below: 7 * 32 + 26 = 250 bits.
    w[7] = ((static_cast<uint32_t>(m[28] & 0xC0) << 18) | Crc24q(fb, 29)) << 6;
    std::string words = "[";
    for (int i = 0; i < 10; i++) words += std::to_string(w[i]) + (i < 9 ? ", " : "]");
    std::string sbas = Js().n("type", 4).n("prn", 9).raw("words", words).str();
    std::string t1 = Js().n("type", 1).str(), t2 = Js().n("type", 2).str();
    std::vector<std::string> sixteen(16, t1);
    std::vector<Frame> f = NvsPack({
        Js().s("id", "e5").raw("blocks", JsList({t1, t2, sbas})).str(),
        Js().s("id", "e5").raw("blocks", JsList(sixteen)).str(),
        Js().s("id", "e5").raw("blocks", JsList({t1, t2})).str(),
        Js().s("id", "e5").raw("blocks", JsList({sbas})).n("cut", 1).str(),
        Js().s("id", "raw").s("hex", "e5010007").str(),
    });
    RawPtr raw = MakeRaw(10);
    // The block has no time of its own; the message's time of week comes from the RawState, so it
    // must be set before the frame is fed.
    raw->time = gpst2time(2300, 4000.0);
    ASSERT_EQ(FeedAll(raw.get(), f[0]), 3);
    EXPECT_EQ(raw->sbasmsg.prn, 129);
    EXPECT_EQ(raw->sbasmsg.tow, 4000);
    EXPECT_EQ(std::memcmp(raw->sbasmsg.msg, m, 29), 0);
    EXPECT_EQ(FeedAll(raw.get(), f[1]), -1);
    EXPECT_EQ(FeedAll(raw.get(), f[2]), 0);
    EXPECT_EQ(FeedAll(raw.get(), f[3]), -1);  // the SBAS block runs into DLE ETX
    EXPECT_EQ(FeedAll(raw.get(), f[4]), -1);  // type 7
}

// Commands are framed as DLE, type, data, DLE, ETX. The raw rate byte is 10 divided by the rate,
// so 5 gives 2, and the unsupported 7 falls back to 10. In CFG-BINR the token zz is skipped and
// the data byte 0x10 is doubled.
TEST(Nvs, GenNvsCommands) {
    struct Case {
        const char* text;
        std::vector<uint8_t> want;
    } cases[] = {
        {"CFG-SMOOTH", {0x10, 0xD7, 0x03, 0x01, 0x00, 0x10, 0x03}},
        {"CFG-RAWRATE 5", {0x10, 0xF4, 0x02, 0x10, 0x03}},
        {"CFG-RAWRATE 10", {0x10, 0xF4, 0x01, 0x10, 0x03}},
        {"CFG-RAWRATE 2", {0x10, 0xF4, 0x05, 0x10, 0x03}},
        {"CFG-RAWRATE 7", {0x10, 0xF4, 0x0A, 0x10, 0x03}},
        {"CFG-RAWRATE", {0x10, 0xF4, 0x10, 0x03}},
        {"CFG-PVTRATE", {0x10, 0xD7, 0x02, 0x10, 0x03}},
        {"CFG-PVTRATE 260", {0x10, 0xD7, 0x02, 0x04, 0x10, 0x03}},
        {"CFG-BINR", {0x10, 0x10, 0x03}},
        {"CFG-BINR 0e zz f5 10", {0x10, 0x0E, 0xF5, 0x10, 0x10, 0x03}},
        {"CFG-NONE 1", {}},
    };
    for (const Case& c : cases) {
        uint8_t buff[64];
        // The return value is the number of bytes written, so an unknown command gives 0 and
        // compares equal to the empty list.
        int n = gen_nvs(c.text, buff);
        EXPECT_EQ(std::vector<uint8_t>(buff, buff + n), c.want) << c.text;
    }
}

}  // namespace
